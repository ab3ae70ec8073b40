#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** Circular delay line with a fractional read head that can glide.

    Every user steps a line once per sample in the order read, advance the read head, write,
    advance the write head (see step()). The value read is the one written "lag" samples earlier,
    where lag = writePosition - readPosition taken modulo the size; when both heads stand on the
    same position the line returns the sample written size samples before.

    Both heads are kept in [0, size) by every operation, whatever value they are given (huge,
    negative, infinite or NaN positions land inside the line), so every index the line computes
    is inside its storage. Storage is allocated only by the constructor. */
class DelayLine
{
public:
    /** Largest number of samples a line may hold; above it a float position could no longer
        address every sample. */
    static constexpr int maxSize = 1 << 24;

    /** A zeroed line of numSamples samples (at least 1, at most maxSize), both heads at 0, no glide. */
    explicit DelayLine (int numSamples);

    int getSize() const noexcept { return size; }
    float getReadPosition() const noexcept { return readPosition; }
    float getWritePosition() const noexcept { return writePosition; }
    float getGlide() const noexcept { return glide; }

    /** Brings any position into [0, size). Non-finite positions become 0. */
    float wrap (float position) const noexcept
    {
        if (position >= sizeF)
            position -= sizeF;
        else if (position < 0.0f)
            position += sizeF;

        if (position >= 0.0f && position < sizeF)
            return position;
        return wrapSlowly (position);
    }

    void setReadPosition (float position) noexcept { readPosition = wrap (position); }
    void setWritePosition (float position) noexcept { writePosition = wrap (position); }

    /** The read head advances 1 - glide samples per sample: a positive glide makes the delay grow
        by glide samples per sample, a negative one makes it shrink. A non-finite glide stops it. */
    void setGlide (float newGlide) noexcept;

    /** Interpolated value at the read head. */
    float read() const noexcept
    {
        const auto i = index (readPosition);
        const float f = readPosition - (float) i;
        const int next = i + 1 < size ? i + 1 : 0;
        return (1.0f - f) * samples[(std::size_t) i] + f * samples[(std::size_t) next];
    }

    void advanceRead() noexcept { readPosition = wrap (readPosition + (1.0f - glide)); }

    void write (float x) noexcept { samples[(std::size_t) index (writePosition)] = x; }

    void advanceWrite() noexcept { writePosition = wrap (writePosition + 1.0f); }

    /** One sample: read, advance the read head, write x, advance the write head. */
    float step (float x) noexcept
    {
        const float v = read();
        advanceRead();
        write (x);
        advanceWrite();
        return v;
    }

    /** numSamples steps in a row, with the heads held in registers: perSample (int j, float
        valueRead) is called for each step and returns the sample to write. The same result, bit
        for bit, as numSamples calls of read, advanceRead, write, advanceWrite.

        When the heads and the read step sit on the grid of the line's coarsest float spacing
        (see quantum), every head position the float arithmetic would produce is exact, so the
        heads can be counted in integers instead: whole samples for a plain delay (no glide), or
        fixed point for a glide such as 0.5 or -1. Anything else takes the float path. */
    template <typename PerSample>
    void run (int numSamples, PerSample&& perSample) noexcept
    {
        if (numSamples <= 0)
            return;

        const float readStep = 1.0f - glide;
        if (onGrid (readPosition) && onGrid (writePosition))
        {
            if (readStep == 1.0f)
                return runWholeSteps (numSamples, perSample);
            if (stepOnGrid (readStep))
                return runFixedPoint (numSamples, readStep, perSample);
        }
        runRounded (numSamples, readStep, perSample);
    }

    /** numSamples steps with a glide that may change before any of them: control (int j,
        float lag, float& glide) gets the distance from the read head to the write head before
        step j (as getLag() gives it) and may change the glide; then the step reads, advances
        the read head by 1 - glide, writes what perSample (int j, float valueRead) returns and
        advances the write head. The same result, bit for bit, as calling getLag, setGlide,
        read, advanceRead, write and advanceWrite at every step, with the heads in registers. */
    template <typename Control, typename PerSample>
    void runGliding (int numSamples, Control&& control, PerSample&& perSample) noexcept
    {
        float r = readPosition, w = writePosition, g = glide;
        float* const data = samples.data();
        for (int j = 0; j < numSamples; ++j)
        {
            control (j, r > w ? sizeF - (r - w) : w - r, g);
            if (! std::isfinite (g))
                g = 0.0f;

            const auto i = index (r);
            const float f = r - (float) i;
            const int next = i + 1 < size ? i + 1 : 0;
            const float v = (1.0f - f) * data[i] + f * data[next];
            r = wrap (r + (1.0f - g));
            data[index (w)] = perSample (j, v);
            w = wrap (w + 1.0f);
        }
        readPosition = r;
        writePosition = w;
        glide = g;
    }

    /** Steps several lines side by side, so that per-sample recursions of different lines (the
        combs' feedback low-passes) can overlap instead of running one line after another.
        perSample (int j, const float* valuesRead, float* valuesToWrite) gets the N values read
        at step j and fills in the N samples to write.

        Works only when every line is a plain delay on whole-sample steps (no glide, heads on
        the grid); then the result is bit for bit that of run() on each line, and true is
        returned. Otherwise nothing is touched and false is returned, and the caller runs the
        lines one by one. */
    template <std::size_t N, typename PerSample>
    static bool runTogether (DelayLine* const (&lines)[N], int numSamples, PerSample&& perSample) noexcept
    {
        for (auto* line : lines)
            if (line->glide != 0.0f || ! line->onGrid (line->readPosition) || ! line->onGrid (line->writePosition))
                return false;
        if (numSamples <= 0)
            return true;

        float* data[N];
        int size[N], ir[N], iw[N];
        float f[N], g[N], writeFraction[N];
        for (std::size_t l = 0; l < N; ++l)
        {
            auto& line = *lines[l];
            data[l] = line.samples.data();
            size[l] = line.size;
            ir[l] = (int) line.readPosition;
            iw[l] = (int) line.writePosition;
            f[l] = line.readPosition - (float) ir[l];
            g[l] = 1.0f - f[l];
            writeFraction[l] = line.writePosition - (float) iw[l];
        }

        float in[N], out[N];
        for (int j = 0; j < numSamples;)
        {
            // Stretch over which no head of any line wraps (see runWholeSteps()).
            int n = numSamples - j;
            for (std::size_t l = 0; l < N; ++l)
                n = std::min (n, std::min (size[l] - 1 - ir[l], size[l] - iw[l]));

            if (n == 0)
            {
                // Some read head stands on its line's last sample: one step with every wrap checked.
                for (std::size_t l = 0; l < N; ++l)
                {
                    const int next = ir[l] + 1 < size[l] ? ir[l] + 1 : 0;
                    in[l] = g[l] * data[l][ir[l]] + f[l] * data[l][next];
                }
                perSample (j, in, out);
                for (std::size_t l = 0; l < N; ++l)
                {
                    data[l][iw[l]] = out[l];
                    ir[l] = ir[l] + 1 < size[l] ? ir[l] + 1 : 0;
                    iw[l] = iw[l] + 1 < size[l] ? iw[l] + 1 : 0;
                }
                ++j;
                continue;
            }

            for (int k = 0; k < n; ++k)
            {
                for (std::size_t l = 0; l < N; ++l)
                    in[l] = g[l] * data[l][ir[l] + k] + f[l] * data[l][ir[l] + k + 1];
                perSample (j + k, in, out);
                for (std::size_t l = 0; l < N; ++l)
                    data[l][iw[l] + k] = out[l];
            }
            for (std::size_t l = 0; l < N; ++l)
            {
                ir[l] += n;
                iw[l] += n;
                if (iw[l] == size[l])
                    iw[l] = 0;
            }
            j += n;
        }

        for (std::size_t l = 0; l < N; ++l)
        {
            lines[l]->readPosition = (float) ir[l] + f[l];
            lines[l]->writePosition = (float) iw[l] + writeFraction[l];
        }
        return true;
    }

    /** Distance from the read head to the write head, in (0, size] except when both stand on
        the same position, where it is 0. */
    float getLag() const noexcept
    {
        return readPosition > writePosition ? sizeF - (readPosition - writePosition) : writePosition - readPosition;
    }

    /** Restarts the line with the write head at 0 and the read head lagSamples behind it (lag
        limited to [2, size - 1]), without glide, and empty as far as the reader can tell: only
        the stretch the reader passes before the writer has filled it is zeroed. */
    void restart (float lagSamples) noexcept;

    /** Zeroes every sample; positions and glide stay. */
    void clear() noexcept;

private:
    int index (float position) const noexcept
    {
        // position is in [0, size) by construction; the bound keeps it so even after rounding.
        const int i = (int) position;
        return i < size ? i : size - 1;
    }

    float wrapSlowly (float position) const noexcept;

    /* Exact head arithmetic. Every position is below size, so the coarsest spacing of the floats
       a head can take is the spacing in size's binade, quantum = 2^-fractionBits. A position that
       is a whole number of quanta stays one under any step that is: the sum is representable as
       long as it stays below the end of that binade, and so is the wrapped sum. Lines of 2^24
       samples have no such grid (fractionBits < 0) and always take the float path. */

    /** True for a position in [0, size) that is a whole number of quanta (and not -0, whose
        sign the float path would carry into the first fraction). */
    bool onGrid (float position) const noexcept
    {
        if (fractionBits < 0 || std::signbit (position))
            return false;
        const float units = position * gridScale;
        return (float) (int) units == units;
    }

    /** True for a read step the fixed-point path reproduces exactly: on the grid, shorter than
        the line, and small enough that position + step never leaves size's binade. */
    bool stepOnGrid (float step) const noexcept
    {
        const float magnitude = std::abs (step);
        if (! (magnitude < sizeF) || (double) size + (double) magnitude > binadeEnd)
            return false;
        const float units = magnitude * gridScale;
        return (float) (int) units == units;
    }

    /** Read step exactly 1: the fraction of the read head never changes, and both heads move one
        whole sample per step. The loop runs in stretches over which neither head wraps. */
    template <typename PerSample>
    void runWholeSteps (int numSamples, PerSample& perSample) noexcept
    {
        float* const data = samples.data();
        int ir = (int) readPosition, iw = (int) writePosition;
        const float f = readPosition - (float) ir;
        const float g = 1.0f - f;
        const float writeFraction = writePosition - (float) iw;

        for (int j = 0; j < numSamples;)
        {
            if (ir == size - 1)
            {
                // The one step whose neighbour is the line's first sample.
                const float v = g * data[ir] + f * data[0];
                data[iw] = perSample (j, v);
                ir = 0;
                iw = iw + 1 < size ? iw + 1 : 0;
                ++j;
                continue;
            }

            // ir + n <= size - 1 and iw + n <= size: no index leaves the line in this stretch.
            const int n = std::min (numSamples - j, std::min (size - 1 - ir, size - iw));
            const float* const in = data + ir;
            float* const out = data + iw;
            // Long lines are mostly out of cache by the time a head comes round: ask for the
            // whole stretch at once so the misses overlap instead of queuing behind each other.
            for (int k = 0; k <= n; k += 16)
            {
                __builtin_prefetch (in + k);
                __builtin_prefetch (out + k, 1);
            }
            for (int k = 0; k < n; ++k)
            {
                const float v = g * in[k] + f * in[k + 1];
                out[k] = perSample (j + k, v);
            }
            ir += n;
            iw += n;
            if (iw == size)
                iw = 0;
            j += n;
        }

        // Whole number plus the unchanged fraction: exactly the position the float path reaches.
        readPosition = (float) ir + f;
        writePosition = (float) iw + writeFraction;
    }

    /** Any other read step on the grid: the read head counted in quanta. */
    template <typename PerSample>
    void runFixedPoint (int numSamples, float readStep, PerSample& perSample) noexcept
    {
        float* const data = samples.data();
        const int sizeUnits = size << fractionBits;
        const int mask = (1 << fractionBits) - 1;
        const int stepUnits = (int) (readStep * gridScale);
        int r = (int) (readPosition * gridScale);
        int iw = (int) writePosition;
        const float writeFraction = writePosition - (float) iw;

        for (int j = 0; j < numSamples; ++j)
        {
            const int i = r >> fractionBits;
            const float f = (float) (r & mask) * quantum;
            const int next = i + 1 < size ? i + 1 : 0;
            const float v = (1.0f - f) * data[i] + f * data[next];
            r += stepUnits;
            if (r >= sizeUnits)
                r -= sizeUnits;
            else if (r < 0)
                r += sizeUnits;
            data[iw] = perSample (j, v);
            iw = iw + 1 < size ? iw + 1 : 0;
        }

        readPosition = (float) r * quantum;
        writePosition = (float) iw + writeFraction;
    }

    /** The general case (a glide off the grid, or heads that a rounded glide left off it). */
    template <typename PerSample>
    void runRounded (int numSamples, float readStep, PerSample& perSample) noexcept
    {
        float r = readPosition, w = writePosition;
        float* const data = samples.data();
        for (int j = 0; j < numSamples; ++j)
        {
            const auto i = index (r);
            const float f = r - (float) i;
            const int next = i + 1 < size ? i + 1 : 0;
            const float v = (1.0f - f) * data[i] + f * data[next];
            r = wrap (r + readStep);
            data[index (w)] = perSample (j, v);
            w = wrap (w + 1.0f);
        }
        readPosition = r;
        writePosition = w;
    }

    int size;
    float sizeF;
    float readPosition = 0.0f;
    float writePosition = 0.0f;
    float glide = 0.0f;
    int fractionBits;      // quantum = 2^-fractionBits, negative when whole samples are off the grid
    float gridScale;       // 1 / quantum
    float quantum;
    double binadeEnd;      // the power of two above size
    std::vector<float> samples;
};

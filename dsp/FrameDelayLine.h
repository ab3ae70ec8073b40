#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/Float4.h"
#include "dsp/ReverbBankKernels.h"

/** DelayLine for frames of four lanes, with one write head and any number of read heads: four
    signals that share every head position are delayed together, one frame per sample, and
    several taps can read one stored signal.

    Every head follows DelayLine's arithmetic operation for operation (positions kept in
    [0, size) by the same wrap, the same interpolation (1 - f) * a + f * b in every lane, the same
    grid rule for the whole-sample path), so each lane of a frame line gives, bit for bit, the
    samples a DelayLine with the same heads gives; a line with several read heads gives what
    that many DelayLines written with the same signal give. Storage is allocated only by the
    constructor. */
class FrameDelayLine
{
public:
    static constexpr int maxSize = 1 << 24;
    static constexpr int maxReadHeads = 16;

    FrameDelayLine (int numSamples, int numReadHeads = 1)
        : size (std::clamp (numSamples, 1, maxSize)),
          sizeF ((float) size),
          numHeads (std::clamp (numReadHeads, 1, maxReadHeads)),
          data ((std::size_t) size, Float4::zero())
    {
        int e = 0;
        while ((2 << e) <= size)
            ++e;
        fractionBits = 23 - e;
        gridScale = std::ldexp (1.0f, fractionBits);
    }

    int getSize() const noexcept { return size; }
    int getNumReadHeads() const noexcept { return numHeads; }
    float getReadPosition (int head = 0) const noexcept { return readPositions[head]; }
    float getWritePosition() const noexcept { return writePosition; }
    float getGlide (int head = 0) const noexcept { return glides[head]; }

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

    void setReadPosition (float position, int head = 0) noexcept { readPositions[head] = wrap (position); }
    void setWritePosition (float position) noexcept { writePosition = wrap (position); }
    void setGlide (float newGlide, int head = 0) noexcept { glides[head] = std::isfinite (newGlide) ? newGlide : 0.0f; }

    float getLag (int head = 0) const noexcept
    {
        const float r = readPositions[head];
        return r > writePosition ? sizeF - (r - writePosition) : writePosition - r;
    }

    Float4 read (int head = 0) const noexcept
    {
        const float r = readPositions[head];
        const auto i = index (r);
        const float f = r - (float) i;
        const int next = i + 1 < size ? i + 1 : 0;
        return Float4::fill (1.0f - f) * data[(std::size_t) i] + Float4::fill (f) * data[(std::size_t) next];
    }

    void advanceRead (int head = 0) noexcept { readPositions[head] = wrap (readPositions[head] + (1.0f - glides[head])); }
    void write (Float4 x) noexcept { data[(std::size_t) index (writePosition)] = x; }
    void advanceWrite() noexcept { writePosition = wrap (writePosition + 1.0f); }

    /** True when every read head is a plain delay (no glide) and every head sits on the grid,
        so that run() takes the whole-sample path. */
    bool stepsWholeSamples() const noexcept
    {
        if (! onGrid (writePosition))
            return false;
        for (int h = 0; h < numHeads; ++h)
            if (glides[h] != 0.0f || ! onGrid (readPositions[h]))
                return false;
        return true;
    }

    /** numSamples steps: perSample (int j, const Float4* valuesRead) gets the value of every read
        head at step j (all read before the step's write) and returns the frame to write; then
        every read head advances by 1 - its glide and the write head by 1. */
    template <typename PerSample>
    void run (int numSamples, PerSample&& perSample) noexcept
    {
        if (numSamples <= 0)
            return;
        if (stepsWholeSamples())
            return runWholeSteps (numSamples, perSample);

        Float4 values[maxReadHeads];
        for (int j = 0; j < numSamples; ++j)
        {
            for (int h = 0; h < numHeads; ++h)
            {
                values[h] = read (h);
                advanceRead (h);
            }
            write (perSample (j, static_cast<const Float4*> (values)));
            advanceWrite();
        }
    }

    /** run() with perSample (j, values) { sum[j] = 0 + values[0] * weights[0] + values[1] *
        weights[1] + ... (in head order); return input[j]; }, the same samples bit for bit.
        On the whole-sample path it goes head by head over stretches in which no head reads a
        sample the stretch itself writes, so that each head is one plain pass over the line;
        input and sum must not overlap. */
    void runWeightedSum (int numSamples, const Float4* weights, const Float4* input, Float4* sum) noexcept
    {
        if (numSamples <= 0)
            return;
        if (! stepsWholeSamples())
            return run (numSamples, [&] (int j, const Float4* values)
            {
                Float4 s = Float4::zero();
                for (int h = 0; h < numHeads; ++h)
                    s = s + values[h] * weights[h];
                sum[j] = s;
                return input[j];
            });

        Float4* const d = data.data();
        int ir[maxReadHeads];
        float f[maxReadHeads];
        Float4 f4[maxReadHeads], g4[maxReadHeads];
        for (int h = 0; h < numHeads; ++h)
        {
            ir[h] = (int) readPositions[h];
            f[h] = readPositions[h] - (float) ir[h];
            f4[h] = Float4::fill (f[h]);
            g4[h] = Float4::fill (1.0f - f[h]);
        }
        int iw = (int) writePosition;
        const float writeFraction = writePosition - (float) iw;

        for (int j = 0; j < numSamples;)
        {
            // No head wraps, and no head reads a sample written earlier in the stretch: a head
            // below the write head by D samples reads at step k the samples written at steps
            // k - D and k - D + 1, so the stretch stops short of D - 1 steps.
            int m = std::min (numSamples - j, size - iw);
            for (int h = 0; h < numHeads; ++h)
            {
                m = std::min (m, size - 1 - ir[h]);
                const int distance = iw - ir[h];
                if (distance >= 1)
                    m = std::min (m, distance - 1);
            }

            if (m == 0)
            {
                // One step with every wrap checked.
                Float4 s = Float4::zero();
                for (int h = 0; h < numHeads; ++h)
                {
                    const int next = ir[h] + 1 < size ? ir[h] + 1 : 0;
                    s = s + (g4[h] * d[ir[h]] + f4[h] * d[next]) * weights[h];
                    ir[h] = ir[h] + 1 < size ? ir[h] + 1 : 0;
                }
                sum[j] = s;
                d[iw] = input[j];
                iw = iw + 1 < size ? iw + 1 : 0;
                ++j;
                continue;
            }

            float* const out = asFloats (sum + j);
            for (int h = 0; h < numHeads; ++h)
            {
                alignas (16) float w[4];
                weights[h].store (w);
                ReverbBankKernels::weightedTap (asFloats (d + ir[h]), 1.0f - f[h], f[h], w, out, m, h == 0);
            }
            std::copy (input + j, input + j + m, d + iw);

            for (int h = 0; h < numHeads; ++h)
                ir[h] += m;
            iw += m;
            if (iw == size)
                iw = 0;
            j += m;
        }

        for (int h = 0; h < numHeads; ++h)
            readPositions[h] = (float) ir[h] + f[h];
        writePosition = (float) iw + writeFraction;
    }

    /** run() for a one-head line, done stretch by stretch where it can be: over a stretch of m
        whole steps in which the read head neither wraps nor reads a frame the stretch itself
        writes, stretch (int j, const float* in, float keep, float frac, float* toLine, int m)
        does steps j .. j + m - 1 at once: step k reads keep * in[k] + frac * in[k + 1] (frames
        of four floats, in[k] at in + 4k) and stores what it writes in toLine[k]. Other steps go
        one at a time through perSample, as in run(). The stretch must do per step what
        perSample does, operation for operation; then the samples are run()'s, bit for bit. */
    template <typename Stretch, typename PerSample>
    void runInStretches (int numSamples, Stretch&& stretch, PerSample&& perSample) noexcept
    {
        if (numSamples <= 0)
            return;
        if (numHeads != 1 || ! stepsWholeSamples())
            return run (numSamples, perSample);

        Float4* const d = data.data();
        int ir = (int) readPositions[0];
        const float f = readPositions[0] - (float) ir;
        const Float4 g4 = Float4::fill (1.0f - f), f4 = Float4::fill (f);
        int iw = (int) writePosition;
        const float writeFraction = writePosition - (float) iw;

        for (int j = 0; j < numSamples;)
        {
            const int m = independentStretch (numSamples - j, ir, iw);
            if (m == 0)
            {
                const int next = ir + 1 < size ? ir + 1 : 0;
                const Float4 value = g4 * d[ir] + f4 * d[next];
                ir = next;
                d[iw] = perSample (j, &value);
                iw = iw + 1 < size ? iw + 1 : 0;
                ++j;
                continue;
            }
            stretch (j, asFloats (d + ir), 1.0f - f, f, asFloats (d + iw), m);
            ir += m;
            iw += m;
            if (iw == size)
                iw = 0;
            j += m;
        }

        readPositions[0] = (float) ir + f;
        writePosition = (float) iw + writeFraction;
    }

    /** runTogether() done stretch by stretch where it can be: over a stretch of m whole steps in
        which no line's read head wraps or reads a frame the stretch writes, stretch (int j,
        const float* const* in, const float* keep, const float* frac, float* const* toLine,
        int m) does steps j .. j + m - 1 of every line at once (line l's step k reads
        keep[l] * in[l][k] + frac[l] * in[l][k + 1] and writes toLine[l][k], as in
        runInStretches()); other steps go through perSample as in runTogether(). Only when every
        line steps whole samples; otherwise nothing is touched and false is returned. */
    template <std::size_t N, typename Stretch, typename PerSample>
    static bool runTogetherInStretches (FrameDelayLine* const (&lines)[N], int numSamples, Stretch&& stretch, PerSample&& perSample) noexcept
    {
        for (auto* line : lines)
            if (line->numHeads != 1 || ! line->stepsWholeSamples())
                return false;
        if (numSamples <= 0)
            return true;

        Float4* d[N];
        int ir[N], iw[N];
        float f[N], keep[N], writeFraction[N];
        Float4 f4[N], g4[N];
        for (std::size_t l = 0; l < N; ++l)
        {
            auto& line = *lines[l];
            d[l] = line.data.data();
            ir[l] = (int) line.readPositions[0];
            iw[l] = (int) line.writePosition;
            f[l] = line.readPositions[0] - (float) ir[l];
            keep[l] = 1.0f - f[l];
            f4[l] = Float4::fill (f[l]);
            g4[l] = Float4::fill (keep[l]);
            writeFraction[l] = line.writePosition - (float) iw[l];
        }

        Float4 in[N], out[N];
        const float* reads[N];
        float* writes[N];
        for (int j = 0; j < numSamples;)
        {
            int m = numSamples - j;
            for (std::size_t l = 0; l < N; ++l)
                m = lines[l]->independentStretch (m, ir[l], iw[l]);

            if (m == 0)
            {
                for (std::size_t l = 0; l < N; ++l)
                {
                    const int size = lines[l]->size;
                    const int next = ir[l] + 1 < size ? ir[l] + 1 : 0;
                    in[l] = g4[l] * d[l][ir[l]] + f4[l] * d[l][next];
                }
                perSample (j, static_cast<const Float4*> (in), static_cast<Float4*> (out));
                for (std::size_t l = 0; l < N; ++l)
                {
                    const int size = lines[l]->size;
                    d[l][iw[l]] = out[l];
                    ir[l] = ir[l] + 1 < size ? ir[l] + 1 : 0;
                    iw[l] = iw[l] + 1 < size ? iw[l] + 1 : 0;
                }
                ++j;
                continue;
            }

            for (std::size_t l = 0; l < N; ++l)
            {
                reads[l] = asFloats (d[l] + ir[l]);
                writes[l] = asFloats (d[l] + iw[l]);
            }
            stretch (j, static_cast<const float* const*> (reads), static_cast<const float*> (keep), static_cast<const float*> (f),
                     static_cast<float* const*> (writes), m);
            for (std::size_t l = 0; l < N; ++l)
            {
                ir[l] += m;
                iw[l] += m;
                if (iw[l] == lines[l]->size)
                    iw[l] = 0;
            }
            j += m;
        }

        for (std::size_t l = 0; l < N; ++l)
        {
            lines[l]->readPositions[0] = (float) ir[l] + f[l];
            lines[l]->writePosition = (float) iw[l] + writeFraction[l];
        }
        return true;
    }

    /** Steps several single-head lines side by side (see DelayLine::runTogether()); only when
        every line steps whole samples, otherwise nothing is touched and false is returned. */
    template <std::size_t N, typename PerSample>
    static bool runTogether (FrameDelayLine* const (&lines)[N], int numSamples, PerSample&& perSample) noexcept
    {
        for (auto* line : lines)
            if (line->numHeads != 1 || ! line->stepsWholeSamples())
                return false;
        if (numSamples <= 0)
            return true;

        Float4* d[N];
        int sizes[N], ir[N], iw[N];
        float f[N], writeFraction[N];
        Float4 f4[N], g4[N];
        for (std::size_t l = 0; l < N; ++l)
        {
            auto& line = *lines[l];
            d[l] = line.data.data();
            sizes[l] = line.size;
            ir[l] = (int) line.readPositions[0];
            iw[l] = (int) line.writePosition;
            f[l] = line.readPositions[0] - (float) ir[l];
            f4[l] = Float4::fill (f[l]);
            g4[l] = Float4::fill (1.0f - f[l]);
            writeFraction[l] = line.writePosition - (float) iw[l];
        }

        Float4 in[N], out[N];
        for (int j = 0; j < numSamples;)
        {
            int n = numSamples - j;
            for (std::size_t l = 0; l < N; ++l)
                n = std::min (n, std::min (sizes[l] - 1 - ir[l], sizes[l] - iw[l]));

            if (n == 0)
            {
                for (std::size_t l = 0; l < N; ++l)
                {
                    const int next = ir[l] + 1 < sizes[l] ? ir[l] + 1 : 0;
                    in[l] = g4[l] * d[l][ir[l]] + f4[l] * d[l][next];
                }
                perSample (j, static_cast<const Float4*> (in), static_cast<Float4*> (out));
                for (std::size_t l = 0; l < N; ++l)
                {
                    d[l][iw[l]] = out[l];
                    ir[l] = ir[l] + 1 < sizes[l] ? ir[l] + 1 : 0;
                    iw[l] = iw[l] + 1 < sizes[l] ? iw[l] + 1 : 0;
                }
                ++j;
                continue;
            }

            for (int k = 0; k < n; ++k)
            {
                for (std::size_t l = 0; l < N; ++l)
                    in[l] = g4[l] * d[l][ir[l] + k] + f4[l] * d[l][ir[l] + k + 1];
                perSample (j + k, static_cast<const Float4*> (in), static_cast<Float4*> (out));
                for (std::size_t l = 0; l < N; ++l)
                    d[l][iw[l] + k] = out[l];
            }
            for (std::size_t l = 0; l < N; ++l)
            {
                ir[l] += n;
                iw[l] += n;
                if (iw[l] == sizes[l])
                    iw[l] = 0;
            }
            j += n;
        }

        for (std::size_t l = 0; l < N; ++l)
        {
            lines[l]->readPositions[0] = (float) ir[l] + f[l];
            lines[l]->writePosition = (float) iw[l] + writeFraction[l];
        }
        return true;
    }

    /** DelayLine::restart() for the first read head. */
    void restart (float lagSamples) noexcept
    {
        const float maxLag = (float) (size - 1);
        const float minLag = std::min (2.0f, maxLag);
        float lag = std::isfinite (lagSamples) ? lagSamples : minLag;
        lag = std::clamp (lag, minLag, maxLag);

        writePosition = 0.0f;
        readPositions[0] = wrap (sizeF - lag);
        glides[0] = 0.0f;

        const auto firstStale = std::max (0, index (readPositions[0]) - 1);
        std::fill (data.begin() + firstStale, data.end(), Float4::zero());
    }

    void clear() noexcept { std::fill (data.begin(), data.end(), Float4::zero()); }

    /** Asks the caches for the frames the heads will reach: those between ahead and ahead +
        count steps from now, for every read head and the write head (assuming whole steps). */
    void prefetch (int ahead, int count) const noexcept
    {
#if defined(__GNUC__)
        auto fetch = [this, ahead, count] (int from, bool forWriting)
        {
            int p = (int) (((long long) from + ahead) % size);
            for (int k = 0; k < count; k += 4)
            {
                if (forWriting)
                    __builtin_prefetch (data.data() + p, 1, 3);
                else
                    __builtin_prefetch (data.data() + p, 0, 3);
                p += 4;
                if (p >= size)
                    p -= size;
            }
        };
        for (int h = 0; h < numHeads; ++h)
            fetch (index (readPositions[h]), false);
        fetch (index (writePosition), true);
#else
        (void) ahead;
        (void) count;
#endif
    }

    /** The frames of a run seen as floats (four per frame, lane order). */
    static float* asFloats (Float4* frames) noexcept { return reinterpret_cast<float*> (frames); }
    static const float* asFloats (const Float4* frames) noexcept { return reinterpret_cast<const float*> (frames); }

private:
    /** The longest run, up to limit steps, of whole steps from read index ir and write index iw
        in which the read head does not wrap (it reads ir .. ir + m) and writes nothing it reads
        (it writes iw .. iw + m - 1, without wrapping either). */
    int independentStretch (int limit, int ir, int iw) const noexcept
    {
        int m = std::min ({ limit, size - iw, size - 1 - ir });
        const int distance = iw - ir;
        m = std::min (m, distance >= 1 ? distance - 1 : ir - iw);
        return std::max (0, m);
    }

    int index (float position) const noexcept
    {
        const int i = (int) position;
        return i < size ? i : size - 1;
    }

    float wrapSlowly (float position) const noexcept
    {
        if (! std::isfinite (position))
            return 0.0f;
        auto r = std::fmod ((double) position, (double) size);
        if (r < 0.0)
            r += (double) size;
        const auto wrapped = (float) r;
        return (wrapped >= 0.0f && wrapped < sizeF) ? wrapped : 0.0f;
    }

    bool onGrid (float position) const noexcept
    {
        if (fractionBits < 0 || std::signbit (position))
            return false;
        const float units = position * gridScale;
        return (float) (int) units == units;
    }

    /** Every head a plain delay on the grid: whole-number indices, each read head's fraction
        fixed, in stretches over which no head wraps. */
    template <typename PerSample>
    void runWholeSteps (int numSamples, PerSample& perSample) noexcept
    {
        Float4* const d = data.data();
        int ir[maxReadHeads];
        float f[maxReadHeads];
        Float4 f4[maxReadHeads], g4[maxReadHeads], values[maxReadHeads];
        for (int h = 0; h < numHeads; ++h)
        {
            ir[h] = (int) readPositions[h];
            f[h] = readPositions[h] - (float) ir[h];
            f4[h] = Float4::fill (f[h]);
            g4[h] = Float4::fill (1.0f - f[h]);
        }
        int iw = (int) writePosition;
        const float writeFraction = writePosition - (float) iw;

        for (int j = 0; j < numSamples;)
        {
            int n = std::min (numSamples - j, size - iw);
            for (int h = 0; h < numHeads; ++h)
                n = std::min (n, size - 1 - ir[h]);

            if (n == 0)
            {
                for (int h = 0; h < numHeads; ++h)
                {
                    const int next = ir[h] + 1 < size ? ir[h] + 1 : 0;
                    values[h] = g4[h] * d[ir[h]] + f4[h] * d[next];
                    ir[h] = ir[h] + 1 < size ? ir[h] + 1 : 0;
                }
                d[iw] = perSample (j, static_cast<const Float4*> (values));
                iw = iw + 1 < size ? iw + 1 : 0;
                ++j;
                continue;
            }

            if (numHeads == 1)
            {
                const Float4* const in = d + ir[0];
                Float4* const out = d + iw;
                for (int k = 0; k < n; k += 4)
                {
                    __builtin_prefetch (in + k);
                    __builtin_prefetch (out + k, 1);
                }
                for (int k = 0; k < n; ++k)
                {
                    values[0] = g4[0] * in[k] + f4[0] * in[k + 1];
                    out[k] = perSample (j + k, static_cast<const Float4*> (values));
                }
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    for (int h = 0; h < numHeads; ++h)
                        values[h] = g4[h] * d[ir[h] + k] + f4[h] * d[ir[h] + k + 1];
                    d[iw + k] = perSample (j + k, static_cast<const Float4*> (values));
                }
            }
            for (int h = 0; h < numHeads; ++h)
                ir[h] += n;
            iw += n;
            if (iw == size)
                iw = 0;
            j += n;
        }

        for (int h = 0; h < numHeads; ++h)
            readPositions[h] = (float) ir[h] + f[h];
        writePosition = (float) iw + writeFraction;
    }

    int size;
    float sizeF;
    int numHeads;
    int fractionBits;
    float gridScale;
    float readPositions[maxReadHeads] {};
    float glides[maxReadHeads] {};
    float writePosition = 0.0f;
    std::vector<Float4> data;
};

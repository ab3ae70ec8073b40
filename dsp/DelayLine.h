#pragma once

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
        valueRead) is called for each step and returns the sample to write. The same result as
        numSamples calls of read, advanceRead, write, advanceWrite. */
    template <typename PerSample>
    void run (int numSamples, PerSample&& perSample) noexcept
    {
        float r = readPosition, w = writePosition;
        const float readStep = 1.0f - glide;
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

    int size;
    float sizeF;
    float readPosition = 0.0f;
    float writePosition = 0.0f;
    float glide = 0.0f;
    std::vector<float> samples;
};

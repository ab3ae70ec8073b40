#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

/** Plays its input backwards in windows of a settable length.

    The write head runs forwards through the window and the read head backwards, so each
    stretch of input comes out time-reversed; a 128-point Hann fade closes and opens the sound
    where the read head wraps from the start of the window back to its end.

    The window never exceeds the storage (its length), and both heads always lie inside the
    storage: when the window shrinks below a head, that head is used once where it stands and
    then wrapped into the new window. Storage is allocated only by the constructor. */
template <typename SampleType>
class CReverseBuffer
{
public:
    static constexpr int fadeLength = 128;

    /** capacity: samples of storage, which bounds the window; the window starts at
        2 * halfWindow samples. */
    CReverseBuffer (int capacity, int halfWindow)
        : length (std::max (2, capacity)),
          window (std::clamp (2.0f * (float) halfWindow, 2.0f, (float) length)),
          readPosition (window - 1.0f),
          data ((size_t) length, SampleType (0))
    {
        const double twoPi = 6.283185307179586476925286766559;
        for (int i = 0; i < fadeLength; ++i)
            fade[(size_t) i] = (SampleType) (0.5 * (1.0 - std::cos (twoPi * i / (double) fadeLength)));
        fade[(size_t) fadeLength] = SampleType (0);
    }

    /** Sets the window in samples, limited to [2, length]; stored audio and positions stay. */
    void setWindow (float newWindow) noexcept
    {
        if (std::isfinite (newWindow))
            window = std::clamp (newWindow, 2.0f, (float) length);
    }

    /** Returns the reversed sample at the read head and stores the input at the write head. */
    SampleType process (SampleType input) noexcept
    {
        const float p = readPosition;
        const int i = index (p);
        const float f = p - (float) i;
        const int next = i + 1 < length ? i + 1 : 0;
        SampleType v = (SampleType) (1.0f - f) * data[(size_t) i] + (SampleType) f * data[(size_t) next];

        // Fade in over the first 64 samples of the window and out over its last 64. After the
        // window has shrunk below the read head, that one read lands past the fade's closing
        // zero and is silenced.
        if (p < 64.0f)
            v *= fade[(size_t) std::min (i, fadeLength)];
        if (p > window - 1.0f - 64.0f)
            v *= fade[(size_t) fadeIndexNearEnd (p)];

        readPosition = wrapIntoWindow (readPosition - 1.0f);
        data[(size_t) index (writePosition)] = input;
        writePosition = wrapIntoWindow (writePosition + 1.0f);
        return v;
    }

    /** process() for each sample in turn; output may be the input block. Between the fade
        zones, with both heads on whole samples and neither about to wrap, the steps run
        without the per-sample checks (the same arithmetic, so the same samples). */
    void process (const SampleType* input, SampleType* output, int numSamples) noexcept
    {
        int j = 0;
        while (j < numSamples)
        {
            const float p = readPosition, w = writePosition;
            const bool wholeSamples = p == (float) (int) p && w == (float) (int) w;

            // A run of steps whose read head stays in [64, window - 65] (no fade applies) and
            // whose heads neither wrap nor leave the window.
            int run = 0;
            if (wholeSamples && p >= 64.0f && p <= window - 1.0f - 64.0f && w >= 0.0f)
            {
                const int ip = (int) p, iw = (int) w;
                run = std::min ({ numSamples - j, ip - 64 + 1, (int) window - 1 - iw });
            }

            if (run <= 0)
            {
                output[j] = process (input[j]);
                ++j;
                continue;
            }

            SampleType* const d = data.data();
            int i = (int) p, iw = (int) w;
            for (int k = 0; k < run; ++k)
            {
                const SampleType v = (SampleType) 1.0f * d[i] + (SampleType) 0.0f * d[i + 1];
                const SampleType x = input[j + k];
                output[j + k] = v;
                d[iw] = x;
                --i;
                ++iw;
            }
            readPosition = (float) i;
            writePosition = (float) iw;
            j += run;
        }
    }

    /** Silences the stored audio; window and positions stay. */
    void clear() noexcept { std::fill (data.begin(), data.end(), SampleType (0)); }

    int getLength() const noexcept { return length; }
    float getWindow() const noexcept { return window; }
    float getReadPosition() const noexcept { return readPosition; }
    float getWritePosition() const noexcept { return writePosition; }
    SampleType getFade (int i) const noexcept { return fade[(size_t) std::clamp (i, 0, fadeLength)]; }

private:
    int index (float position) const noexcept
    {
        // Positions are kept in [0, length); the bounds hold that even for a rounded value.
        const int i = (int) position;
        return std::clamp (i, 0, length - 1);
    }

    int fadeIndexNearEnd (float p) const noexcept
    {
        const float x = p - (window - 1.0f) + (float) fadeLength;
        return x >= (float) fadeLength ? fadeLength : std::max (0, (int) x);
    }

    float wrapIntoWindow (float position) const noexcept
    {
        if (position >= 0.0f && position < window)
            return position;
        if (position < 0.0f && position + window >= 0.0f && position + window < window)
            return position + window;
        if (! std::isfinite (position))
            return 0.0f;
        // A head left far beyond a window that has just shrunk.
        auto r = std::fmod ((double) position, (double) window);
        if (r < 0.0)
            r += (double) window;
        const auto wrapped = (float) r;
        return (wrapped >= 0.0f && wrapped < window) ? wrapped : 0.0f;
    }

    int length;
    float window;
    float readPosition;
    float writePosition = 0.0f;
    std::array<SampleType, fadeLength + 1> fade {};
    std::vector<SampleType> data;
};

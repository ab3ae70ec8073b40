#pragma once

#include <algorithm>

/** The vocoder's "retro" colour: keeps one sample in three, doubled and capped at +1 (negative
    peaks are not capped), and silences the two after it. The zero-stuffed modulator sprays
    aliased images across the band filters, which gives the lo-fi, grainy articulation. */
class RetroDecimator
{
public:
    /** Restarts the pattern so that the next sample is the one kept. */
    void reset() noexcept { phase = 0; }

    float process (float s) noexcept
    {
        const float out = phase == 0 ? std::min (1.0f, 2.0f * s) : 0.0f;
        phase = phase == 2 ? 0 : phase + 1;
        return out;
    }

private:
    int phase = 0;
};

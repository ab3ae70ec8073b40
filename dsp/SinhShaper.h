#pragma once

#include <cmath>
#include <juce_dsp/juce_dsp.h>

/** Expanding shaper for the vocoder's modulator: the Pade approximation of sinh(x)
    (juce::dsp::FastMathApproximations::sinh). It lifts louder parts of the modulator so that
    loud formants open their bands more decisively.

    The approximation's denominator vanishes near |x| = 9.04, where the output jumps to infinity
    and then changes sign, and float overflow makes it NaN for huge inputs. The input is therefore
    held within +-inputLimit, where the curve is still monotonic and well away from the pole;
    NaN reads as silence. */
struct SinhShaper
{
    static constexpr float inputLimit = 8.0f;

    static float process (float x) noexcept
    {
        if (! (std::abs (x) <= inputLimit))
            x = x > 0.0f ? inputLimit : (x < 0.0f ? -inputLimit : 0.0f);
        return juce::dsp::FastMathApproximations::sinh (x);
    }
};

#pragma once

#include <cmath>

/** Keeps input samples a module's recursive state can survive: NaN becomes 0 and magnitudes
    above the limit (infinities included) are limited to it, in place. The limit lies far above
    any real signal, so normal audio passes untouched. */
struct InputGuard
{
    static constexpr float defaultLimit = 1.0e4f;

    static void limit (float* x, int numSamples, float limit = defaultLimit) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = x[i];
            // NaN fails both comparisons and lands on 0.
            const float clamped = v > limit ? limit : (v < -limit ? -limit : v);
            x[i] = v == v ? clamped : 0.0f;
        }
    }
};

#pragma once

#include <cmath>

/** Static gain curve of a downward compressor with a quadratic soft knee, in decibels. */
struct SoftKneeCurve
{
    /** Output level for input level L (dB), threshold T (dB), ratio R (R:1) and knee width W (dB).
        Unchanged up to T - W/2, quadratic across the knee, T + (L - T)/R above T + W/2; the
        curve is continuous at both knee edges. */
    static float outputLevel (float L, float T, float R, float W) noexcept
    {
        const float d = L - T;
        if (2.0f * std::abs (d) <= W)
        {
            const float e = d + 0.5f * W;
            return L + (1.0f / R - 1.0f) * e * e / (2.0f * W);
        }
        if (2.0f * d > W)
            return T + d / R;
        return L;
    }

    /** Reduction wanted at level L: L minus the curve's output, 0 or above for every R >= 1. */
    static float reduction (float L, float T, float R, float W) noexcept { return L - outputLevel (L, T, R, W); }
};

#pragma once

#include <cmath>

/** Second-order DC blocker: a double zero at DC and a double pole at p,

        y = x - 2 x1 + x2 + 2p y1 - p^2 y2,

    run in double precision. Its poles sit within a thousandth of 1 (closer still at high rates),
    where single precision lets rounding wander around the signal; in double the filter is as
    quiet as its input. Memories are kept in double as well. */
struct DCBlocker
{
    /** -2p and p^2. */
    double a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void setPole (double p) noexcept
    {
        a1 = -2.0 * p;
        a2 = p * p;
    }

    /** The pole for a blocker running at a fixed multiple of the host rate that keeps its
        corner at one frequency whatever the host rate: 0.999 at 48 kHz, and at other rates the
        power of 0.999 that puts the pole at the same analogue frequency (about 61 Hz with eight
        times oversampling). Rates that are not positive count as 48 kHz. */
    static double poleForHostRate (double hostRate) noexcept
    {
        const double rate = (std::isfinite (hostRate) && hostRate > 0.0) ? hostRate : referenceRate;
        return std::pow (referencePole, referenceRate / rate);
    }

    static constexpr double referenceRate = 48000.0;
    static constexpr double referencePole = 0.999;

    float process (float input) noexcept
    {
        const double x = input;
        const double y = x - 2.0 * x1 + x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return (float) y;
    }
};

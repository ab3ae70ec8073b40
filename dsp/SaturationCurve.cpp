#include "dsp/SaturationCurve.h"

#include <cmath>

namespace
{
// Below this |k d| the quotient loses digits to cancellation in 1 - exp(-k d) (all of them at
// d = 0) and the even Bernoulli series of x / (1 - exp(-x)) takes over; at the limit its
// truncation error is about 2e-11, the quotient's rounding error above it under 4e-7.
constexpr float seriesLimit = 0.5f;
} // namespace

float SaturationCurve::term (float d, float k) noexcept
{
    const float x = k * d;
    if (std::abs (x) < seriesLimit)
    {
        const float x2 = x * x;
        const float even = x2 * (1.0f / 12.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 30240.0f - x2 * (1.0f / 1209600.0f))));
        return (1.0f + 0.5f * x + even) / k;
    }

    return d / (1.0f - std::exp (-x));
}

void SaturationCurve::setShape (float newSharpness, float newBend) noexcept
{
    sharpness = newSharpness;
    bend = newBend;
    offset = term (-bend, sharpness);
}

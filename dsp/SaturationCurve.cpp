#include "dsp/SaturationCurve.h"

#include <cmath>

namespace
{
// Below this |k d| the three-term series is more accurate than the direct quotient: its
// truncation error (x^4 / 720) stays under 2e-15, while the quotient's cancellation error is
// already ~1e-4 there.
constexpr float seriesLimit = 1.0e-2f;
} // namespace

float SaturationCurve::term (float d, float k) noexcept
{
    const float x = k * d;
    if (std::abs (x) < seriesLimit)
        return (1.0f + x * (0.5f + x * (1.0f / 12.0f))) / k;

    return d / (1.0f - std::exp (-x));
}

void SaturationCurve::setShape (float newSharpness, float newBend) noexcept
{
    sharpness = newSharpness;
    bend = newBend;
    offset = term (-bend, sharpness);
}

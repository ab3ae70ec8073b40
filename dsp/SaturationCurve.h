#pragma once

#include <cmath>

/** Asymmetric exponential saturation curve

        z(q) = f(q - Q) - f(-Q),   f(d) = d / (1 - exp(-k d))

    with bend point Q (negative) and sharpness k. For large positive q the curve rises with
    slope 1, for large negative q it levels off at -f(-Q); z(0) is exactly 0.

    f has a removable singularity at d = 0 (limit 1/k). Close to it, 1 - exp(-k d) loses its
    significant digits in single precision (all of them once exp rounds to 1), so for |k d| < 0.5
    f is evaluated from the series x / (1 - exp(-x)) = 1 + x/2 + x^2/12 - x^4/720 + ...,
    x = k d, divided by k. Far out, exp overflows to infinity and the quotient correctly becomes
    0. The curve is therefore finite for every finite q, finite Q and positive k. */
class SaturationCurve
{
public:
    /** Sets the sharpness k (> 0) and the bend point Q; precomputes the offset f(-Q). */
    void setShape (float sharpness, float bend) noexcept;

    /** z for one input value. */
    float operator() (float q) const noexcept { return term (q - bend, sharpness) - offset; }

    /** f(d) = d / (1 - exp(-k d)), continuous through d = 0. Inline: the saturator calls it
        for every oversampled sample. */
    static float term (float d, float k) noexcept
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

    float getSharpness() const noexcept { return sharpness; }
    float getBend() const noexcept { return bend; }
    /** f(-Q), subtracted so that z(0) = 0. */
    float getOffset() const noexcept { return offset; }

    /** Below this |k d| the quotient loses digits to cancellation in 1 - exp(-k d) (all of them
        at d = 0) and the even Bernoulli series of x / (1 - exp(-x)) takes over; at the limit its
        truncation error is about 2e-11, the quotient's rounding error above it under 4e-7. */
    static constexpr float seriesLimit = 0.5f;

private:
    float sharpness = 1.0f;
    float bend = -1.0f;
    float offset = term (1.0f, 1.0f);
};

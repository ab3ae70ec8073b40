#pragma once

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

    /** f(d) = d / (1 - exp(-k d)), continuous through d = 0. */
    static float term (float d, float k) noexcept;

    float getSharpness() const noexcept { return sharpness; }
    float getBend() const noexcept { return bend; }

private:
    float sharpness = 1.0f;
    float bend = -1.0f;
    float offset = term (1.0f, 1.0f);
};

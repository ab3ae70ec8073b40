#pragma once

#include <algorithm>

/** tanh for single precision as a rational function (odd polynomial of degree 13 over an even
    one of degree 6) on inputs clamped to +-7.9053, where tanh is 1 to within float precision.
    It has no branch and no library call, so loops over it vectorise; its error is within a few
    units in the last place of std::tanh. */
inline float fastTanh (float x) noexcept
{
    constexpr float clamp = 7.90531110763549805f;
    x = std::min (clamp, std::max (-clamp, x));
    const float x2 = x * x;

    constexpr float a1 = 4.89352455891786e-03f, a3 = 6.37261928875436e-04f, a5 = 1.48572235717979e-05f,
                    a7 = 5.12229709037114e-08f, a9 = -8.60467152213735e-11f, a11 = 2.00018790482477e-13f,
                    a13 = -2.76076847742355e-16f;
    constexpr float b0 = 4.89352518554385e-03f, b2 = 2.26843463243900e-03f, b4 = 1.18534705686654e-04f,
                    b6 = 1.19825839466702e-06f;

    float p = a13;
    p = p * x2 + a11;
    p = p * x2 + a9;
    p = p * x2 + a7;
    p = p * x2 + a5;
    p = p * x2 + a3;
    p = p * x2 + a1;
    p = p * x;

    float q = b6;
    q = q * x2 + b4;
    q = q * x2 + b2;
    q = q * x2 + b0;
    return p / q;
}

#pragma once

#include <cstdint>
#include <cstring>

/** r^-s for a normal r in (0, 1] and s in [0, 1], without a library call and without branches,
    so that a loop over it vectorises. The saturator's sag raises every oversampled sample's
    normalised envelope to such a power.

    r = 2^e m with m in [sqrt(1/2), sqrt(2)); log2 m comes from the series of atanh in
    t = (m - 1) / (m + 1), |t| < 0.172. The exponent y = -s (e + log2 m), up to about 80, is
    split into an integer n and f in [-1/2, 1/2] without losing f's digits to y's size: s is cut
    into a head of 12 significant bits, whose product with the whole number e is exact, and a
    small tail, so that y = A + B with A exact and |B| below about 0.6, and f = (A - n) + B with
    A - n exact. 2^f comes from its Taylor polynomial and 2^n is put into the exponent field.
    Relative error within 2e-7 (about two ulps) over the whole range. */
inline float reciprocalPower (float r, float s) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &r, sizeof (float));

    // Mantissa in [1, 2), folded into [sqrt(1/2), sqrt(2)) by moving its top half down an
    // octave (0x3504f3 is the mantissa field of sqrt(2)).
    const uint32_t fold = (bits & 0x7fffffu) > 0x3504f3u ? 1u : 0u;
    const int32_t e = (int32_t) (bits >> 23) - 127 + (int32_t) fold;
    const uint32_t mantissaBits = (bits & 0x7fffffu) | ((127u - fold) << 23);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (float));

    // log2 m = 2 / ln 2 (t + t^3/3 + t^5/5 + ...); the first omitted term is below 4e-9.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    constexpr float c1 = 2.8853900817779268f; // 2 / ln 2
    const float log2m = t * (c1 + t2 * (c1 / 3.0f + t2 * (c1 / 5.0f + t2 * (c1 / 7.0f + t2 * (c1 / 9.0f)))));

    uint32_t sBits;
    std::memcpy (&sBits, &s, sizeof (float));
    const uint32_t headBits = sBits & 0xfffff000u;
    float sHead;
    std::memcpy (&sHead, &headBits, sizeof (float));
    const float sTail = s - sHead;
    const float ef = (float) e;
    const float A = -(sHead * ef);
    const float B = -(sTail * ef + s * log2m);
    // Round to nearest by the 1.5 * 2^23 shift (|y| is far below 2^22).
    constexpr float shift = 12582912.0f;
    const float n = ((A + B) + shift) - shift;
    const float f = (A - n) + B;

    // 2^f = exp (f ln 2), Taylor to the 7th power: truncation below 6e-9 for |f| <= 1/2.
    constexpr float l1 = 0.69314718056f, l2 = 0.24022650695f, l3 = 0.05550410866f, l4 = 0.00961812911f,
                    l5 = 0.00133335581f, l6 = 0.00015403530f, l7 = 0.00001525273f;
    const float p = 1.0f + f * (l1 + f * (l2 + f * (l3 + f * (l4 + f * (l5 + f * (l6 + f * l7))))));

    // 2^n into the exponent field; n stays within [-126, 127] for the documented range.
    const int32_t ni = (int32_t) n;
    const uint32_t scaleBits = (uint32_t) (ni + 127) << 23;
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof (float));
    return p * scale;
}

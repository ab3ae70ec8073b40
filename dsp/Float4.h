#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define QUILLET_FLOAT4_SSE2 1
#else
 #define QUILLET_FLOAT4_SSE2 0
#endif

/** Four floats in one register where the processor has one (SSE2, part of every x86-64), four
    plain floats elsewhere. Only what the saturator's stereo recursions need: lane-wise
    arithmetic without fused multiply-adds (so every lane rounds exactly as the scalar code it
    replaces), loads and stores of stereo pairs, and a lane select. */
struct Float4
{
#if QUILLET_FLOAT4_SSE2
    __m128 v;

    static Float4 zero() noexcept { return { _mm_setzero_ps() }; }
    static Float4 set (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    static Float4 fill (float a) noexcept { return { _mm_set1_ps (a) }; }
    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    /** [p[0], p[1], p[0], p[1]]. */
    static Float4 loadPairTwice (const float* p) noexcept
    {
        const __m128 pair = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
        return { _mm_movelh_ps (pair, pair) };
    }
    /** Lanes 0 and 1 to p[0], p[1]. */
    void storeLowPair (float* p) const noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    /** Lanes 2 and 3 moved to lanes 0 and 1 (the upper pair of the result is lanes 2 and 3). */
    Float4 highPairDown() const noexcept { return { _mm_movehl_ps (v, v) }; }
    /** Lanes 0 and 1 repeated in lanes 2 and 3. */
    Float4 lowPairTwice() const noexcept { return { _mm_movelh_ps (v, v) }; }
    /** Lanes 0 and 1 of a, then lanes 0 and 1 of b. */
    static Float4 lowPairs (Float4 a, Float4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }

    /** [p[0], p[1], 0, 0]. */
    static Float4 loadLowPair (const float* p) noexcept
    {
        return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) };
    }
    /** Lanes 2 and 3 of a, then lanes 0 and 1 of b. */
    static Float4 highLowPairs (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (1, 0, 3, 2)) }; }
    /** Lane-wise magnitude (the sign bit cleared). */
    Float4 abs() const noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), v) }; }
    /** Lane-wise a > b ? a : b (b where either is NaN, as the SSE instruction does). */
    static Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
    /** Bitwise and (a mask keeps or zeroes lanes). */
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }

    /** All ones in the lanes that are true, zero elsewhere. */
    static Float4 mask (bool a, bool b, bool c, bool d) noexcept
    {
        return { _mm_castsi128_ps (_mm_setr_epi32 (a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0)) };
    }
    /** a where mask lanes are all ones, b where they are zero. */
    static Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
    {
        return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
    }
    /** Lanes whose magnitude is at most limit (or NaN) become 0. */
    Float4 snappedToZero (float limit) const noexcept
    {
        const __m128 l = _mm_set1_ps (limit);
        const __m128 keep = _mm_or_ps (_mm_cmplt_ps (v, _mm_sub_ps (_mm_setzero_ps(), l)), _mm_cmpgt_ps (v, l));
        return { _mm_and_ps (keep, v) };
    }
    float lane (int i) const noexcept
    {
        float out[4];
        _mm_storeu_ps (out, v);
        return out[i];
    }
#else
    float v[4];

    static Float4 zero() noexcept { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
    static Float4 set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static Float4 fill (float a) noexcept { return { { a, a, a, a } }; }
    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    void store (float* p) const noexcept { std::memcpy (p, v, sizeof (v)); }
    static Float4 loadPairTwice (const float* p) noexcept { return { { p[0], p[1], p[0], p[1] } }; }
    void storeLowPair (float* p) const noexcept { p[0] = v[0]; p[1] = v[1]; }
    Float4 highPairDown() const noexcept { return { { v[2], v[3], v[2], v[3] } }; }
    Float4 lowPairTwice() const noexcept { return { { v[0], v[1], v[0], v[1] } }; }
    static Float4 lowPairs (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }

    static Float4 loadLowPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
    static Float4 highLowPairs (Float4 a, Float4 b) noexcept { return { { a.v[2], a.v[3], b.v[0], b.v[1] } }; }
    Float4 abs() const noexcept { return { { std::fabs (v[0]), std::fabs (v[1]), std::fabs (v[2]), std::fabs (v[3]) } }; }
    static Float4 max (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    friend Float4 operator& (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
        {
            unsigned x, y;
            std::memcpy (&x, &a.v[i], sizeof (x));
            std::memcpy (&y, &b.v[i], sizeof (y));
            x &= y;
            std::memcpy (&r.v[i], &x, sizeof (x));
        }
        return r;
    }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }

    static Float4 mask (bool a, bool b, bool c, bool d) noexcept
    {
        Float4 r;
        const bool lanes[4] = { a, b, c, d };
        for (int i = 0; i < 4; ++i)
        {
            const unsigned bits = lanes[i] ? 0xffffffffu : 0u;
            std::memcpy (&r.v[i], &bits, sizeof (bits));
        }
        return r;
    }
    static Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
        {
            unsigned m;
            std::memcpy (&m, &mask.v[i], sizeof (m));
            r.v[i] = m != 0 ? a.v[i] : b.v[i];
        }
        return r;
    }
    Float4 snappedToZero (float limit) const noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = (v[i] < -limit || v[i] > limit) ? v[i] : 0.0f;
        return r;
    }
    float lane (int i) const noexcept { return v[i]; }
#endif
};

#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUILLET_SIMD_LOG_EXP 1
#else
 #define QUILLET_SIMD_LOG_EXP 0
#endif

// Eight lanes where the compiler can build single functions for AVX2; callers pick them at run
// time (see SimdLogExp8::isAvailable), so the plug-in still runs on any x86-64 machine.
#if QUILLET_SIMD_LOG_EXP && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define QUILLET_AVX2_LOG_EXP 1
 #define QUILLET_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define QUILLET_AVX2_LOG_EXP 0
#endif

#if QUILLET_SIMD_LOG_EXP

/** Decimal logarithm and exponential of four floats at once, in SSE2 (every x86-64 machine has
    it), for a level detector and a gain stage that replace std::log10 and std::exp with them.
    log10 follows the library's own single-precision steps and matches it bit for bit almost
    everywhere (see there): a compressor's smoothing recursion turns a one-bit difference in a
    level into a slowly wandering difference in its envelope, so near enough is not enough there.
    exp (range reduction to a power of two and the Cephes polynomial) is within one unit in the
    last place, which a gain applied to one sample can take. */
struct SimdLogExp
{
    /** log10 x for positive normal x, in the steps of the common single-precision library
        form: x = 2^k m, log10 x = k log10(2)_lo + log10(e) ln m + k log10(2)_hi in float, with
        ln m worked out in double precision and rounded once. Where the library's own ln m is
        correctly rounded (all but about one input in 2500) the two agree bit for bit. Smaller
        inputs are taken as the smallest normal float. */
    static __m128 log10 (__m128 x) noexcept
    {
        x = _mm_max_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x00800000)));

        // k = the exponent; m in [1, 2) for k >= 0, in [0.5, 1) below, so that k + i is exact.
        const __m128i bits = _mm_castps_si128 (x);
        const __m128i k = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
        const __m128i i = _mm_srli_epi32 (k, 31);
        const __m128i mantissaBits = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)),
                                                   _mm_slli_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (0x7f), i), 23));
        const __m128 m = _mm_castsi128_ps (mantissaBits);
        const __m128 y = _mm_cvtepi32_ps (_mm_add_epi32 (k, i));

        const __m128 lnM = _mm_movelh_ps (_mm_cvtpd_ps (lnOf (_mm_cvtps_pd (m))),
                                          _mm_cvtpd_ps (lnOf (_mm_cvtps_pd (_mm_movehl_ps (m, m)))));

        const __m128 log10e = _mm_castsi128_ps (_mm_set1_epi32 (0x3ede5bd9));
        const __m128 log10Of2High = _mm_castsi128_ps (_mm_set1_epi32 (0x3e9a2080));
        const __m128 log10Of2Low = _mm_castsi128_ps (_mm_set1_epi32 (0x355427db));
        const __m128 z = _mm_add_ps (_mm_mul_ps (y, log10Of2Low), _mm_mul_ps (log10e, lnM));
        return _mm_add_ps (z, _mm_mul_ps (y, log10Of2High));
    }

    /** e^x, for x in [-87.3, 88.3] (limited to it), where the result is a normal float. */
    static __m128 exp (__m128 x) noexcept
    {
        x = _mm_min_ps (x, _mm_set1_ps (88.3762626647949f));
        x = _mm_max_ps (x, _mm_set1_ps (-87.3365447505531f));

        // x = n ln 2 + r with n = round (x / ln 2), |r| <= ln 2 / 2.
        __m128 n = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)), _mm_set1_ps (0.5f));
        const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (n));
        n = _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, n), _mm_set1_ps (1.0f)));
        x = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (0.693359375f)));
        x = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (-2.12194440e-4f)));

        const __m128 z = _mm_mul_ps (x, x);
        __m128 y = _mm_set1_ps (1.9875691500e-4f);
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (1.3981999507e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (8.3334519073e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (4.1665795894e-2f));
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (1.6666665459e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (5.0000001201e-1f));
        y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, z), x), _mm_set1_ps (1.0f));

        // Times 2^n, built in the exponent field.
        const __m128i twoToN = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n), _mm_set1_epi32 (0x7f)), 23);
        return _mm_mul_ps (y, _mm_castsi128_ps (twoToN));
    }

private:
    /** ln m for m in [0.5, 2) to well below a float's last bit: m = 2^j r with r in
        [sqrt(1/2), sqrt(2)), ln r = 2 atanh z with z = (r - 1) / (r + 1), |z| < 0.172, whose
        series to z^11 leaves a relative error below 1e-10. */
    static __m128d lnOf (__m128d m) noexcept
    {
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d high = _mm_cmpge_pd (m, _mm_set1_pd (1.41421356237309505));
        const __m128d low = _mm_cmplt_pd (m, _mm_set1_pd (0.707106781186547524));
        const __m128d r = _mm_mul_pd (m, _mm_or_pd (_mm_and_pd (high, _mm_set1_pd (0.5)),
                                                    _mm_or_pd (_mm_and_pd (low, _mm_set1_pd (2.0)),
                                                               _mm_andnot_pd (_mm_or_pd (high, low), one))));
        const __m128d j = _mm_sub_pd (_mm_and_pd (high, one), _mm_and_pd (low, one));

        const __m128d z = _mm_div_pd (_mm_sub_pd (r, one), _mm_add_pd (r, one));
        const __m128d z2 = _mm_mul_pd (z, z);
        __m128d p = _mm_set1_pd (1.0 / 11.0);
        p = _mm_add_pd (_mm_mul_pd (p, z2), _mm_set1_pd (1.0 / 9.0));
        p = _mm_add_pd (_mm_mul_pd (p, z2), _mm_set1_pd (1.0 / 7.0));
        p = _mm_add_pd (_mm_mul_pd (p, z2), _mm_set1_pd (1.0 / 5.0));
        p = _mm_add_pd (_mm_mul_pd (p, z2), _mm_set1_pd (1.0 / 3.0));
        p = _mm_add_pd (_mm_mul_pd (p, z2), one);
        return _mm_add_pd (_mm_mul_pd (j, _mm_set1_pd (0.693147180559945309)), _mm_mul_pd (_mm_add_pd (z, z), p));
    }
};

#endif

#if QUILLET_AVX2_LOG_EXP

/** SimdLogExp on eight floats, in AVX2 (without FMA, so every lane rounds as the four-lane and
    the scalar forms do). Call only where isAvailable() said yes. */
struct SimdLogExp8
{
    /** Whether this machine (and its operating system) runs AVX2 code. Reads what the runtime
        found out at start-up; no system call. */
    static bool isAvailable() noexcept { return __builtin_cpu_supports ("avx2"); }

    QUILLET_TARGET_AVX2 static __m256 log10 (__m256 x) noexcept
    {
        x = _mm256_max_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x00800000)));

        const __m256i bits = _mm256_castps_si256 (x);
        const __m256i k = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
        const __m256i i = _mm256_srli_epi32 (k, 31);
        const __m256i mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)),
                                                      _mm256_slli_epi32 (_mm256_sub_epi32 (_mm256_set1_epi32 (0x7f), i), 23));
        const __m256 m = _mm256_castsi256_ps (mantissaBits);
        const __m256 y = _mm256_cvtepi32_ps (_mm256_add_epi32 (k, i));

        const __m128 lnLow = _mm256_cvtpd_ps (lnOf (_mm256_cvtps_pd (_mm256_castps256_ps128 (m))));
        const __m128 lnHigh = _mm256_cvtpd_ps (lnOf (_mm256_cvtps_pd (_mm256_extractf128_ps (m, 1))));
        const __m256 lnM = _mm256_insertf128_ps (_mm256_castps128_ps256 (lnLow), lnHigh, 1);

        const __m256 log10e = _mm256_castsi256_ps (_mm256_set1_epi32 (0x3ede5bd9));
        const __m256 log10Of2High = _mm256_castsi256_ps (_mm256_set1_epi32 (0x3e9a2080));
        const __m256 log10Of2Low = _mm256_castsi256_ps (_mm256_set1_epi32 (0x355427db));
        const __m256 z = _mm256_add_ps (_mm256_mul_ps (y, log10Of2Low), _mm256_mul_ps (log10e, lnM));
        return _mm256_add_ps (z, _mm256_mul_ps (y, log10Of2High));
    }

    QUILLET_TARGET_AVX2 static __m256 exp (__m256 x) noexcept
    {
        x = _mm256_min_ps (x, _mm256_set1_ps (88.3762626647949f));
        x = _mm256_max_ps (x, _mm256_set1_ps (-87.3365447505531f));

        __m256 n = _mm256_add_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)), _mm256_set1_ps (0.5f));
        const __m256 truncated = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (n));
        n = _mm256_sub_ps (truncated, _mm256_and_ps (_mm256_cmp_ps (truncated, n, _CMP_GT_OQ), _mm256_set1_ps (1.0f)));
        x = _mm256_sub_ps (x, _mm256_mul_ps (n, _mm256_set1_ps (0.693359375f)));
        x = _mm256_sub_ps (x, _mm256_mul_ps (n, _mm256_set1_ps (-2.12194440e-4f)));

        const __m256 z = _mm256_mul_ps (x, x);
        __m256 y = _mm256_set1_ps (1.9875691500e-4f);
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (1.3981999507e-3f));
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (8.3334519073e-3f));
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (4.1665795894e-2f));
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (1.6666665459e-1f));
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (5.0000001201e-1f));
        y = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (y, z), x), _mm256_set1_ps (1.0f));

        const __m256i twoToN = _mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvttps_epi32 (n), _mm256_set1_epi32 (0x7f)), 23);
        return _mm256_mul_ps (y, _mm256_castsi256_ps (twoToN));
    }

private:
    QUILLET_TARGET_AVX2 static __m256d lnOf (__m256d m) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d high = _mm256_cmp_pd (m, _mm256_set1_pd (1.41421356237309505), _CMP_GE_OQ);
        const __m256d low = _mm256_cmp_pd (m, _mm256_set1_pd (0.707106781186547524), _CMP_LT_OQ);
        const __m256d scale = _mm256_blendv_pd (_mm256_blendv_pd (one, _mm256_set1_pd (2.0), low), _mm256_set1_pd (0.5), high);
        const __m256d r = _mm256_mul_pd (m, scale);
        const __m256d j = _mm256_sub_pd (_mm256_and_pd (high, one), _mm256_and_pd (low, one));

        const __m256d z = _mm256_div_pd (_mm256_sub_pd (r, one), _mm256_add_pd (r, one));
        const __m256d z2 = _mm256_mul_pd (z, z);
        __m256d p = _mm256_set1_pd (1.0 / 11.0);
        p = _mm256_add_pd (_mm256_mul_pd (p, z2), _mm256_set1_pd (1.0 / 9.0));
        p = _mm256_add_pd (_mm256_mul_pd (p, z2), _mm256_set1_pd (1.0 / 7.0));
        p = _mm256_add_pd (_mm256_mul_pd (p, z2), _mm256_set1_pd (1.0 / 5.0));
        p = _mm256_add_pd (_mm256_mul_pd (p, z2), _mm256_set1_pd (1.0 / 3.0));
        p = _mm256_add_pd (_mm256_mul_pd (p, z2), one);
        return _mm256_add_pd (_mm256_mul_pd (j, _mm256_set1_pd (0.693147180559945309)),
                              _mm256_mul_pd (_mm256_add_pd (z, z), p));
    }
};

#endif


#include "dsp/CascadeKernels.h"

#include "dsp/WaveShaperFunctions.h"

#include <atomic>
#include <cmath>
#include <cstring>

// Every version must round exactly as the framework's scalar filters: no contraction of a
// multiply and an add into one fused operation.
#if defined(__clang__)
 #pragma clang fp contract(off)
#elif defined(__GNUC__)
 #pragma GCC optimize("fp-contract=off")
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
 #define QUILLET_CASCADE_AVX512 1
 #include <immintrin.h>
#else
 #define QUILLET_CASCADE_AVX512 0
#endif

#if defined(__GNUC__)
 #define QUILLET_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define QUILLET_ALWAYS_INLINE inline
#endif

namespace
{
QUILLET_ALWAYS_INLINE void interleaveBody (const float* __restrict left, const float* __restrict right, float* __restrict frames,
                                           size_t numFrames) noexcept
{
    if (right == nullptr)
        right = left;
    for (size_t i = 0; i < numFrames; ++i)
    {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
}

QUILLET_ALWAYS_INLINE float clipped (float x) noexcept { return WaveShaperFunctions::AsymptoticClipper60Percent (x); }

QUILLET_ALWAYS_INLINE void finishBody (const float* __restrict frames, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    float* __restrict left = out.left;
    float* __restrict right = out.right;
    const float gain = out.gain;
    double sum0 = out.sums[0], sum1 = out.sums[1];
    for (size_t i = 0; i < numFrames; ++i)
    {
        float a = frames[2 * i] * gain;
        float b = frames[2 * i + 1] * gain;
        if (out.clip)
        {
            a = clipped (a);
            b = clipped (b);
        }
        left[i] = a;
        sum0 += (double) a * (double) a;
        if (right != nullptr)
        {
            right[i] = b;
            sum1 += (double) b * (double) b;
        }
    }
    out.sums[0] = sum0;
    out.sums[1] = sum1;
    out.left += numFrames;
    if (right != nullptr)
        out.right += numFrames;
}

void interleavePortable (const float* left, const float* right, float* frames, size_t numFrames) noexcept
{
    interleaveBody (left, right, frames, numFrames);
}

void finishPortable (const float* frames, CascadeKernels::Output& out, size_t numFrames) noexcept { finishBody (frames, out, numFrames); }
} // namespace

#if QUILLET_CASCADE_AVX512
 #pragma GCC push_options
 #pragma GCC target("avx512f")
namespace
{
void interleaveAvx512 (const float* left, const float* right, float* frames, size_t numFrames) noexcept
{
    interleaveBody (left, right, frames, numFrames);
}

void finishAvx512 (const float* frames, CascadeKernels::Output& out, size_t numFrames) noexcept { finishBody (frames, out, numFrames); }

/** Magnitudes at or above this (and NaN) count as trouble. */
constexpr float troubleLimit = 1.0e37f;

/** The cascade in R registers of eight sections each. Section s works in step i on sample
    i - s: its input is what section s - 1 gave one step earlier (or the stretch's frame i for
    section 0), so one step moves every register's outputs two lanes up. In the first and last
    count - 1 steps the sections whose sample lies outside the stretch keep their memories, and
    their outputs are dropped. */
template <int R, bool clip, bool stereo>
bool runRegisters (CascadeKernels::LaneBank& bank, const float* in, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    const int count = bank.count;
    __m512 b0[R], b1[R], b2[R], a1[R], a2[R], v1[R], v2[R], y[R];
    __mmask16 used[R];
    for (int r = 0; r < R; ++r)
    {
        b0[r] = _mm512_load_ps (bank.b0 + 16 * r);
        b1[r] = _mm512_load_ps (bank.b1 + 16 * r);
        b2[r] = _mm512_load_ps (bank.b2 + 16 * r);
        a1[r] = _mm512_load_ps (bank.a1 + 16 * r);
        a2[r] = _mm512_load_ps (bank.a2 + 16 * r);
        v1[r] = _mm512_load_ps (bank.v1 + 16 * r);
        v2[r] = _mm512_load_ps (bank.v2 + 16 * r);
        y[r] = _mm512_setzero_ps();
        const int lanes = 2 * count - 16 * r;
        used[r] = lanes >= 16 ? (__mmask16) 0xffff : (__mmask16) ((1u << lanes) - 1u);
    }

    // The last section's two lanes, moved to lanes 0 and 1 for the store.
    const int lastLane = 2 * (count - 1) - 16 * (R - 1);
    const __m512i outIndex = _mm512_set_epi32 (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, lastLane + 1, lastLane);
    const __m512 limit = _mm512_set1_ps (troubleLimit);
    const size_t delay = (size_t) count - 1;
    __mmask16 trouble = 0;

    auto inputAt = [in, numFrames] (size_t i)
    {
        if (i >= numFrames)
            return _mm512_setzero_ps();
        double pair;
        std::memcpy (&pair, in + 2 * i, sizeof (pair));
        return _mm512_castpd_ps (_mm512_set1_pd (pair));
    };
    auto shifted = [] (__m512 self, __m512 below)
    {
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (self), _mm512_castps_si512 (below), 14));
    };
    // The last section's output goes through the gain and the clipper (lanes 0 and 1 of an
    // SSE register) and to the channels, each channel's square added to its sum; all of this
    // lies outside the recursions' chain of dependent operations.
    float* const left = out.left;
    float* const right = out.right;
    const __m128 gain = _mm_set1_ps (out.gain);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128d dryShare = _mm_set1_pd (0.4), curveShare = _mm_set1_pd (0.6);
    __m128d sums = _mm_set_pd (out.sums[1], out.sums[0]);
    auto storeOutput = [&] (size_t i)
    {
        const size_t j = i - delay;
        const __m512 moved = _mm512_permutexvar_ps (outIndex, y[R - 1]);
        __m128 v = _mm_mul_ps (_mm512_castps512_ps128 (moved), gain);
        if constexpr (clip)
        {
            // WaveShaperFunctions::AsymptoticClipper60Percent: a = x / (|x| + 1) in float,
            // then 0.4 x + 0.6 a in double.
            const __m128 a = _mm_div_ps (v, _mm_add_ps (_mm_andnot_ps (signBit, v), one));
            const __m128d blend = _mm_add_pd (_mm_mul_pd (dryShare, _mm_cvtps_pd (v)), _mm_mul_pd (curveShare, _mm_cvtps_pd (a)));
            v = _mm_cvtpd_ps (blend);
        }
        const __m128d wide = _mm_cvtps_pd (v);
        sums = _mm_add_pd (sums, _mm_mul_pd (wide, wide));
        _mm_store_ss (left + j, v);
        if constexpr (stereo)
            _mm_store_ss (right + j, _mm_movehdup_ps (v));
    };

    // Every section active.
    auto fullStep = [&] (size_t i)
    {
        const __m512 input = inputAt (i);
        __m512 x[R];
        x[0] = shifted (y[0], input);
        for (int r = 1; r < R; ++r)
            x[r] = shifted (y[r], y[r - 1]);
        trouble |= _mm512_mask_cmp_ps_mask (0x3, _mm512_abs_ps (x[0]), limit, _CMP_NLT_UQ);
        for (int r = 0; r < R; ++r)
        {
            const __m512 o = _mm512_add_ps (_mm512_mul_ps (x[r], b0[r]), v1[r]);
            v1[r] = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (x[r], b1[r]), _mm512_mul_ps (o, a1[r])), v2[r]);
            v2[r] = _mm512_sub_ps (_mm512_mul_ps (x[r], b2[r]), _mm512_mul_ps (o, a2[r]));
            trouble |= _mm512_mask_cmp_ps_mask (used[r], _mm512_abs_ps (o), limit, _CMP_NLT_UQ);
            y[r] = o;
        }
        storeOutput (i);
    };

    // Only the sections whose sample lies inside the stretch.
    auto maskedStep = [&] (size_t i)
    {
        const size_t lowest = i >= numFrames ? i - numFrames + 1 : 0;
        const size_t highest = i < delay ? i : delay;
        const uint64_t upTo = (highest + 1) * 2 >= 64 ? ~uint64_t (0) : (uint64_t (1) << ((highest + 1) * 2)) - 1u;
        const uint64_t active = upTo & ~((uint64_t (1) << (lowest * 2)) - 1u);

        const __m512 input = inputAt (i);
        __m512 x[R];
        x[0] = shifted (y[0], input);
        for (int r = 1; r < R; ++r)
            x[r] = shifted (y[r], y[r - 1]);
        trouble |= _mm512_mask_cmp_ps_mask ((__mmask16) (active & 0x3u), _mm512_abs_ps (x[0]), limit, _CMP_NLT_UQ);
        for (int r = 0; r < R; ++r)
        {
            const auto m = (__mmask16) ((active >> (16 * r)) & 0xffffu);
            const __m512 o = _mm512_add_ps (_mm512_mul_ps (x[r], b0[r]), v1[r]);
            const __m512 n1 = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (x[r], b1[r]), _mm512_mul_ps (o, a1[r])), v2[r]);
            const __m512 n2 = _mm512_sub_ps (_mm512_mul_ps (x[r], b2[r]), _mm512_mul_ps (o, a2[r]));
            v1[r] = _mm512_mask_mov_ps (v1[r], m, n1);
            v2[r] = _mm512_mask_mov_ps (v2[r], m, n2);
            trouble |= _mm512_mask_cmp_ps_mask (m, _mm512_abs_ps (o), limit, _CMP_NLT_UQ);
            y[r] = o;
        }
        if (i >= delay)
            storeOutput (i);
    };

    const size_t numSteps = numFrames + delay;
    const size_t fullEnd = numFrames;
    size_t i = 0;
    for (; i < delay && i < numSteps; ++i)
        maskedStep (i);
    for (; i < fullEnd; ++i)
        fullStep (i);
    for (; i < numSteps; ++i)
        maskedStep (i);

    for (int r = 0; r < R; ++r)
    {
        _mm512_store_ps (bank.v1 + 16 * r, v1[r]);
        _mm512_store_ps (bank.v2 + 16 * r, v2[r]);
    }
    _mm_storel_pd (out.sums, sums);
    out.left += numFrames;
    if constexpr (stereo)
    {
        _mm_storeh_pd (out.sums + 1, sums);
        out.right += numFrames;
    }
    return trouble != 0;
}

template <int R>
bool runRegisters (CascadeKernels::LaneBank& bank, const float* in, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    if (out.right != nullptr)
        return out.clip ? runRegisters<R, true, true> (bank, in, out, numFrames) : runRegisters<R, false, true> (bank, in, out, numFrames);
    return out.clip ? runRegisters<R, true, false> (bank, in, out, numFrames) : runRegisters<R, false, false> (bank, in, out, numFrames);
}

bool runCascadeAvx512 (CascadeKernels::LaneBank& bank, const float* in, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    if (bank.count <= 8)
        return runRegisters<1> (bank, in, out, numFrames);
    if (bank.count <= 16)
        return runRegisters<2> (bank, in, out, numFrames);
    return runRegisters<3> (bank, in, out, numFrames);
}
} // namespace
 #pragma GCC pop_options
#endif

namespace
{
using CascadeKernels::Level;

// Chosen when the library loads, so that the audio thread never meets a first-use guard.
std::atomic<Level> activeLevelValue { CascadeKernels::widestAvailable() };
} // namespace

namespace CascadeKernels
{
Level widestAvailable() noexcept
{
#if QUILLET_CASCADE_AVX512
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return Level::avx512;
#endif
    return Level::portable;
}

Level activeLevel() noexcept { return activeLevelValue.load (std::memory_order_relaxed); }

void use (Level level) noexcept { activeLevelValue.store (level); }

bool runsCascade() noexcept { return activeLevel() == Level::avx512; }

bool runCascade (LaneBank& bank, const float* in, Output& out, size_t numFrames) noexcept
{
#if QUILLET_CASCADE_AVX512
    if (activeLevel() == Level::avx512 && bank.count > 0 && bank.count <= maxSections)
        return runCascadeAvx512 (bank, in, out, numFrames);
#endif
    (void) bank;
    (void) in;
    (void) out;
    (void) numFrames;
    return false;
}

void interleave (const float* left, const float* right, float* frames, size_t numFrames) noexcept
{
#if QUILLET_CASCADE_AVX512
    if (activeLevel() == Level::avx512)
        return interleaveAvx512 (left, right, frames, numFrames);
#endif
    interleavePortable (left, right, frames, numFrames);
}

void finish (const float* frames, Output& out, size_t numFrames) noexcept
{
#if QUILLET_CASCADE_AVX512
    if (activeLevel() == Level::avx512)
        return finishAvx512 (frames, out, numFrames);
#endif
    finishPortable (frames, out, numFrames);
}
} // namespace CascadeKernels

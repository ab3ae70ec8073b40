/*
 * Runs the equaliser cascade's stages over interleaved stereo frames, each in a portable form and,
 * on GCC for x86-64, also in a form compiled for AVX-512. interleave() builds frames from two
 * channel blocks. runCascade() filters frames through the bank's sections in registers and
 * delivers the last section's output itself. finish() delivers a block of frames as an Output
 * describes; both deliveries apply the gain, the optional clipper and the sums of squares in the
 * same way. A process-wide atomic level, chosen at load and changeable by use(), decides which
 * form each call takes.
 */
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
 // The AVX-512 versions are built only for GCC on x86-64; elsewhere every call takes the portable
 // path.
 #define QUILLET_CASCADE_AVX512 1
 #include <immintrin.h>
#else
 #define QUILLET_CASCADE_AVX512 0
#endif

#if defined(__GNUC__)
 // Forcing the bodies inline puts a copy into each wrapper, so the copy inside an AVX-512 wrapper
 // is compiled for that wrapper's target instead of being shared with the portable one.
 #define QUILLET_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define QUILLET_ALWAYS_INLINE inline
#endif

namespace
{
QUILLET_ALWAYS_INLINE void interleaveBody (const float* __restrict left, const float* __restrict right, float* __restrict frames,
                                           size_t numFrames) noexcept
{
    // A null right copies left into both halves of every frame, so a mono source feeds both
    // channel lanes.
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
    // The sums are read into locals and written back at the end; sum1 only grows when right is
    // non-null, and the pointers advance by numFrames so that consecutive calls fill consecutive
    // stretches.
    double sum0 = out.sums[0], sum1 = out.sums[1];
    for (size_t i = 0; i < numFrames; ++i)
    {
        // Gain first, then the optional clipper, and the squares are taken of the values actually
        // stored.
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
// The same bodies as the portable wrappers, compiled under the avx512f target, so the compiler may
// use the wider registers for the same operations.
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
        // Lanes of real sections: with count 10 and R 2, register 0 gets 0xffff and register 1
        // gets lanes = 4, mask 0xf (sections 8 and 9).
        const int lanes = 2 * count - 16 * r;
        used[r] = lanes >= 16 ? (__mmask16) 0xffff : (__mmask16) ((1u << lanes) - 1u);
    }

    // The last section's two lanes, moved to lanes 0 and 1 for the store.
    const int lastLane = 2 * (count - 1) - 16 * (R - 1);
    // With count 10 and R 2, lastLane is 18 - 16 = 2, so lanes 2 and 3 of the last register
    // (section 9, both channels) move to lanes 0 and 1.
    const __m512i outIndex = _mm512_set_epi32 (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, lastLane + 1, lastLane);
    const __m512 limit = _mm512_set1_ps (troubleLimit);
    // A sample enters section 0 at step i and leaves the last section at step i + count - 1.
    const size_t delay = (size_t) count - 1;
    __mmask16 trouble = 0;

    // Broadcasts frame i's two floats as one double, so every lane pair, including lanes 14 and 15
    // that shifted() takes, holds (left, right); steps past the stretch feed zeros.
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
        // Concatenates self above below and drops 14 lanes: lanes 0 and 1 take below's lanes 14
        // and 15 (the previous register's top section, or the input), and self's lanes 0 to 13
        // move to 2 to 15.
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (self), _mm512_castps_si512 (below), 14));
    };
    // The last section's outputs gather in a register, eight frames at a time, then go
    // through the gain and the clipper together and out to the channels, each channel's
    // squares added to its sum in sample order. None of this lies on the recursions' chain of
    // dependent operations.
    float* left = out.left;
    float* right = out.right;
    const __m512 gain = _mm512_set1_ps (out.gain);
    const __m512 one = _mm512_set1_ps (1.0f);
    const __m512d dryShare = _mm512_set1_pd (0.4), curveShare = _mm512_set1_pd (0.6);
    const __m512i firstOfPairs = _mm512_set_epi32 (14, 12, 10, 8, 6, 4, 2, 0, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i secondOfPairs = _mm512_set_epi32 (15, 13, 11, 9, 7, 5, 3, 1, 15, 13, 11, 9, 7, 5, 3, 1);
    __m128d sums = _mm_set_pd (out.sums[1], out.sums[0]);
    __m512 gathered = _mm512_setzero_ps();
    int numGathered = 0;

    auto lowHalf = [] (__m512 v) { return _mm512_castps512_ps256 (v); };
    auto highHalf = [] (__m512 v) { return _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)); };
    // Squares four frames in double and adds them to the (left, right) pair one frame at a time,
    // in the order the scalar loop would.
    auto addSquares = [&sums] (__m512d frames) // four frames, in order
    {
        const __m512d squares = _mm512_mul_pd (frames, frames);
        const __m256d low = _mm512_castpd512_pd256 (squares), high = _mm512_extractf64x4_pd (squares, 1);
        sums = _mm_add_pd (sums, _mm256_castpd256_pd128 (low));
        sums = _mm_add_pd (sums, _mm256_extractf128_pd (low, 1));
        sums = _mm_add_pd (sums, _mm256_castpd256_pd128 (high));
        sums = _mm_add_pd (sums, _mm256_extractf128_pd (high, 1));
    };
    // Eight gathered frames out.
    auto flushEight = [&]
    {
        __m512 v = _mm512_mul_ps (gathered, gain);
        if constexpr (clip)
        {
            // WaveShaperFunctions::AsymptoticClipper60Percent: a = x / (|x| + 1) in float,
            // then 0.4 x + 0.6 a in double.
            const __m512 a = _mm512_div_ps (v, _mm512_add_ps (_mm512_abs_ps (v), one));
            auto blend = [&] (__m256 x, __m256 c)
            {
                return _mm512_cvtpd_ps (_mm512_add_pd (_mm512_mul_pd (dryShare, _mm512_cvtps_pd (x)), _mm512_mul_pd (curveShare, _mm512_cvtps_pd (c))));
            };
            const __m256 low = blend (lowHalf (v), lowHalf (a));
            const __m256 high = blend (highHalf (v), highHalf (a));
            v = _mm512_castpd_ps (_mm512_insertf64x4 (_mm512_castps_pd (_mm512_castps256_ps512 (low)), _mm256_castps_pd (high), 1));
        }
        // Even lanes hold the left samples and odd lanes the right, oldest frame in lanes 0 and 1.
        _mm256_storeu_ps (left, lowHalf (_mm512_permutexvar_ps (firstOfPairs, v)));
        left += 8;
        if constexpr (stereo)
        {
            _mm256_storeu_ps (right, lowHalf (_mm512_permutexvar_ps (secondOfPairs, v)));
            right += 8;
        }
        addSquares (_mm512_cvtps_pd (lowHalf (v)));
        addSquares (_mm512_cvtps_pd (highHalf (v)));
        numGathered = 0;
    };
    auto storeOutput = [&] (size_t)
    {
        const __m512 moved = _mm512_permutexvar_ps (outIndex, y[R - 1]);
        // Drops the oldest two lanes and puts the new frame in lanes 14 and 15, so after eight
        // calls gathered holds eight frames, oldest first.
        gathered = _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (moved), _mm512_castps_si512 (gathered), 2));
        if (++numGathered == 8)
            flushEight();
    };

    // Every section active.
    auto fullStep = [&] (size_t i)
    {
        const __m512 input = inputAt (i);
        __m512 x[R];
        x[0] = shifted (y[0], input);
        for (int r = 1; r < R; ++r)
            x[r] = shifted (y[r], y[r - 1]);
        // Only lanes 0 and 1 carry the input; _CMP_NLT_UQ is true for NaN as well as for
        // magnitudes at or above the limit.
        trouble |= _mm512_mask_cmp_ps_mask (0x3, _mm512_abs_ps (x[0]), limit, _CMP_NLT_UQ);
        for (int r = 0; r < R; ++r)
        {
            // Transposed direct form II: the output from the first memory, then both memories from
            // the same input and output, in the framework's order.
            const __m512 o = _mm512_add_ps (_mm512_mul_ps (x[r], b0[r]), v1[r]);
            v1[r] = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (x[r], b1[r]), _mm512_mul_ps (o, a1[r])), v2[r]);
            v2[r] = _mm512_sub_ps (_mm512_mul_ps (x[r], b2[r]), _mm512_mul_ps (o, a2[r]));
            // The used mask keeps the unused lanes of the last register out of the check.
            trouble |= _mm512_mask_cmp_ps_mask (used[r], _mm512_abs_ps (o), limit, _CMP_NLT_UQ);
            y[r] = o;
        }
        storeOutput (i);
    };

    // Only the sections whose sample lies inside the stretch.
    auto maskedStep = [&] (size_t i)
    {
        // Section s handles sample i - s, which lies in the stretch when i - numFrames < s <= i;
        // with count 3 and numFrames 2, steps 0 to 3 activate sections {0}, {0,1}, {1,2} and {2}.
        const size_t lowest = i >= numFrames ? i - numFrames + 1 : 0;
        const size_t highest = i < delay ? i : delay;
        // All ones when the shift would reach 64 bits, where a shift of that width is undefined.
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
            // Inactive lanes keep their memories, so those sections resume at the next call where
            // they stopped; their outputs only reach sections that are inactive too, or are
            // dropped.
            v1[r] = _mm512_mask_mov_ps (v1[r], m, n1);
            v2[r] = _mm512_mask_mov_ps (v2[r], m, n2);
            trouble |= _mm512_mask_cmp_ps_mask (m, _mm512_abs_ps (o), limit, _CMP_NLT_UQ);
            y[r] = o;
        }
        // Before step delay the last section holds no sample of this stretch.
        if (i >= delay)
            storeOutput (i);
    };

    // Masked steps while the sections fill, full steps while every section's sample lies in the
    // stretch, masked steps while they drain; when numFrames is below delay the middle loop does
    // not run.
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
    // The last frames, fewer than eight, one by one.
    alignas (64) float rest[16];
    _mm512_store_ps (rest, gathered);
    // tail carries the pointers as advanced by flushEight and the running sums; out's own pointers
    // then advance by the whole numFrames, and sums[1] and right change only in stereo.
    CascadeKernels::Output tail = out;
    tail.left = left;
    tail.right = stereo ? right : nullptr;
    _mm_storel_pd (tail.sums, sums);
    _mm_storeh_pd (tail.sums + 1, sums);
    finishBody (rest + 16 - 2 * numGathered, tail, (size_t) numGathered);

    out.sums[0] = tail.sums[0];
    out.left += numFrames;
    if constexpr (stereo)
    {
        out.sums[1] = tail.sums[1];
        out.right += numFrames;
    }
    return trouble != 0;
}

template <int R>
bool runRegisters (CascadeKernels::LaneBank& bank, const float* in, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    // Four instantiations take the clip and channel tests out of the per-step code.
    if (out.right != nullptr)
        return out.clip ? runRegisters<R, true, true> (bank, in, out, numFrames) : runRegisters<R, false, true> (bank, in, out, numFrames);
    return out.clip ? runRegisters<R, true, false> (bank, in, out, numFrames) : runRegisters<R, false, false> (bank, in, out, numFrames);
}

bool runCascadeAvx512 (CascadeKernels::LaneBank& bank, const float* in, CascadeKernels::Output& out, size_t numFrames) noexcept
{
    // One, two or three registers, holding up to 8, 16 or 24 sections.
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
    // Called from a static initialiser, which may run before the compiler's own processor
    // detection, so detection is started here first.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return Level::avx512;
#endif
    return Level::portable;
}

// Read on every call, so a use() takes effect at the next kernel call.
Level activeLevel() noexcept { return activeLevelValue.load (std::memory_order_relaxed); }

void use (Level level) noexcept { activeLevelValue.store (level); }

bool runsCascade() noexcept { return activeLevel() == Level::avx512; }

bool runCascade (LaneBank& bank, const float* in, Output& out, size_t numFrames) noexcept
{
#if QUILLET_CASCADE_AVX512
    // Otherwise false is returned with bank and out untouched, so false alone does not show that
    // the stretch ran; runsCascade() tells the two apart.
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

/*
 * Carries out the reverberator bank's four stage kernels over runs of interleaved four-lane
 * frames. Each kernel's arithmetic is written once as an always-inlined body. A macro wraps the
 * bodies in functions compiled with no target attribute, with AVX2 and with AVX-512 F, and gathers
 * each group of four into a KernelSet table. At load time the widest level the processor reports
 * is chosen and its table is stored in an atomic pointer. Each public function loads that pointer
 * and calls through it, and use() swaps the table so that tests can run the same input through
 * every level.
 */
#include "dsp/ReverbBankKernels.h"

#include <atomic>

// Every version of a kernel must round exactly alike: no contraction of a multiply and an add
// into one fused operation, which some versions could do and others not.
#if defined(__clang__)
 #pragma clang fp contract(off)
#elif defined(__GNUC__)
 #pragma GCC optimize("fp-contract=off")
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 // The target attributes and __builtin_cpu_supports used for the variants are GCC and Clang
 // features on x86; elsewhere only the portable set is built.
 #define QUILLET_REVERB_VARIANTS 1
#else
 #define QUILLET_REVERB_VARIANTS 0
#endif

#if defined(__GNUC__)
 // Forced inlining puts each body inside its target-attributed wrapper, so it is compiled again
 // with that wrapper's instruction set instead of being called as one portable copy.
 #define QUILLET_ALWAYS_INLINE inline __attribute__ ((always_inline))
 // Restrict lets the vectoriser drop its overlap checks, so the pointers passed to one kernel call
 // must point at storage that no other argument of that call touches.
 #define QUILLET_RESTRICT __restrict
#else
 #define QUILLET_ALWAYS_INLINE inline
 #define QUILLET_RESTRICT
#endif

namespace
{
// Each lane has its own weight, so the loop steps a frame at a time and unrolls the four lanes.
// in[q + 4] is the same lane one frame on, so in must hold frames + 1 frames.
QUILLET_ALWAYS_INLINE void weightedTapBody (const float* QUILLET_RESTRICT in, float keep, float frac, const float* QUILLET_RESTRICT weights,
                                            float* QUILLET_RESTRICT sum, int frames, bool first) noexcept
{
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
    const int count = 4 * frames;
    if (first)
    {
        for (int q = 0; q < count; q += 4)
        {
            // Adding to 0.0f rather than storing the product alone gives exactly what accumulating
            // onto a zeroed sum would give: a product of -0 becomes +0 in both cases.
            sum[q] = 0.0f + (keep * in[q] + frac * in[q + 4]) * w0;
            sum[q + 1] = 0.0f + (keep * in[q + 1] + frac * in[q + 5]) * w1;
            sum[q + 2] = 0.0f + (keep * in[q + 2] + frac * in[q + 6]) * w2;
            sum[q + 3] = 0.0f + (keep * in[q + 3] + frac * in[q + 7]) * w3;
        }
        return;
    }
    for (int q = 0; q < count; q += 4)
    {
        sum[q] = sum[q] + (keep * in[q] + frac * in[q + 4]) * w0;
        sum[q + 1] = sum[q + 1] + (keep * in[q + 1] + frac * in[q + 5]) * w1;
        sum[q + 2] = sum[q + 2] + (keep * in[q + 2] + frac * in[q + 6]) * w2;
        sum[q + 3] = sum[q + 3] + (keep * in[q + 3] + frac * in[q + 7]) * w3;
    }
}

// gain and xScale are the same for every lane, so this loop runs over single floats rather than
// frames.
QUILLET_ALWAYS_INLINE void allPassBody (const float* QUILLET_RESTRICT in, float keep, float frac, float gain, const float* QUILLET_RESTRICT x,
                                        float xScale, float* QUILLET_RESTRICT out, bool accumulate, float* QUILLET_RESTRICT toLine, int frames) noexcept
{
    const int count = 4 * frames;
    if (accumulate)
    {
        for (int q = 0; q < count; ++q)
        {
            const float d = keep * in[q] + frac * in[q + 4];
            const float v = gain * d + xScale * x[q];
            out[q] = out[q] + (d - gain * v);
            toLine[q] = 0.23f * v;
        }
        return;
    }
    for (int q = 0; q < count; ++q)
    {
        const float d = keep * in[q] + frac * in[q + 4];
        const float v = gain * d + xScale * x[q];
        out[q] = d - gain * v;
        toLine[q] = 0.23f * v;
    }
}

// Each lane's fed value is its gain times the read, then times a, in that grouping. Regrouping
// would change the rounding and break the bit-for-bit match between lanes. sum gathers the
// unweighted reads.
QUILLET_ALWAYS_INLINE void combFeedBody (const float* QUILLET_RESTRICT in, float keep, float frac, const float* QUILLET_RESTRICT gains, float a,
                                         float* QUILLET_RESTRICT fed, float* QUILLET_RESTRICT sum, int frames) noexcept
{
    const float g0 = gains[0], g1 = gains[1], g2 = gains[2], g3 = gains[3];
    const int count = 4 * frames;
    for (int q = 0; q < count; q += 4)
    {
        const float d0 = keep * in[q] + frac * in[q + 4];
        const float d1 = keep * in[q + 1] + frac * in[q + 5];
        const float d2 = keep * in[q + 2] + frac * in[q + 6];
        const float d3 = keep * in[q + 3] + frac * in[q + 7];
        fed[q] = g0 * d0 * a;
        fed[q + 1] = g1 * d1 * a;
        fed[q + 2] = g2 * d2 * a;
        fed[q + 3] = g3 * d3 * a;
        sum[q] = sum[q] + d0;
        sum[q + 1] = sum[q + 1] + d1;
        sum[q + 2] = sum[q + 2] + d2;
        sum[q + 3] = sum[q + 3] + d3;
    }
}

// For each float this writes 0.8 times c plus the interpolated read; w is copied unchanged into
// the line's write area.
QUILLET_ALWAYS_INLINE void lateOutBody (const float* QUILLET_RESTRICT in, float keep, float frac, const float* QUILLET_RESTRICT c,
                                        const float* QUILLET_RESTRICT w, float* QUILLET_RESTRICT y, float* QUILLET_RESTRICT toLine, int frames) noexcept
{
    const int count = 4 * frames;
    for (int q = 0; q < count; ++q)
    {
        y[q] = 0.8f * c[q] + (keep * in[q] + frac * in[q + 4]);
        toLine[q] = w[q];
    }
}

// There is one function pointer per kernel and one constant table per instruction set, so
// switching levels takes a single pointer store.
struct KernelSet
{
    void (*weightedTap) (const float*, float, float, const float*, float*, int, bool) noexcept;
    void (*allPass) (const float*, float, float, float, const float*, float, float*, bool, float*, int) noexcept;
    void (*combFeed) (const float*, float, float, const float*, float, float*, float*, int) noexcept;
    void (*lateOut) (const float*, float, float, const float*, const float*, float*, float*, int) noexcept;
};

// Expands to the four wrappers, each carrying the given attributes, and a table named after the
// set, for example avx2Set.
#define QUILLET_REVERB_KERNEL_SET(name, attributes)                                                                                           \
    attributes void name##WeightedTap (const float* in, float keep, float frac, const float* weights, float* sum, int frames, bool first) noexcept \
    {                                                                                                                                         \
        weightedTapBody (in, keep, frac, weights, sum, frames, first);                                                                        \
    }                                                                                                                                         \
    attributes void name##AllPass (const float* in, float keep, float frac, float gain, const float* x, float xScale, float* out, bool accumulate, \
                                   float* toLine, int frames) noexcept                                                                       \
    {                                                                                                                                         \
        allPassBody (in, keep, frac, gain, x, xScale, out, accumulate, toLine, frames);                                                       \
    }                                                                                                                                         \
    attributes void name##CombFeed (const float* in, float keep, float frac, const float* gains, float a, float* fed, float* sum, int frames) noexcept \
    {                                                                                                                                         \
        combFeedBody (in, keep, frac, gains, a, fed, sum, frames);                                                                            \
    }                                                                                                                                         \
    attributes void name##LateOut (const float* in, float keep, float frac, const float* c, const float* w, float* y, float* toLine, int frames) noexcept \
    {                                                                                                                                         \
        lateOutBody (in, keep, frac, c, w, y, toLine, frames);                                                                                \
    }                                                                                                                                         \
    const KernelSet name##Set { name##WeightedTap, name##AllPass, name##CombFeed, name##LateOut };

// The baseline set is compiled with no extra attributes.
QUILLET_REVERB_KERNEL_SET (portable, )
#if QUILLET_REVERB_VARIANTS
QUILLET_REVERB_KERNEL_SET (avx2, __attribute__ ((target ("avx2"))))
QUILLET_REVERB_KERNEL_SET (avx512, __attribute__ ((target ("avx512f"))))
#endif

const KernelSet& setFor (ReverbBankKernels::Level level) noexcept
{
#if QUILLET_REVERB_VARIANTS
    // Without variants every level maps to portable; the (void) cast keeps the otherwise unused
    // parameter from raising a warning.
    if (level == ReverbBankKernels::Level::avx512)
        return avx512Set;
    if (level == ReverbBankKernels::Level::avx2)
        return avx2Set;
#endif
    (void) level;
    return portableSet;
}

// Chosen when the library loads, so that the audio thread never meets a first-use guard.
std::atomic<ReverbBankKernels::Level> activeLevelValue { ReverbBankKernels::widestAvailable() };
// This is defined after activeLevelValue in the same file, so that value is already initialised
// when the table is picked from it.
std::atomic<const KernelSet*> activeSet { &setFor (activeLevelValue.load()) };

// A relaxed load is enough here because the pointer only moves between the constant tables above.
inline const KernelSet& kernels() noexcept { return *activeSet.load (std::memory_order_relaxed); }
} // namespace

namespace ReverbBankKernels
{
Level widestAvailable() noexcept
{
#if QUILLET_REVERB_VARIANTS
    // This runs during static initialisation, so the feature bits are filled in explicitly before
    // they are queried.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return Level::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Level::avx2;
#endif
    return Level::portable;
}

Level activeLevel() noexcept { return activeLevelValue.load (std::memory_order_relaxed); }

void use (Level level) noexcept
{
    // The level is stored first, then the table; kernel calls made after both stores go through
    // the new table.
    activeLevelValue.store (level);
    activeSet.store (&setFor (level));
}

// Each public call makes one indirect call for a whole run of frames, so dispatch adds nothing per
// frame.
void weightedTap (const float* in, float keep, float frac, const float* weights, float* sum, int frames, bool first) noexcept
{
    kernels().weightedTap (in, keep, frac, weights, sum, frames, first);
}

void allPass (const float* in, float keep, float frac, float gain, const float* x, float xScale, float* out, bool accumulate, float* toLine,
              int frames) noexcept
{
    kernels().allPass (in, keep, frac, gain, x, xScale, out, accumulate, toLine, frames);
}

void combFeed (const float* in, float keep, float frac, const float* gains, float a, float* fed, float* sum, int frames) noexcept
{
    kernels().combFeed (in, keep, frac, gains, a, fed, sum, frames);
}

void lateOut (const float* in, float keep, float frac, const float* c, const float* w, float* y, float* toLine, int frames) noexcept
{
    kernels().lateOut (in, keep, frac, c, w, y, toLine, frames);
}
} // namespace ReverbBankKernels

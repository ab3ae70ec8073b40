#include "dsp/SaturatorKernels.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/ReciprocalPower.h"
#include "dsp/SaturationCurve.h"

// Every version of a kernel must round exactly alike: no contraction of a multiply and an add
// into one fused operation, which some versions could do and others not.
#if defined(__clang__)
 #pragma clang fp contract(off)
#elif defined(__GNUC__)
 #pragma GCC optimize("fp-contract=off")
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define QUILLET_KERNEL_VARIANTS 1
#else
 #define QUILLET_KERNEL_VARIANTS 0
#endif

#if defined(__GNUC__)
 // The bodies are compiled again inside each instruction set's functions.
 #define QUILLET_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define QUILLET_ALWAYS_INLINE inline
#endif

namespace
{
inline float bitsToFloat (uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

inline uint32_t floatToBits (float f) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}

/** a where the condition holds, else b, without a branch. */
inline float pick (bool condition, float a, float b) noexcept
{
    const uint32_t mask = 0u - (uint32_t) condition;
    return bitsToFloat ((floatToBits (a) & mask) | (floatToBits (b) & ~mask));
}

/** e^x without a library call or a branch, so that a loop over it vectorises. Worked out in
    double precision and rounded once to float, so that the result is the correctly rounded
    value but in rare near-ties, as the library's single-precision exponential gives it:
    x = n ln 2 + r with n whole and |r| <= ln 2 / 2, e^r from its Taylor polynomial to the 8th
    power (truncation below 3e-10 relative, a few thousandths of a unit in the last place of the
    float result, so that about one value in four thousand rounds the other way than with more
    terms), 2^n put into the exponent field. */
QUILLET_ALWAYS_INLINE float exponentialOf (float x) noexcept
{
    constexpr float upper = 88.72f, lower = -87.33f;
    const double v = (double) pick (x > upper, upper, pick (x < lower, lower, x));

    // Round to nearest by the 1.5 * 2^52 shift (|v| / ln 2 is far below 2^51); the shifted
    // value holds n in its low bits.
    constexpr double shift = 6755399441055744.0;
    const double shifted = v * 1.4426950408889634 + shift;
    const double n = shifted - shift;
    const double r = (v - n * 0.6931471803691238) - n * 1.9082149292705877e-10;

    const double p = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0 + r * (1.0 / 5040.0 + r * (1.0 / 40320.0))))))));

    // 2^n: n + 1023 in the exponent field, in integer arithmetic the vector units have.
    uint64_t shiftedBits;
    std::memcpy (&shiftedBits, &shifted, sizeof (shiftedBits));
    const uint64_t scaleBits = (shiftedBits - 0x4338000000000000ull + 1023u) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    const float y = (float) (p * scale);
    return pick (x > upper, HUGE_VALF, pick (x < lower, 0.0f, y));
}
} // namespace

namespace
{
QUILLET_ALWAYS_INLINE void exponentialBody (const float* x, float* y, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        y[i] = exponentialOf (x[i]);
}

QUILLET_ALWAYS_INLINE void shapeBody (const float* x, float* w, int count, float drive, float k, float bend, float offset) noexcept
{
    // The operations of SaturationCurve::term in the same order. Both forms of the term end in
    // a division (the series by k, the quotient by 1 - e^(-k d)); the numerator and the divisor
    // of the form that applies are picked first, so one division serves both.
    for (int i = 0; i < count; ++i)
    {
        const float d = x[i] * drive - bend;
        const float xk = k * d;
        const float x2 = xk * xk;
        const float even = x2 * (1.0f / 12.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 30240.0f - x2 * (1.0f / 1209600.0f))));
        const bool nearBend = std::abs (xk) < SaturationCurve::seriesLimit;
        const float numerator = pick (nearBend, 1.0f + 0.5f * xk + even, d);
        const float divisor = pick (nearBend, k, 1.0f - exponentialOf (-xk));
        const float z = numerator / divisor - offset;
        w[i] = z / (1.0f + std::abs (z)); // soft limiter
    }
}

QUILLET_ALWAYS_INLINE void sagBody (float* w, const float* e, int count, float peakLeft, float peakRight, float amount, float* magnitudes) noexcept
{
    // Over the values in order (even ones left, odd ones right) in runs of sixteen, so that the
    // loop runs over whole vectors, with sixteen running maxima of the result's magnitude that
    // are combined at the end. The envelope is normalised by multiplying with the reciprocal
    // of the peak, a unit in the last place from the quotient at most.
    constexpr int width = 16;
    const float scaleLeft = 1.0f / peakLeft, scaleRight = 1.0f / peakRight;
    float scale[width], m[width];
    for (int k = 0; k < width; ++k)
    {
        scale[k] = k % 2 == 0 ? scaleLeft : scaleRight;
        m[k] = 0.0f;
    }
    // Rounding can leave the envelope a hair below zero at the end of a decay; such a sample is
    // silenced like an envelope of exactly zero.
    const int values = 2 * count, whole = values / width * width;
    for (int i = 0; i < whole; i += width)
        for (int k = 0; k < width; ++k)
        {
            const float r = e[i + k] * scale[k];
            const float v = pick (r > 0.0f, w[i + k] * reciprocalPower (r, amount), 0.0f);
            w[i + k] = v;
            const float a = std::abs (v);
            m[k] = a > m[k] ? a : m[k];
        }
    for (int i = whole; i < values; ++i)
    {
        const float r = e[i] * scale[i % 2];
        const float v = pick (r > 0.0f, w[i] * reciprocalPower (r, amount), 0.0f);
        w[i] = v;
        const float a = std::abs (v);
        m[i % 2] = a > m[i % 2] ? a : m[i % 2];
    }
    for (int k = 0; k < width; ++k)
        magnitudes[k % 2] = m[k] > magnitudes[k % 2] ? m[k] : magnitudes[k % 2];
}

QUILLET_ALWAYS_INLINE void peakMagnitudesBody (const float* w, int count, float& left, float& right) noexcept
{
    // Sixteen running maxima over the values in order (even ones left, odd ones right), so that
    // the loop runs over whole vectors; then the even and the odd ones are combined.
    constexpr int width = 16;
    float m[width] = {};
    const int values = 2 * count, whole = values / width * width;
    for (int i = 0; i < whole; i += width)
        for (int k = 0; k < width; ++k)
        {
            const float a = std::abs (w[i + k]);
            m[k] = a > m[k] ? a : m[k];
        }
    for (int i = whole; i < values; ++i)
    {
        const float a = std::abs (w[i]);
        m[i % 2] = a > m[i % 2] ? a : m[i % 2];
    }
    float l = 0.0f, r = 0.0f;
    for (int k = 0; k < width; k += 2)
    {
        l = m[k] > l ? m[k] : l;
        r = m[k + 1] > r ? m[k + 1] : r;
    }
    left = l;
    right = r;
}

QUILLET_ALWAYS_INLINE void mixBody (float* u, const float* w, int count, float rescaleLeft, float rescaleRight, float compensation, float dryGain,
                                 float wetGain, bool onlyLeft) noexcept
{
    if (onlyLeft)
    {
        for (int j = 0; j < count; ++j)
            u[2 * j] = u[2 * j] * dryGain + ((w[2 * j] * rescaleLeft) / compensation) * wetGain;
        return;
    }
    for (int j = 0; j < count; ++j)
    {
        u[2 * j] = u[2 * j] * dryGain + ((w[2 * j] * rescaleLeft) / compensation) * wetGain;
        u[2 * j + 1] = u[2 * j + 1] * dryGain + ((w[2 * j + 1] * rescaleRight) / compensation) * wetGain;
    }
}
} // namespace

namespace
{
struct KernelSet
{
    void (*exponential) (const float*, float*, int) noexcept;
    void (*shape) (const float*, float*, int, float, float, float, float) noexcept;
    void (*sag) (float*, const float*, int, float, float, float, float*) noexcept;
    void (*peakMagnitudes) (const float*, int, float&, float&) noexcept;
    void (*mix) (float*, const float*, int, float, float, float, float, float, bool) noexcept;
};

// One set of kernels per instruction set: the same bodies, compiled for wider vectors.
#define QUILLET_KERNEL_SET(name, attributes)                                                                                                      \
    attributes void name##Exponential (const float* x, float* y, int count) noexcept { exponentialBody (x, y, count); }                          \
    attributes void name##Shape (const float* x, float* w, int count, float drive, float k, float bend, float offset) noexcept                  \
    {                                                                                                                                             \
        shapeBody (x, w, count, drive, k, bend, offset);                                                                                          \
    }                                                                                                                                             \
    attributes void name##Sag (float* w, const float* e, int count, float pl, float pr, float amount, float* m) noexcept { sagBody (w, e, count, pl, pr, amount, m); } \
    attributes void name##PeakMagnitudes (const float* w, int count, float& l, float& r) noexcept { peakMagnitudesBody (w, count, l, r); }      \
    attributes void name##Mix (float* u, const float* w, int count, float rl, float rr, float c, float dg, float wg, bool onlyLeft) noexcept    \
    {                                                                                                                                             \
        mixBody (u, w, count, rl, rr, c, dg, wg, onlyLeft);                                                                                       \
    }                                                                                                                                             \
    const KernelSet name##Set { name##Exponential, name##Shape, name##Sag, name##PeakMagnitudes, name##Mix };

QUILLET_KERNEL_SET (portable, )
#if QUILLET_KERNEL_VARIANTS
QUILLET_KERNEL_SET (avx2, __attribute__ ((target ("avx2"))))
QUILLET_KERNEL_SET (avx512, __attribute__ ((target ("avx512f"))))
#endif

const KernelSet& setFor (SaturatorKernels::Level level) noexcept
{
#if QUILLET_KERNEL_VARIANTS
    if (level == SaturatorKernels::Level::avx512)
        return avx512Set;
    if (level == SaturatorKernels::Level::avx2)
        return avx2Set;
#endif
    (void) level;
    return portableSet;
}

// Chosen when the library loads, so that the audio thread never meets a first-use guard.
std::atomic<SaturatorKernels::Level> activeLevelValue { SaturatorKernels::widestAvailable() };
std::atomic<const KernelSet*> activeSet { &setFor (activeLevelValue.load()) };

inline const KernelSet& kernels() noexcept { return *activeSet.load (std::memory_order_relaxed); }
} // namespace

namespace SaturatorKernels
{
Level widestAvailable() noexcept
{
#if QUILLET_KERNEL_VARIANTS
    __builtin_cpu_init();
    // The oversampler's AVX-512 loops also use the 32 registers of the 128-bit forms (VL).
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
        return Level::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Level::avx2;
#endif
    return Level::portable;
}

Level activeLevel() noexcept { return activeLevelValue.load (std::memory_order_relaxed); }

void use (Level level) noexcept
{
    activeLevelValue.store (level);
    activeSet.store (&setFor (level));
}

void exponential (const float* x, float* y, int count) noexcept { kernels().exponential (x, y, count); }

void shape (const float* x, float* w, int count, float drive, float k, float bend, float offset) noexcept
{
    kernels().shape (x, w, count, drive, k, bend, offset);
}

void sag (float* w, const float* e, int count, float peakLeft, float peakRight, float amount, float* magnitudes) noexcept
{
    kernels().sag (w, e, count, peakLeft, peakRight, amount, magnitudes);
}

void peakMagnitudes (const float* w, int count, float& left, float& right) noexcept { kernels().peakMagnitudes (w, count, left, right); }

void mix (float* u, const float* w, int count, float rescaleLeft, float rescaleRight, float compensation, float dryGain, float wetGain, bool onlyLeft) noexcept
{
    kernels().mix (u, w, count, rescaleLeft, rescaleRight, compensation, dryGain, wetGain, onlyLeft);
}
} // namespace SaturatorKernels

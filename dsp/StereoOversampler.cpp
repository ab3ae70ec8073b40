#include "dsp/StereoOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

#include "dsp/SaturatorKernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define QUILLET_OVERSAMPLER_VARIANTS 1
#else
 #define QUILLET_OVERSAMPLER_VARIANTS 0
#endif

#if defined(__GNUC__)
 #define QUILLET_OVERSAMPLER_INLINE inline __attribute__ ((always_inline))
#else
 #define QUILLET_OVERSAMPLER_INLINE inline
#endif

namespace
{
/** Memories of at most this magnitude are set to 0 after each stage of each block. */
constexpr float snapLimit = 1.0e-8f;
} // namespace

StereoOversampler::StereoOversampler()
{
    // The framework's settings for maximum quality: the first stage's transition is half as
    // wide, and each later stage asks for 10 dB less stop-band attenuation.
    for (int n = 0; n < numStages; ++n)
    {
        const float widthScale = n == 0 ? 0.5f : 1.0f;
        stages[(size_t) n].up.design (0.10f * widthScale, -90.0f + 10.0f * (float) n);
        stages[(size_t) n].down.design (0.12f * widthScale, -75.0f + 10.0f * (float) n);
    }
    allStagesAtOnce = hasDesignedLayout();
}

void StereoOversampler::Cascade::design (float transitionWidth, float stopbandDb)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);

    // The coefficients in the framework's order: the first branch's all-passes, then the second
    // branch's after its leading one-sample delay; the first (longer) half of the list makes
    // up the first branch.
    std::vector<float> coefficients;
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    const int total = (int) coefficients.size();
    const int second = total / 2;
    const int first = total - second;
    jassert (first <= maxSections);
    numSections = first;
    lastInFirstBranchOnly = first > second;
    for (int s = 0; s < first; ++s)
    {
        const float a = coefficients[(size_t) s];
        const float b = s < second ? coefficients[(size_t) (first + s)] : 0.0f;
        alpha[(size_t) s] = Float4::set (a, a, b, b);
    }
    memory.fill (Float4::zero());
}

void StereoOversampler::Cascade::snapMemoriesToZero() noexcept
{
    for (int s = 0; s < numSections; ++s)
        memory[(size_t) s] = memory[(size_t) s].snappedToZero (snapLimit);
}

namespace
{
/** Runs count samples through a cascade of N sections whose memories stay in registers:
    load (i) gives sample i's lanes, store (i, y) takes the result. With partial, the last
    section runs in the first branch (lanes 0 and 1) only. The framework's first-order all-pass
    section: y = a x + m, m = x - a y. */
template <int N, bool partial, typename Load, typename Store>
void runSections (Float4* alpha, Float4* memory, int count, Load&& load, Store&& store) noexcept
{
    Float4 a[(size_t) N], m[(size_t) N];
    for (int s = 0; s < N; ++s)
    {
        a[s] = alpha[s];
        m[s] = memory[s];
    }
    const Float4 firstBranch = Float4::mask (true, true, false, false);
    for (int i = 0; i < count; ++i)
    {
        Float4 x = load (i);
        for (int s = 0; s < N; ++s)
        {
            const Float4 y = a[s] * x + m[s];
            const Float4 next = x - a[s] * y;
            if (partial && s == N - 1)
            {
                m[s] = Float4::select (firstBranch, next, m[s]);
                x = Float4::select (firstBranch, y, x);
            }
            else
            {
                m[s] = next;
                x = y;
            }
        }
        store (i, x);
    }
    for (int s = 0; s < N; ++s)
        memory[s] = m[s];
}

template <bool partial, typename Load, typename Store>
void runSections (int numSections, Float4* alpha, Float4* memory, int count, Load&& load, Store&& store) noexcept
{
    switch (numSections)
    {
        case 1: return runSections<1, partial> (alpha, memory, count, load, store);
        case 2: return runSections<2, partial> (alpha, memory, count, load, store);
        case 3: return runSections<3, partial> (alpha, memory, count, load, store);
        case 4: return runSections<4, partial> (alpha, memory, count, load, store);
        case 5: return runSections<5, partial> (alpha, memory, count, load, store);
        case 6: return runSections<6, partial> (alpha, memory, count, load, store);
        case 7: return runSections<7, partial> (alpha, memory, count, load, store);
        case 8: return runSections<8, partial> (alpha, memory, count, load, store);
        default: break;
    }
}
} // namespace

namespace
{
/** A cascade's coefficients and memories as locals, for loops that keep them in registers. */
template <int N, bool partial>
struct Sections
{
    Float4 a[(size_t) N], m[(size_t) N];

    template <typename Cascade>
    explicit Sections (const Cascade& c) noexcept
    {
        for (int s = 0; s < N; ++s)
        {
            a[s] = c.alpha[(size_t) s];
            m[s] = c.memory[(size_t) s];
        }
    }

    template <typename Cascade>
    void storeInto (Cascade& c) const noexcept
    {
        for (int s = 0; s < N; ++s)
            c.memory[(size_t) s] = m[s];
    }

    QUILLET_OVERSAMPLER_INLINE Float4 run (Float4 x) noexcept
    {
        for (int s = 0; s < N; ++s)
        {
            const Float4 y = a[s] * x + m[s];
            const Float4 next = x - a[s] * y;
            if (partial && s == N - 1)
            {
                const Float4 firstBranch = Float4::mask (true, true, false, false);
                m[s] = Float4::select (firstBranch, next, m[s]);
                x = Float4::select (firstBranch, y, x);
            }
            else
            {
                m[s] = next;
                x = y;
            }
        }
        return x;
    }
};
} // namespace

template <typename Load, typename Store>
void StereoOversampler::Cascade::run (int count, Load&& load, Store&& store) noexcept
{
    if (lastInFirstBranchOnly)
        runSections<true> (numSections, alpha.data(), memory.data(), count, load, store);
    else
        runSections<false> (numSections, alpha.data(), memory.data(), count, load, store);
    snapMemoriesToZero();
}

void StereoOversampler::prepare (int maximumBlockSize)
{
    maximumBlock = std::max (1, maximumBlockSize);
    for (int n = 0; n < numStages; ++n)
        buffers[(size_t) n].assign ((size_t) (2 * (2 << n) * maximumBlock), 0.0f);
    reset();
}

void StereoOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.up.memory.fill (Float4::zero());
        stage.down.memory.fill (Float4::zero());
        stage.delay = Float4::zero();
    }
    for (auto& b : buffers)
        std::fill (b.begin(), b.end(), 0.0f);
}

namespace
{
// The loops that run all three stages at once, compiled once per instruction set: the same
// operations, but with the wider sets' encodings and registers (no copies before each
// operation, twice the registers with AVX-512, so that no memory has to leave them).
template <typename Stages>
QUILLET_OVERSAMPLER_INLINE void fusedUpBody (Stages& stages, float* out, const float* left, const float* right, int n) noexcept
{
    // All three stages per host sample, so that their recursions overlap: each host sample
    // gives two pairs at twice the rate, each of those two at four times, and each of those
    // two at eight times the rate. (The down-sampler never reads the first two stages'
    // output, so only the last stage's is kept.)
    Sections<4, true> s0 (stages[0].up);
    Sections<3, true> s1 (stages[1].up);
    Sections<2, false> s2 (stages[2].up);
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i], r = right != nullptr ? right[i] : 0.0f;
        const Float4 y0 = s0.run (Float4::set (l, r, l, r));
        const Float4 y1a = s1.run (y0.lowPairTwice());
        const Float4 y1b = s1.run (y0.highPairDown());
        s2.run (y1a.lowPairTwice()).store (out + 16 * i);
        s2.run (y1a.highPairDown()).store (out + 16 * i + 4);
        s2.run (y1b.lowPairTwice()).store (out + 16 * i + 8);
        s2.run (y1b.highPairDown()).store (out + 16 * i + 12);
    }
    s0.storeInto (stages[0].up);
    s1.storeInto (stages[1].up);
    s2.storeInto (stages[2].up);
}

template <typename Stages>
QUILLET_OVERSAMPLER_INLINE void fusedDownBody (Stages& stages, const float* in, float* left, float* right, int n) noexcept
{
    // All three stages per host sample: four pairs at four times the rate from the eight at
    // eight times, two at twice the rate from those, one host pair from those two.
    const Float4 half = Float4::set (0.5f, 0.5f, 0.5f, 0.5f);
    Sections<3, false> s0 (stages[0].down);
    Sections<2, false> s1 (stages[1].down);
    Sections<2, true> s2 (stages[2].down);
    Float4 delay0 = stages[0].delay, delay1 = stages[1].delay, delay2 = stages[2].delay;
    for (int i = 0; i < n; ++i)
    {
        Float4 quad[4];
        for (int q = 0; q < 4; ++q)
        {
            const Float4 y = s2.run (Float4::load (in + 16 * i + 4 * q));
            quad[q] = (delay2 + y) * half;
            delay2 = y.highPairDown();
        }
        Float4 twice[2];
        for (int p = 0; p < 2; ++p)
        {
            const Float4 y = s1.run (Float4::lowPairs (quad[2 * p], quad[2 * p + 1]));
            twice[p] = (delay1 + y) * half;
            delay1 = y.highPairDown();
        }
        const Float4 y = s0.run (Float4::lowPairs (twice[0], twice[1]));
        const Float4 result = (delay0 + y) * half;
        delay0 = y.highPairDown();
        left[i] = result.lane (0);
        if (right != nullptr)
            right[i] = result.lane (1);
    }
    s0.storeInto (stages[0].down);
    s1.storeInto (stages[1].down);
    s2.storeInto (stages[2].down);
    stages[0].delay = delay0;
    stages[1].delay = delay1;
    stages[2].delay = delay2;
}

template <typename Stages>
void fusedUpPortable (Stages& stages, float* out, const float* left, const float* right, int n) noexcept { fusedUpBody (stages, out, left, right, n); }
template <typename Stages>
void fusedDownPortable (Stages& stages, const float* in, float* left, float* right, int n) noexcept { fusedDownBody (stages, in, left, right, n); }
#if QUILLET_OVERSAMPLER_VARIANTS
template <typename Stages>
__attribute__ ((target ("avx2"))) void fusedUpAvx2 (Stages& stages, float* out, const float* left, const float* right, int n) noexcept { fusedUpBody (stages, out, left, right, n); }
template <typename Stages>
__attribute__ ((target ("avx2"))) void fusedDownAvx2 (Stages& stages, const float* in, float* left, float* right, int n) noexcept { fusedDownBody (stages, in, left, right, n); }
template <typename Stages>
__attribute__ ((target ("avx512f,avx512vl"))) void fusedUpAvx512 (Stages& stages, float* out, const float* left, const float* right, int n) noexcept { fusedUpBody (stages, out, left, right, n); }
template <typename Stages>
__attribute__ ((target ("avx512f,avx512vl"))) void fusedDownAvx512 (Stages& stages, const float* in, float* left, float* right, int n) noexcept { fusedDownBody (stages, in, left, right, n); }
#endif
} // namespace

void StereoOversampler::runFusedUp (std::array<Stage, numStages>& s, float* out, const float* left, const float* right, int n) noexcept
{
#if QUILLET_OVERSAMPLER_VARIANTS
    switch (SaturatorKernels::activeLevel())
    {
        case SaturatorKernels::Level::avx512: fusedUpAvx512 (s, out, left, right, n); break;
        case SaturatorKernels::Level::avx2: fusedUpAvx2 (s, out, left, right, n); break;
        case SaturatorKernels::Level::portable: fusedUpPortable (s, out, left, right, n); break;
    }
#else
    fusedUpPortable (s, out, left, right, n);
#endif
    for (auto& stage : s)
        stage.up.snapMemoriesToZero();
}

void StereoOversampler::runFusedDown (std::array<Stage, numStages>& s, const float* in, float* left, float* right, int n) noexcept
{
#if QUILLET_OVERSAMPLER_VARIANTS
    switch (SaturatorKernels::activeLevel())
    {
        case SaturatorKernels::Level::avx512: fusedDownAvx512 (s, in, left, right, n); break;
        case SaturatorKernels::Level::avx2: fusedDownAvx2 (s, in, left, right, n); break;
        case SaturatorKernels::Level::portable: fusedDownPortable (s, in, left, right, n); break;
    }
#else
    fusedDownPortable (s, in, left, right, n);
#endif
    for (auto& stage : s)
        stage.down.snapMemoriesToZero();
}

bool StereoOversampler::hasDesignedLayout() const noexcept
{
    // The section counts the framework's design gives for the three stages, in each direction;
    // the loops below that run all stages at once are written for them.
    return stages[0].up.numSections == 4 && stages[0].up.lastInFirstBranchOnly && stages[1].up.numSections == 3
           && stages[1].up.lastInFirstBranchOnly && stages[2].up.numSections == 2 && ! stages[2].up.lastInFirstBranchOnly
           && stages[0].down.numSections == 3 && ! stages[0].down.lastInFirstBranchOnly && stages[1].down.numSections == 2
           && ! stages[1].down.lastInFirstBranchOnly && stages[2].down.numSections == 2 && stages[2].down.lastInFirstBranchOnly;
}

void StereoOversampler::processUp (const float* left, const float* right, int numSamples) noexcept
{
    const int n = std::min (numSamples, maximumBlock);

    if (allStagesAtOnce)
    {
        runFusedUp (stages, buffers[numStages - 1].data(), left, right, n);
        return;
    }

    // Stage 0 from the host's two channels; each later stage from the one before. A pair of
    // input samples goes into both branches; the first branch gives the even output sample,
    // the second the odd one, so the four lanes are the next two interleaved output pairs.
    float* out0 = buffers[0].data();
    stages[0].up.run (
        n,
        [=] (int i) {
            const float l = left[i], r = right != nullptr ? right[i] : 0.0f;
            return Float4::set (l, r, l, r);
        },
        [=] (int i, Float4 y) { y.store (out0 + 4 * i); });
    for (int k = 1; k < numStages; ++k)
    {
        const float* in = buffers[(size_t) k - 1].data();
        float* out = buffers[(size_t) k].data();
        stages[(size_t) k].up.run (
            n << k, [=] (int i) { return Float4::loadPairTwice (in + 2 * i); }, [=] (int i, Float4 y) { y.store (out + 4 * i); });
    }
}

void StereoOversampler::processDown (float* left, float* right, int numSamples) noexcept
{
    const int n = std::min (numSamples, maximumBlock);
    const Float4 half = Float4::set (0.5f, 0.5f, 0.5f, 0.5f);

    if (allStagesAtOnce)
    {
        runFusedDown (stages, buffers[numStages - 1].data(), left, right, n);
        return;
    }

    // Each stage takes two interleaved pairs (even sample to the first branch, odd to the
    // second) and gives one: half the sum of the first branch's output and the second
    // branch's output of the previous pair.
    for (int k = numStages - 1; k >= 0; --k)
    {
        auto& stage = stages[(size_t) k];
        const float* in = buffers[(size_t) k].data();
        Float4 delay = stage.delay;
        auto load = [=] (int i) { return Float4::load (in + 4 * i); };
        if (k > 0)
        {
            float* out = buffers[(size_t) k - 1].data();
            stage.down.run (n << k, load, [&] (int i, Float4 y) {
                ((delay + y) * half).storeLowPair (out + 2 * i);
                delay = y.highPairDown();
            });
        }
        else
        {
            stage.down.run (n, load, [&] (int i, Float4 y) {
                const Float4 result = (delay + y) * half;
                left[i] = result.lane (0);
                if (right != nullptr)
                    right[i] = result.lane (1);
                delay = y.highPairDown();
            });
        }
        stage.delay = delay;
    }
}

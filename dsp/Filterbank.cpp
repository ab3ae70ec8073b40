#include "dsp/Filterbank.h"

#include "dsp/CascadeKernels.h"
#include "dsp/Float4.h"
#include "dsp/WaveShaperFunctions.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <utility>

namespace
{
using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;
using BiquadCoefficients = Filterbank::Biquad;

/** JUCE's normalisation (Coefficients::assignImpl): every value times 1 / a0, a0 dropped. */
BiquadCoefficients normalise (const std::array<float, 6>& v) noexcept
{
    const float a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, v[2] * a0Inv, v[4] * a0Inv, v[5] * a0Inv };
}

/** A first-order set {b0, b1, a0, a1} as a biquad with zero second-order terms. */
BiquadCoefficients normalise (const std::array<float, 4>& v) noexcept
{
    const float a0Inv = v[2] != 0.0f ? 1.0f / v[2] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, 0.0f, v[3] * a0Inv, 0.0f };
}

constexpr BiquadCoefficients passThrough { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

/** Makes the single-precision set stable as it will run: poles strictly inside the unit circle
    (|a2| < 1, 1 + a1 + a2 > 0, 1 - a1 + a2 > 0, checked exactly). The designs meet this by
    themselves except where rounding to float puts a pole on or just past z = 1 (a high pass
    near 10 Hz at 192 kHz, for instance); then a2 and a1 move by the fewest ulps that restore it.
    A set holding a non-finite value becomes the pass-through. */
BiquadCoefficients stabilise (BiquadCoefficients c) noexcept
{
    for (auto v : c)
        if (! std::isfinite (v))
            return passThrough;

    float& a1 = c[3];
    float& a2 = c[4];
    a2 = juce::jlimit (std::nextafter (-1.0f, 0.0f), std::nextafter (1.0f, 0.0f), a2);

    const float upper = 1.0f + a2; // |a1| must stay below 1 + a2
    a1 = juce::jlimit (-upper, upper, a1);
    while (! (1.0 + (double) a1 + (double) a2 > 0.0))
        a1 = std::nextafter (a1, 2.0f);
    while (! (1.0 - (double) a1 + (double) a2 > 0.0))
        a1 = std::nextafter (a1, -2.0f);
    return c;
}

#if JUCE_USE_SIMD
using Lanes = juce::dsp::SIMDRegister<float>;
#else
/** Two channels side by side where the framework offers no SIMD register. */
struct Lanes
{
    std::array<float, 2> v;
    static constexpr size_t size() noexcept { return 2; }
    static Lanes expand (float x) noexcept { return { { x, x } }; }
    static Lanes fromRawArray (const float* a) noexcept { return { { a[0], a[1] } }; }
    void copyToRawArray (float* a) const noexcept { a[0] = v[0]; a[1] = v[1]; }
    float operator[] (size_t i) const noexcept { return v[i]; }
    Lanes operator+ (Lanes o) const noexcept { return { { v[0] + o.v[0], v[1] + o.v[1] } }; }
    Lanes operator- (Lanes o) const noexcept { return { { v[0] - o.v[0], v[1] - o.v[1] } }; }
    Lanes operator* (Lanes o) const noexcept { return { { v[0] * o.v[0], v[1] * o.v[1] } }; }
    static Lanes abs (Lanes a) noexcept { return { { std::abs (a.v[0]), std::abs (a.v[1]) } }; }
    static Lanes max (Lanes a, Lanes b) noexcept { return { { std::max (a.v[0], b.v[0]), std::max (a.v[1], b.v[1]) } }; }
};
#endif

constexpr size_t numLanes = Lanes::size();
constexpr size_t numSections = Filterbank::numBands * Filterbank::sectionsPerBand;
/** Frames per stretch: the interleaved stretch lives on the stack (1 KiB with four lanes). */
constexpr size_t stretchLength = 64;

/** One section's normalised coefficients, each spread across every lane. */
struct SectionCoefficients
{
    Lanes b0, b1, b2, a1, a2;
};

/** The sections a stretch runs through, in processing order: their coefficients, their memories
    (lane 0 the first channel, lane 1 the second; further lanes stay zero) and which of the
    bank's 24 sections each one is. */
struct Cascade
{
    std::array<SectionCoefficients, numSections> coefficients;
    std::array<Lanes, numSections> v1, v2;
    std::array<size_t, numSections> sectionIndex;
    size_t count = 0;
    Lanes scratch;
};

/** Runs sections first .. first + N - 1 of the cascade over interleaved frames (numLanes floats
    each) in place, two sections in the lanes of one register: pair p steps section 2p of both
    channels in lanes 0 and 1 and section 2p + 1 in lanes 2 and 3, one sample behind, on what
    lanes 0 and 1 gave one step earlier; pair p itself runs p samples behind the input. So in
    step i section s works on sample i - ceil (s / 2), and the group's output for sample i comes
    out at step i + N / 2. In the steps at either end a lane whose sample lies outside the
    stretch keeps its memories (and its output is dropped). Each lane does JUCE's IIR::Filter
    order-2 step with the operations in the same order, so every section gives the framework's
    result exactly. N is small enough for the memories to stay in registers for the stretch. */
template <size_t N, bool trackPeak>
void runGroup (Cascade& c, size_t first, float* frames, size_t numFrames, Lanes& peakOut) noexcept
{
    constexpr size_t numPairs = (N + 1) / 2;
    constexpr size_t delay = N / 2;
    constexpr bool lastPairHalf = (N % 2) != 0; // the last pair's upper lanes hold no section

    std::array<Float4, numPairs> v1, v2, b0, b1, b2, a1, a2, y;
    {
        alignas (Lanes) float one[numLanes] {}, two[numLanes] {};
        auto pairOf = [&one, &two] (const Lanes& low, const Lanes* high)
        {
            low.copyToRawArray (one);
            if (high != nullptr)
                high->copyToRawArray (two);
            return Float4::set (one[0], one[numLanes > 1 ? 1 : 0], high != nullptr ? two[0] : 0.0f,
                                high != nullptr ? two[numLanes > 1 ? 1 : 0] : 0.0f);
        };
        for (size_t p = 0; p < numPairs; ++p)
        {
            const auto lo = first + 2 * p;
            const bool hasHigh = 2 * p + 1 < N;
            const auto hi = hasHigh ? lo + 1 : lo;
            const auto& sl = c.coefficients[lo];
            const auto& sh = c.coefficients[hi];
            v1[p] = pairOf (c.v1[lo], hasHigh ? &c.v1[hi] : nullptr);
            v2[p] = pairOf (c.v2[lo], hasHigh ? &c.v2[hi] : nullptr);
            auto spread = [hasHigh] (float l, float h) { return Float4::set (l, l, hasHigh ? h : 0.0f, hasHigh ? h : 0.0f); };
            b0[p] = spread (sl.b0[0], sh.b0[0]);
            b1[p] = spread (sl.b1[0], sh.b1[0]);
            b2[p] = spread (sl.b2[0], sh.b2[0]);
            a1[p] = spread (sl.a1[0], sh.a1[0]);
            a2[p] = spread (sl.a2[0], sh.a2[0]);
            y[p] = Float4::zero();
        }
    }

    const Float4 lowLanes = Float4::mask (true, true, false, false);
    const Float4 allLanes = Float4::mask (true, true, true, true);
    auto peak = Float4::zero();

    // One step of every pair; `masked` for the steps where some lane's sample lies outside the stretch.
    auto step = [&] (size_t i, auto masked)
    {
        Float4 x = Float4::lowPairs (i < numFrames ? Float4::loadLowPair (frames + i * numLanes) : Float4::zero(), y[0]);
        for (size_t p = 0; p < numPairs; ++p)
        {
            if (p > 0)
                x = Float4::highLowPairs (y[p - 1], y[p]);
            const auto out = (x * b0[p]) + v1[p];
            const auto n1 = (x * b1[p]) - (out * a1[p]) + v2[p];
            const auto n2 = (x * b2[p]) - (out * a2[p]);
            auto used = (lastPairHalf && p == numPairs - 1) ? lowLanes : allLanes;
            if constexpr (decltype (masked)::value)
            {
                const bool lowActive = i >= p && i - p < numFrames;
                const bool highActive = i >= p + 1 && i - p - 1 < numFrames;
                const auto active = Float4::mask (lowActive, lowActive, highActive, highActive);
                v1[p] = Float4::select (active, n1, v1[p]);
                v2[p] = Float4::select (active, n2, v2[p]);
                used = used & active;
            }
            else
            {
                v1[p] = n1;
                v2[p] = n2;
            }
            if constexpr (trackPeak)
                peak = Float4::max (peak, out.abs() & used);
            y[p] = out;
        }
        if (i >= delay)
        {
            const auto result = lastPairHalf ? y[numPairs - 1] : y[numPairs - 1].highPairDown();
            float pairOut[2];
            result.storeLowPair (pairOut);
            frames[(i - delay) * numLanes] = pairOut[0];
            if constexpr (numLanes > 1)
                frames[(i - delay) * numLanes + 1] = pairOut[1];
        }
    };

    const size_t numSteps = numFrames + delay;
    const size_t plainEnd = numFrames; // steps delay .. numFrames - 1 have every lane inside
    size_t i = 0;
    for (; i < juce::jmin (delay, numSteps); ++i)
        step (i, std::true_type {});
    for (; i < plainEnd; ++i)
        step (i, std::false_type {});
    for (; i < numSteps; ++i)
        step (i, std::true_type {});

    {
        alignas (Lanes) float one[numLanes] {}, two[numLanes] {};
        auto store = [&one, &two] (Float4 pair, Lanes& low, Lanes* high)
        {
            float lanes[4];
            pair.store (lanes);
            one[0] = lanes[0];
            two[0] = lanes[2];
            if constexpr (numLanes > 1)
            {
                one[1] = lanes[1];
                two[1] = lanes[3];
            }
            low = Lanes::fromRawArray (one);
            if (high != nullptr)
                *high = Lanes::fromRawArray (two);
        };
        for (size_t p = 0; p < numPairs; ++p)
        {
            const auto lo = first + 2 * p;
            const bool hasHigh = 2 * p + 1 < N;
            store (v1[p], c.v1[lo], hasHigh ? &c.v1[lo + 1] : nullptr);
            store (v2[p], c.v2[lo], hasHigh ? &c.v2[lo + 1] : nullptr);
        }
        if constexpr (trackPeak)
        {
            // Both halves hold the same two channels.
            store (Float4::max (peak, peak.highPairDown()), c.scratch, nullptr);
            peakOut = Lanes::max (peakOut, c.scratch);
        }
    }
}

/** Most sections one pass over a stretch runs (their memories and outputs fill 3 N / 2 of the
    16 SSE registers). */
constexpr size_t maxGroup = 8;
static_assert (maxGroup == 8, "runCascade() dispatches group sizes 1 to 8");

/** Runs the whole cascade over interleaved frames in place, in passes of up to maxGroup
    sections. Returns lanes that are 0 while every output is finite and
    NaN once one is not (x - x is NaN for an infinity or a NaN). With trackPeak, peak also
    takes the largest magnitude any section put out. */
template <bool trackPeak>
Lanes runCascade (Cascade& c, float* frames, size_t numFrames, Lanes& peak) noexcept
{
    const auto numGroups = (c.count + maxGroup - 1) / maxGroup;
    size_t first = 0;
    for (size_t g = 0; g < numGroups; ++g)
    {
        // Nearly equal passes, each but the last of an even size: an odd pass leaves half of
        // its last register idle.
        const auto remaining = c.count - first;
        const auto even = (remaining / (numGroups - g) + 1) & ~size_t (1);
        const auto size = g + 1 == numGroups ? remaining : juce::jmin (even, maxGroup, remaining);
        switch (size)
        {
            case 1: runGroup<1, trackPeak> (c, first, frames, numFrames, peak); break;
            case 2: runGroup<2, trackPeak> (c, first, frames, numFrames, peak); break;
            case 3: runGroup<3, trackPeak> (c, first, frames, numFrames, peak); break;
            case 4: runGroup<4, trackPeak> (c, first, frames, numFrames, peak); break;
            case 5: runGroup<5, trackPeak> (c, first, frames, numFrames, peak); break;
            case 6: runGroup<6, trackPeak> (c, first, frames, numFrames, peak); break;
            case 7: runGroup<7, trackPeak> (c, first, frames, numFrames, peak); break;
            case 8: runGroup<8, trackPeak> (c, first, frames, numFrames, peak); break;
            default: jassertfalse; break;
        }
        first += size;
    }

    auto guard = Lanes::expand (0.0f);
    for (size_t i = 0; i < numFrames; ++i)
    {
        const auto x = Lanes::fromRawArray (frames + i * numLanes);
        guard = guard + (x - x);
    }
    return guard;
}

template <size_t... Is>
void collectSections (Filterbank::Chain& chain, std::array<juce::dsp::IIR::Coefficients<float>*, 24>& out,
                      std::index_sequence<Is...>)
{
    auto collectBand = [&out] (Filterbank::BandChain& band, size_t b)
    {
        out[b * 3 + 0] = band.get<0>().state.get();
        out[b * 3 + 1] = band.get<1>().state.get();
        out[b * 3 + 2] = band.get<2>().state.get();
    };
    (collectBand (chain.get<Is>(), Is), ...);
}

std::array<juce::dsp::IIR::Coefficients<float>*, 24> sectionPointers (Filterbank::Chain& chain)
{
    std::array<juce::dsp::IIR::Coefficients<float>*, 24> out {};
    collectSections (chain, out, std::make_index_sequence<Filterbank::numBands> {});
    return out;
}

template <size_t... Is>
void prepareBands (Filterbank::Chain& chain, const juce::dsp::ProcessSpec& spec, std::index_sequence<Is...>)
{
    (chain.get<Is>().prepare (spec), ...);
}
} // namespace

Filterbank::Filterbank()
{
    // The duplicators' shared coefficient objects are made once, with the chain, and never replaced.
    sections = sectionPointers (processorChain);

    for (int i = 0; i < (int) numBands; ++i)
    {
        Band b;
        b.type = FilterType::Peak;
        b.frequency = 20.0f * std::pow (160.0f, (float) i / 7.0f);
        b.q = 0.707f;
        b.order = 2;
        b.gainFactor = 1.0f;
        bands.add (b);
    }

    processorChain.get<gainStageIndex>().setRampDurationSeconds (0.0);
    processorChain.get<clipperStageIndex>().functionToUse = nullptr;
    processorChain.setBypassed<clipperStageIndex> (true);
}

Filterbank::~Filterbank() = default;

juce::dsp::IIR::Coefficients<float>& Filterbank::sectionState (size_t band, size_t section) noexcept
{
    return *sections[band * sectionsPerBand + section];
}

const juce::dsp::IIR::Coefficients<float>& Filterbank::getSectionCoefficients (size_t band, size_t section) const noexcept
{
    return const_cast<Filterbank*> (this)->sectionState (band, section);
}

float Filterbank::safeFrequency (float frequency, double sr) noexcept
{
    const auto highest = (float) (sr * maxFrequencyRatio);
    if (! (frequency >= minFrequency)) // also NaN
        return minFrequency;
    return frequency > highest ? highest : frequency;
}

std::optional<Filterbank::BandCoefficients> Filterbank::makeBandCoefficients (const Band& band, double sr) noexcept
{
    if (! (sr > 0.0) || ! std::isfinite (sr))
        return std::nullopt;

    const auto type = static_cast<int32_t> (band.type);
    if (type < 0 || type > 11)
        return std::nullopt;

    const float f = safeFrequency (band.frequency, sr);
    const float q = std::isnan (band.q) ? 0.707f : juce::jlimit (minQ, maxQ, band.q);
    const float g = std::isnan (band.gainFactor) ? 1.0f : juce::jlimit (minGainFactor, maxGainFactor, band.gainFactor);
    constexpr float secondaryQ = 0.707f;

    BiquadCoefficients p = passThrough, s = passThrough;
    switch (band.type)
    {
        case FilterType::None: break;
        case FilterType::HighPass:
            p = normalise (ArrayCoeffs::makeHighPass (sr, f, q));
            s = normalise (ArrayCoeffs::makeHighPass (sr, f, secondaryQ));
            break;
        case FilterType::FirstOrderHighPass:
            p = s = normalise (ArrayCoeffs::makeFirstOrderHighPass (sr, f));
            break;
        case FilterType::LowShelf:
            p = normalise (ArrayCoeffs::makeLowShelf (sr, f, q, g));
            s = normalise (ArrayCoeffs::makeLowShelf (sr, f, secondaryQ, 1.0f));
            break;
        case FilterType::BandPass:
            p = normalise (ArrayCoeffs::makeBandPass (sr, f, q));
            s = normalise (ArrayCoeffs::makeBandPass (sr, f, secondaryQ));
            break;
        case FilterType::AllPass:
            // No secondary set: the extra sections of a higher order pass the signal through.
            p = normalise (ArrayCoeffs::makeAllPass (sr, f, q));
            break;
        case FilterType::FirstOrderAllPass:
            p = s = normalise (ArrayCoeffs::makeFirstOrderAllPass (sr, f));
            break;
        case FilterType::Notch:
            p = normalise (ArrayCoeffs::makeNotch (sr, f, q));
            s = normalise (ArrayCoeffs::makeNotch (sr, f, secondaryQ));
            break;
        case FilterType::Peak:
            p = normalise (ArrayCoeffs::makePeakFilter (sr, f, q, g));
            s = normalise (ArrayCoeffs::makePeakFilter (sr, f, secondaryQ, 1.0f));
            break;
        case FilterType::HighShelf:
            p = normalise (ArrayCoeffs::makeHighShelf (sr, f, q, g));
            s = normalise (ArrayCoeffs::makeHighShelf (sr, f, secondaryQ, 1.0f));
            break;
        case FilterType::FirstOrderLowPass:
            p = s = normalise (ArrayCoeffs::makeFirstOrderLowPass (sr, f));
            break;
        case FilterType::LowPass:
            p = normalise (ArrayCoeffs::makeLowPass (sr, f, q));
            s = normalise (ArrayCoeffs::makeLowPass (sr, f, secondaryQ));
            break;
    }

    p = stabilise (p);
    s = stabilise (s);

    if (band.order <= 2)
        return BandCoefficients { p, passThrough, passThrough };
    if (band.order <= 4)
        return BandCoefficients { s, p, passThrough };
    return BandCoefficients { s, s, p };
}

void Filterbank::updateBand (size_t index)
{
    jassert (index < numBands);
    const Band record = bands.getReference ((int) index);

    if (auto made = makeBandCoefficients (record, sampleRate.load (std::memory_order_acquire)))
        publish (index, *made);
}

void Filterbank::publish (size_t index, const BandCoefficients& c) noexcept
{
    auto& box = mailboxes[index];

    // Claim the mailbox: writers of one band exclude each other (the audio thread never waits).
    auto seq = box.sequence.load (std::memory_order_relaxed);
    for (;;)
    {
        if ((seq & 1u) != 0)
        {
            std::this_thread::yield();
            seq = box.sequence.load (std::memory_order_relaxed);
            continue;
        }
        if (box.sequence.compare_exchange_weak (seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
    }
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t s = 0; s < sectionsPerBand; ++s)
        for (size_t i = 0; i < 5; ++i)
            box.values[s * 5 + i].store (c[s][i], std::memory_order_relaxed);

    box.sequence.store (seq + 2, std::memory_order_release);
}

void Filterbank::install (size_t index, const BandCoefficients& c) noexcept
{
    for (size_t s = 0; s < sectionsPerBand; ++s)
    {
        auto& coeffs = sectionState (index, s);
        // Every section holds five values for its whole life; the copy writes them in place.
        jassert (coeffs.coefficients.size() == 5);
        auto* raw = coeffs.getRawCoefficients();
        for (size_t i = 0; i < 5; ++i)
            raw[i] = c[s][i];
    }
}

void Filterbank::applyPendingCoefficients() noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        auto& box = mailboxes[b];
        const auto before = box.sequence.load (std::memory_order_acquire);
        if (before == installedSequence[b] || (before & 1u) != 0)
            continue; // nothing new, or a writer is inside: try again next block

        BandCoefficients c;
        for (size_t s = 0; s < sectionsPerBand; ++s)
            for (size_t i = 0; i < 5; ++i)
                c[s][i] = box.values[s * 5 + i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        if (box.sequence.load (std::memory_order_relaxed) != before)
            continue; // torn read: the newer set arrives next block

        install (b, c);
        installedSequence[b] = before;
    }
}

void Filterbank::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Every section keeps five coefficient values for its whole life, so no filter ever changes
    // order (which would make it reset and reallocate its memory inside process()).
    for (size_t b = 0; b < numBands; ++b)
        for (size_t s = 0; s < sectionsPerBand; ++s)
        {
            auto& coeffs = sectionState (b, s);
            if (coeffs.coefficients.size() != 5)
                coeffs = std::array<float, 6> { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
        }

    auto sectionSpec = spec;
    sectionSpec.numChannels = (juce::uint32) maxChannels;
    prepareBands (processorChain, sectionSpec, std::make_index_sequence<numBands> {});
    sectionMemories = {};
    preparedChannels = maxChannels;

    auto& gain = processorChain.get<gainStageIndex>();
    gain.setRampDurationSeconds (0.0);
    gain.prepare (spec);
    gain.setGainLinear (getMakeupGain());

    applyPendingCoefficients();
}

void Filterbank::setMakeupGain (float linearGain) noexcept
{
    if (! std::isfinite (linearGain))
        linearGain = 1.0f;
    makeupGain.store (juce::jlimit (0.0f, maxGainFactor, linearGain), std::memory_order_relaxed);
}

void Filterbank::setClipper (float (*function) (float)) noexcept
{
    processorChain.get<clipperStageIndex>().functionToUse = function;
    processorChain.setBypassed<clipperStageIndex> (function == nullptr);
}

void Filterbank::process (juce::dsp::AudioBlock<float> block) noexcept
{
    processAndMeasure (block);
}

std::optional<std::array<double, 2>> Filterbank::processAndMeasure (juce::dsp::AudioBlock<float> block) noexcept
{
    applyPendingCoefficients();
    const float gain = makeupGain.load (std::memory_order_relaxed);
    processorChain.get<gainStageIndex>().setGainLinear (gain); // the chain's stage stays in step

    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) preparedChannels);
    const auto numSamples = block.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return std::nullopt;

    float* const left = block.getChannelPointer (0);
    float* const right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    const auto& clipper = processorChain.get<clipperStageIndex>();
    const bool clipperOn = ! processorChain.isBypassed<clipperStageIndex>() && clipper.functionToUse != nullptr;
    const bool ownClipper = clipperOn && clipper.functionToUse == &WaveShaperFunctions::AsymptoticClipper60Percent<float>;

    // Each channel's sum of squares in sample order (the second channel's is the first's for
    // one channel).
    auto sumsOfSquares = [left, right, numSamples]
    {
        double s0 = 0.0, s1 = 0.0;
        for (size_t i = 0; i < numSamples; ++i)
        {
            s0 += (double) left[i] * (double) left[i];
            if (right != nullptr)
                s1 += (double) right[i] * (double) right[i];
        }
        return std::array<double, 2> { s0, right != nullptr ? s1 : s0 };
    };

    if (CascadeKernels::runsCascade())
    {
        auto sums = processInLanes (left, right, numChannels, numSamples, gain, ownClipper);
        if (right == nullptr)
            sums[1] = sums[0];
        if (! clipperOn || ownClipper)
            return sums;
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            float* x = block.getChannelPointer (ch);
            for (size_t i = 0; i < numSamples; ++i)
                x[i] = clipper.functionToUse (x[i]);
        }
        return sumsOfSquares();
    }

    Cascade cascade;

    // Loads the sections' coefficients and memories into the cascade (all 24, or only those
    // that are not an idle pass-through).
    auto gather = [this, &cascade] (bool skipIdlePassThrough)
    {
        alignas (Lanes) std::array<float, numLanes> one {}, two {};
        cascade.count = 0;
        for (size_t i = 0; i < numSections; ++i)
        {
            const auto* raw = sections[i]->getRawCoefficients();
            const auto& memory = sectionMemories[i];
            if (skipIdlePassThrough)
            {
                // b0 = 1, b1 = a1, b2 = a2 (the pass-through, or a band at 0 dB whose
                // normalisation came out exact): with zero memories y = x, and x b1 - y a1 and
                // x b2 - y a2 are exact zeros, so the memories stay zero.
                const bool idle = memory.v1 == std::array<float, maxChannels> {} && memory.v2 == std::array<float, maxChannels> {};
                if (idle && raw[0] == 1.0f && raw[1] == raw[3] && raw[2] == raw[4])
                    continue;
            }
            const auto k = cascade.count++;
            cascade.coefficients[k] = { Lanes::expand (raw[0]), Lanes::expand (raw[1]), Lanes::expand (raw[2]),
                                        Lanes::expand (raw[3]), Lanes::expand (raw[4]) };
            for (size_t ch = 0; ch < (size_t) maxChannels; ++ch)
            {
                one[ch] = memory.v1[ch];
                two[ch] = memory.v2[ch];
            }
            cascade.v1[k] = Lanes::fromRawArray (one.data());
            cascade.v2[k] = Lanes::fromRawArray (two.data());
            cascade.sectionIndex[k] = i;
        }
    };

    // Writes the cascade's memories back for the channels the block has; `snap` applies the
    // framework's end-of-block snap to zero.
    auto scatter = [this, &cascade, numChannels] (bool snap)
    {
        for (size_t k = 0; k < cascade.count; ++k)
        {
            auto& memory = sectionMemories[cascade.sectionIndex[k]];
            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                float v1 = cascade.v1[k][ch];
                float v2 = cascade.v2[k][ch];
                if (snap)
                {
                    juce::dsp::util::snapToZero (v1);
                    juce::dsp::util::snapToZero (v2);
                }
                memory.v1[ch] = v1;
                memory.v2[ch] = v2;
            }
        }
    };

    // Interleaved frames, the lanes past the channels zero (they run silence through the cascade).
    alignas (Lanes) std::array<float, stretchLength * numLanes> frames {};
    auto interleave = [&frames, left, right] (size_t start, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            frames[i * numLanes] = left[start + i];
            frames[i * numLanes + 1] = right != nullptr ? right[start + i] : left[start + i];
        }
    };

    std::array<Lanes, numSections> startV1, startV2;
    gather (true);
    for (size_t start = 0; start < numSamples; start += stretchLength)
    {
        const auto length = juce::jmin (stretchLength, numSamples - start);
        const bool someSkipped = cascade.count < numSections;
        if (someSkipped)
            for (size_t k = 0; k < cascade.count; ++k)
            {
                startV1[k] = cascade.v1[k];
                startV2[k] = cascade.v2[k];
            }

        interleave (start, length);
        auto peak = Lanes::expand (0.0f);
        for (size_t i = 0; i < length * numLanes; i += numLanes)
            peak = Lanes::max (peak, Lanes::abs (Lanes::fromRawArray (frames.data() + i)));
        const auto guard = someSkipped ? runCascade<true> (cascade, frames.data(), length, peak)
                                       : runCascade<false> (cascade, frames.data(), length, peak);

        // A skipped section's x b1 and y a1 (|b1| = |a1| < 2 for a stable section) stay finite
        // below 1e37; a signal anywhere near that in the cascade takes the full path.
        bool allFinite = true;
        for (size_t ch = 0; ch < numChannels; ++ch)
            allFinite = allFinite && guard[ch] == 0.0f && peak[ch] < 1.0e37f;

        if (someSkipped && ! allFinite)
        {
            // A skipped section would have taken the non-finite value into its memories:
            // run the stretch again from its start with every section.
            for (size_t k = 0; k < cascade.count; ++k)
            {
                cascade.v1[k] = startV1[k];
                cascade.v2[k] = startV2[k];
            }
            scatter (false);
            gather (false);
            interleave (start, length);
            runCascade<false> (cascade, frames.data(), length, peak);
        }

        // The makeup gain stage: every sample times the gain.
        for (size_t i = 0; i < length; ++i)
            left[start + i] = frames[i * numLanes] * gain;
        if (right != nullptr)
            for (size_t i = 0; i < length; ++i)
                right[start + i] = frames[i * numLanes + 1] * gain;
    }
    scatter (true);

    // The clipper stage, sample by sample; the module's own curve is inlined.
    if (! clipperOn)
        return sumsOfSquares();

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        float* x = block.getChannelPointer (ch);
        if (clipper.functionToUse == &WaveShaperFunctions::AsymptoticClipper60Percent<float>)
        {
            for (size_t i = 0; i < numSamples; ++i)
                x[i] = WaveShaperFunctions::AsymptoticClipper60Percent (x[i]);
        }
        else
        {
            for (size_t i = 0; i < numSamples; ++i)
                x[i] = clipper.functionToUse (x[i]);
        }
    }
    return sumsOfSquares();
}

std::array<double, 2> Filterbank::processInLanes (float* left, float* right, size_t numChannels, size_t numSamples, float gain, bool clip) noexcept
{
    using CascadeKernels::LaneBank;
    static_assert (CascadeKernels::maxSections == (int) numSections);

    LaneBank bank;
    std::array<size_t, numSections> sectionIndex {};

    // Loads the sections' coefficients and memories into the bank (all 24, or only those that
    // are not an idle pass-through), each in the two lanes of its place in the cascade.
    auto gather = [this, &bank, &sectionIndex] (bool skipIdlePassThrough)
    {
        bank = CascadeKernels::LaneBank {};
        int count = 0;
        for (size_t i = 0; i < numSections; ++i)
        {
            const auto* raw = sections[i]->getRawCoefficients();
            const auto& memory = sectionMemories[i];
            if (skipIdlePassThrough)
            {
                // b0 = 1, b1 = a1, b2 = a2 (the pass-through, or a band at 0 dB whose
                // normalisation came out exact): with zero memories y = x, and x b1 - y a1 and
                // x b2 - y a2 are exact zeros, so the memories stay zero.
                const bool idle = memory.v1 == std::array<float, maxChannels> {} && memory.v2 == std::array<float, maxChannels> {};
                if (idle && raw[0] == 1.0f && raw[1] == raw[3] && raw[2] == raw[4])
                    continue;
            }
            sectionIndex[(size_t) count] = i;
            for (size_t ch = 0; ch < (size_t) maxChannels; ++ch)
            {
                const auto lane = 2 * (size_t) count + ch;
                bank.b0[lane] = raw[0];
                bank.b1[lane] = raw[1];
                bank.b2[lane] = raw[2];
                bank.a1[lane] = raw[3];
                bank.a2[lane] = raw[4];
                bank.v1[lane] = memory.v1[ch];
                bank.v2[lane] = memory.v2[ch];
            }
            ++count;
        }
        bank.count = count;
    };

    // Writes the bank's memories back for the channels the block has; `snap` applies the
    // framework's end-of-block snap to zero.
    auto scatter = [this, &bank, &sectionIndex, numChannels] (bool snap)
    {
        for (size_t k = 0; k < (size_t) bank.count; ++k)
        {
            auto& memory = sectionMemories[sectionIndex[k]];
            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                float v1 = bank.v1[2 * k + ch];
                float v2 = bank.v2[2 * k + ch];
                if (snap)
                {
                    juce::dsp::util::snapToZero (v1);
                    juce::dsp::util::snapToZero (v2);
                }
                memory.v1[ch] = v1;
                memory.v2[ch] = v2;
            }
        }
    };

    // A stretch is interleaved into `input`, which is kept for a second run.
    constexpr size_t laneStretch = 512;
    alignas (64) std::array<float, 2 * laneStretch> input;
    std::array<float, CascadeKernels::maxLanes> startV1, startV2;

    CascadeKernels::Output output;
    output.left = left;
    output.right = right;
    output.gain = gain;
    output.clip = clip;

    gather (true);
    for (size_t start = 0; start < numSamples; start += laneStretch)
    {
        const auto length = juce::jmin (laneStretch, numSamples - start);
        const bool someSkipped = bank.count < (int) numSections;
        if (someSkipped)
        {
            std::memcpy (startV1.data(), bank.v1, sizeof (bank.v1));
            std::memcpy (startV2.data(), bank.v2, sizeof (bank.v2));
        }
        const auto startOutput = output;

        CascadeKernels::interleave (left + start, right != nullptr ? right + start : nullptr, input.data(), length);
        bool trouble = false;
        if (bank.count > 0)
        {
            trouble = CascadeKernels::runCascade (bank, input.data(), output, length);
        }
        else
        {
            for (size_t i = 0; i < 2 * length; ++i)
                trouble = trouble || ! (std::abs (input[i]) < 1.0e37f);
            CascadeKernels::finish (input.data(), output, length);
        }

        // A skipped section's x b1 and y a1 (|b1| = |a1| < 2 for a stable section) stay finite
        // below 1e37; a non-finite value or one anywhere near that in the cascade would have
        // gone into a skipped section's memories: run the stretch again from its start with
        // every section.
        if (someSkipped && trouble)
        {
            std::memcpy (bank.v1, startV1.data(), sizeof (bank.v1));
            std::memcpy (bank.v2, startV2.data(), sizeof (bank.v2));
            scatter (false);
            gather (false);
            output = startOutput;
            CascadeKernels::runCascade (bank, input.data(), output, length);
        }
    }
    scatter (true);
    return { output.sums[0], output.sums[1] };
}

void Filterbank::resetState() noexcept
{
    processorChain.reset();
    sectionMemories = {};
}

Filterbank::BandCoefficients Filterbank::getInstalledCoefficients (size_t index) const noexcept
{
    BandCoefficients c {};
    for (size_t s = 0; s < sectionsPerBand; ++s)
    {
        const auto& coeffs = getSectionCoefficients (index, s);
        const auto* raw = coeffs.getRawCoefficients();
        const auto n = (size_t) juce::jmin (coeffs.coefficients.size(), 5);
        for (size_t i = 0; i < n; ++i)
            c[s][i] = raw[i];
    }
    return c;
}

double Filterbank::magnitudeOf (const BandCoefficients& cascade, double frequency, double sr) noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / sr);
    const auto z2 = z1 * z1;
    double magnitude = 1.0;
    for (const auto& s : cascade)
    {
        const auto num = (double) s[0] + (double) s[1] * z1 + (double) s[2] * z2;
        const auto den = 1.0 + (double) s[3] * z1 + (double) s[4] * z2;
        magnitude *= std::abs (num / den);
    }
    return magnitude;
}

#include "dsp/Filterbank.h"

#include <cmath>
#include <complex>
#include <thread>
#include <utility>

namespace
{
using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;
using Biquad = Filterbank::Biquad;

/** JUCE's normalisation (Coefficients::assignImpl): every value times 1 / a0, a0 dropped. */
Biquad normalise (const std::array<float, 6>& v) noexcept
{
    const float a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, v[2] * a0Inv, v[4] * a0Inv, v[5] * a0Inv };
}

/** A first-order set {b0, b1, a0, a1} as a biquad with zero second-order terms. */
Biquad normalise (const std::array<float, 4>& v) noexcept
{
    const float a0Inv = v[2] != 0.0f ? 1.0f / v[2] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, 0.0f, v[3] * a0Inv, 0.0f };
}

constexpr Biquad passThrough { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

/** Makes the single-precision set stable as it will run: poles strictly inside the unit circle
    (|a2| < 1, 1 + a1 + a2 > 0, 1 - a1 + a2 > 0, checked exactly). The designs meet this by
    themselves except where rounding to float puts a pole on or just past z = 1 (a high pass
    near 10 Hz at 192 kHz, for instance); then a2 and a1 move by the fewest ulps that restore it.
    A set holding a non-finite value becomes the pass-through. */
Biquad stabilise (Biquad c) noexcept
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

    Biquad p = passThrough, s = passThrough;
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
    applyPendingCoefficients();
    processorChain.get<gainStageIndex>().setGainLinear (makeupGain.load (std::memory_order_relaxed));

    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) preparedChannels);
    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    auto used = block.getSubsetChannelBlock (0, numChannels);
    processorChain.process (juce::dsp::ProcessContextReplacing<float> (used));
}

void Filterbank::resetState() noexcept
{
    processorChain.reset();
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

#include "modules/MorvexNode.h"

#include <cmath>
#include <cstdlib>

#include "dsp/SinhShaper.h"
#include "engine/DefaultStateBuilder.h"

namespace
{
// Parameter ranges the CV is added within; the CV scale is half of each maximum.
constexpr float nasalMin = 0.8f, nasalMax = 6.0f;
constexpr float formantMin = 0.4f, formantMax = 1.6f;
constexpr int cvInterval = 16;

// The modulator band centres run geometrically from 80 Hz over a span of 160 (up to 12.8 kHz).
constexpr float lowestBand = 80.0f;
constexpr float bandSpan = 160.0f;

// Carrier centres below / above these take the low / high region gain.
constexpr float lowRegionTop = 320.0f;
constexpr float highRegionBottom = 2800.0f;

float cvSample (float cv) noexcept
{
    return std::isnan (cv) ? 0.0f : cv;
}

bool allFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* x = block.getChannelPointer (ch);
        float probe = 0.0f;
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            probe += x[i] * 0.0f; // stays 0 unless some sample is inf or NaN
        if (probe != 0.0f)
            return false;
    }
    return true;
}
} // namespace

MorvexNode::MorvexNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Morvex", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

MorvexNode::~MorvexNode() = default;

juce::ValueTree MorvexNode::getDefaultState()
{
    DefaultStateBuilder b ("Morvex");
    const auto nasalJack = b.jack ("nasal", true);
    const auto formantJack = b.jack ("formant", true);
    b.param ("num_bands", 0.0, 4.0, 4.0f)
        .param ("carrier_gain", 0.2, 10.0, 2.0f)
        .param ("low_gain", 0.0, 2.0, 1.0f)
        .param ("mid_gain", 0.0, 2.0, 1.0f)
        .param ("high_gain", 0.0, 2.0, 1.0f)
        .param ("attack", 0.001, 0.9, 0.2f)
        .param ("release", 0.8, 0.9999, 0.86f)
        .param ("formant", 0.4, 1.6, 1.0f, formantJack)
        .param ("clarity", 6.0, 19.0, 12.5f)
        .param ("nasal", 0.8, 6.0, 1.0f, nasalJack)
        .param ("retro", 0.0, 1.0, 0.0f)
        .param ("source", 0.0, 1.0, 0.0f)
        .param ("mix", 0.0, 1.0, 1.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

//==============================================================================
int MorvexNode::bandCountIndex (float numBandsValue) noexcept
{
    if (! (numBandsValue >= 1.0f)) // below 1, and NaN
        return 0;
    if (numBandsValue >= 4.0f)
        return 4;
    return (int) numBandsValue;
}

float MorvexNode::resonanceFor (float clarityValue) noexcept
{
    return (float) ((double) clarityValue / std::sqrt (2.0));
}

float MorvexNode::clampCutoff (float hz) const noexcept
{
    // Above Nyquist the prewarped tangent turns negative and the filters blow up; 44.1 kHz and up
    // never reach this limit, lower rates lose the top of the formant range.
    return juce::jmin (hz, maxCutoffRatio * sampleRate);
}

void MorvexNode::setBandLayout (int n, float formantValue, float nasalValue, float q)
{
    // The resonance only changes with clarity; setting it recomputes the coefficients, so skip it
    // when every active filter already has it.
    const bool setResonance = q != appliedQ || n > appliedQBands;
    const float carrierBase = formantValue * lowestBand * nasalValue;
    const float carrierRatio = bandSpan / nasalValue;

    for (int i = 0; i < n; ++i)
    {
        const float t = (float) i / (float) (n - 1);
        modulatorFreqs[(size_t) i] = lowestBand * std::pow (bandSpan, t);
        carrierFreqs[(size_t) i] = carrierBase * std::pow (carrierRatio, t);

        const float modCutoff = clampCutoff (modulatorFreqs[(size_t) i]);
        const float carCutoff = clampCutoff (carrierFreqs[(size_t) i]);
        for (auto [group, cutoff] : { std::pair (modulatorBands, modCutoff), std::pair (carrierBands, carCutoff) })
        {
            auto& bank = bandFilters[(size_t) group];
            bank.setBand (i, cutoff, setResonance ? q : bank.getResonance (i));
        }
    }

    if (setResonance)
    {
        appliedQ = q;
        appliedQBands = n;
    }
}

void MorvexNode::setCarrierBands (int n, float formantValue, float nasalValue, float q)
{
    // The modulator centres depend on the band count only, which is fixed for the block, so a CV
    // move retunes the carrier filters alone.
    if (q != appliedQ || n > appliedQBands)
    {
        setBandLayout (n, formantValue, nasalValue, q);
        return;
    }

    const float carrierBase = formantValue * lowestBand * nasalValue;
    const float carrierRatio = bandSpan / nasalValue;
    for (int i = 0; i < n; ++i)
    {
        const float t = (float) i / (float) (n - 1);
        carrierFreqs[(size_t) i] = carrierBase * std::pow (carrierRatio, t);
        bandFilters[carrierBands].setCutoffFrequency (i, clampCutoff (carrierFreqs[(size_t) i]));
    }
}

void MorvexNode::applyEQ (int n, float low, float mid, float high) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float f = carrierFreqs[(size_t) i];
        bandGains[(size_t) i] = f < lowRegionTop ? low : (f > highRegionBottom ? high : mid);
    }
}

void MorvexNode::setFollowerTimes (float attackValue, float releaseValue) noexcept
{
    for (auto& f : followers)
        f.setTimes (attackValue, releaseValue);
}

void MorvexNode::updateFilterbank()
{
    const int n = bandCounts[(size_t) bandCountIndex (getParamValue (numBands))];
    setBandLayout (n, getParamValue (formant), getParamValue (nasal), resonanceFor (getParamValue (clarity)));
    updateEQ();
}

void MorvexNode::updateEQ()
{
    const int n = bandCounts[(size_t) bandCountIndex (getParamValue (numBands))];
    applyEQ (n, getParamValue (lowGain), getParamValue (midGain), getParamValue (highGain));
}

void MorvexNode::paramChanged (int k, float)
{
    // Any thread: only flag the work; the audio thread does it at the next block start.
    switch (k)
    {
        case numBands:
        case formant:
        case clarity:
        case nasal:
            filterbankPending.store (true, std::memory_order_release);
            break;
        case lowGain:
        case midGain:
        case highGain:
            eqPending.store (true, std::memory_order_release);
            break;
        case attack:
        case release:
            followersPending.store (true, std::memory_order_release);
            break;
        default:
            break;
    }
}

//==============================================================================
void MorvexNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    // Everything is recomputed below from the current values.
    filterbankPending.store (false);
    eqPending.store (false);
    followersPending.store (false);

    // Band filters first, so that the layout below computes their coefficients at the new rate.
    for (auto& bank : bandFilters)
        bank.prepare (newSampleRate);
    appliedQ = -1.0f;
    appliedQBands = 0;
    updateFilterbank();

    // Noise in [0, 0.5): one block per channel, reused by every block.
    noiseBuffer.setSize (2, blockSize, false, false, false);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = noiseBuffer.getWritePointer (ch);
        for (int i = 0; i < blockSize; ++i)
            x[i] = (float) std::rand() * (1.0f / 2147483648.0f) * 0.5f;
    }

    setFollowerTimes (getParamValue (attack), getParamValue (release));

    // Coefficients are copied into each duplicator's shared object, which its per-channel filters
    // keep pointing at across preparations.
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto butterworthQ = (float) (1.0 / std::sqrt (2.0));
    *preShelf.state = Design::makeHighShelf (newSampleRate, clampCutoff (2700.0f), 1.0f, 3.0f);
    *preLowPass.state = Design::makeLowPass (newSampleRate, clampCutoff (8000.0f), butterworthQ);
    *preHighPass.state = Design::makeHighPass (newSampleRate, clampCutoff (200.0f), butterworthQ);
    *postHighPass.state = Design::makeHighPass (newSampleRate, clampCutoff (60.0f), butterworthQ);
    *postLowPass.state = Design::makeLowPass (newSampleRate, clampCutoff (12000.0f), butterworthQ);

    const juce::dsp::ProcessSpec stereo { newSampleRate, (juce::uint32) blockSize, 2 };
    for (auto* d : { &preShelf, &preHighPass, &preLowPass, &postLowPass, &postHighPass })
    {
        d->prepare (stereo);
        d->reset();
    }

    // Sized here for two channels of the largest block so that processing never allocates.
    modulatorBuffer.setSize (2, blockSize, false, true, false);
    modulatorBuffer.clear();
    retroDecimator.reset();

    updateEQ();
}

void MorvexNode::resetAllFilters() noexcept
{
    for (auto& bank : bandFilters)
        bank.reset();
    for (auto& f : followers)
        f.envelope = 0.0f;
    for (auto* d : { &preShelf, &preHighPass, &preLowPass, &postLowPass, &postHighPass })
        d->reset();
}

//==============================================================================
void MorvexNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f)
        return;

    const int total = main.getNumSamples();
    const int capacity = modulatorBuffer.getNumSamples();
    if (total <= 0 || main.getNumChannels() <= 0 || capacity <= 0)
        return;

    // Flags first, values second: a change landing in between is flagged again for the next block.
    const bool bankChanged = filterbankPending.exchange (false, std::memory_order_acq_rel);
    const bool eqChanged = eqPending.exchange (false, std::memory_order_acq_rel);
    const bool followersChanged = followersPending.exchange (false, std::memory_order_acq_rel);

    BlockSettings s;
    s.n = bandCounts[(size_t) bandCountIndex (getParamValue (numBands))];
    s.mix = getParamValue (mix);
    s.clarity = getParamValue (clarity);
    s.carrierGain = getParamValue (carrierGain);
    s.formant = getParamValue (formant);
    s.nasal = getParamValue (nasal);
    s.q = resonanceFor (s.clarity);
    s.retro = getParamValue (retro) > 0.5f;
    s.useSidechain = getParamValue (source) > 0.5f && sidechain.getNumChannels() > 0 && sidechain.getNumSamples() >= total;

    if (bankChanged)
        setBandLayout (s.n, s.formant, s.nasal, s.q);
    if (bankChanged || eqChanged)
        applyEQ (s.n, getParamValue (lowGain), getParamValue (midGain), getParamValue (highGain));
    if (followersChanged)
        setFollowerTimes (getParamValue (attack), getParamValue (release));

    // The processor never hands more than the prepared block; should it, work in prepared-size
    // sections rather than overrun the working buffers.
    for (int start = 0; start < total; start += capacity)
        processSection (main, sidechain, start, juce::jmin (capacity, total - start), s);
}

void MorvexNode::processSection (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, int start,
                                 int length, const BlockSettings& s)
{
    const int numCh = juce::jmin (main.getNumChannels(), 2);

    // A non-finite input sample would poison every recursive filter for good: treat it as silence.
    for (int c = 0; c < numCh; ++c)
    {
        auto* x = main.getWritePointer (c, start);
        for (int i = 0; i < length; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }

    // Modulator: pre-emphasised copy of the input (the dry signal stays unfiltered).
    for (int c = 0; c < numCh; ++c)
        modulatorBuffer.copyFrom (c, 0, main, c, start, length);
    juce::dsp::AudioBlock<float> modBlock (modulatorBuffer.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) length);
    {
        juce::dsp::ProcessContextReplacing<float> ctx (modBlock);
        preHighPass.process (ctx);
        preShelf.process (ctx);
        preLowPass.process (ctx);
    }
    if (! allFinite (modBlock))
    {
        preHighPass.reset();
        preShelf.reset();
        preLowPass.reset();
        modBlock.clear();
    }

    const int n = s.n;
    const float w = 5.2f / (float) n;
    const float cf = 0.6f + (1.0f - 0.6f) * (19.0f - s.clarity) / 13.0f;
    const float wet = s.mix;
    const float dry = 1.0f - s.mix;

    const float* nasalCV = getCVInput (nasalInput);
    const float* formantCV = getCVInput (formantInput);
    float workNasal = s.nasal;
    float workFormant = s.formant;

    // Per-band working rows, contiguous so that the band loops below vectorise.
    alignas (16) std::array<float, maxBands> modOut, carOut, envelope, attackCoeff, releaseCoeff, level;
    auto& modBank = bandFilters[modulatorBands];
    auto& carBank = bandFilters[carrierBands];

    for (int c = 0; c < numCh; ++c)
    {
        const float* carrier = s.useSidechain
                                   ? sidechain.getReadPointer (juce::jmin (c, sidechain.getNumChannels() - 1), start)
                                   : noiseBuffer.getReadPointer (c);
        const float* mod = modulatorBuffer.getReadPointer (c);
        float* out = main.getWritePointer (c, start);
        auto* bandFollowers = &followers[(size_t) (c * maxBands)];
        const bool readCV = c == 0 && (nasalCV != nullptr || formantCV != nullptr);

        for (int b = 0; b < n; ++b)
        {
            envelope[(size_t) b] = bandFollowers[b].envelope;
            attackCoeff[(size_t) b] = bandFollowers[b].attackCoeff;
            releaseCoeff[(size_t) b] = bandFollowers[b].releaseCoeff;
        }

        retroDecimator.reset();

        for (int i = 0; i < length; ++i)
        {
            // Channel 0's pass retunes the carrier filters of both channels.
            if (readCV && (start + i) % cvInterval == 0)
            {
                if (nasalCV != nullptr)
                    workNasal = juce::jlimit (nasalMin, nasalMax, getParamValue (nasal) + cvSample (nasalCV[start + i]) * (0.5f * nasalMax));
                if (formantCV != nullptr)
                    workFormant = juce::jlimit (formantMin, formantMax,
                                                getParamValue (formant) + cvSample (formantCV[start + i]) * (0.5f * formantMax));
                setCarrierBands (n, workFormant, workNasal, s.q);
            }

            float shaped = SinhShaper::process (mod[i]);
            if (s.retro)
                shaped = retroDecimator.process (shaped);

            float y = carrier[i] * s.carrierGain;
            if (! std::isfinite (y))
                y = 0.0f;
            y = std::min (1.0f, y);

            modBank.process (c, shaped, n, modOut.data());
            carBank.process (c, y, n, carOut.data());

            // Two band loops rather than one: the compiler vectorises each of them, not the fusion.
            for (int b = 0; b < n; ++b)
            {
                const auto k = (size_t) b;
                envelope[k] = BandFollower::follow (envelope[k], std::abs (modOut[k]), attackCoeff[k], releaseCoeff[k]);
                level[k] = BandFollower::gateOf (envelope[k]);
            }
            for (int b = 0; b < n; ++b)
            {
                const auto k = (size_t) b;
                level[k] = level[k] * w * bandGains[k] * carOut[k] * cf;
            }

            // Summed in band order, one band after the other.
            float sum = 0.0f;
            for (int b = 0; b < n; ++b)
                sum += level[(size_t) b];

            out[i] = out[i] * dry + sum * wet;
        }

        for (int b = 0; b < n; ++b)
            bandFollowers[b].envelope = envelope[(size_t) b];
    }

    juce::dsp::AudioBlock<float> outBlock (main.getArrayOfWritePointers(), (size_t) numCh, (size_t) start, (size_t) length);
    {
        juce::dsp::ProcessContextReplacing<float> ctx (outBlock);
        postHighPass.process (ctx);
        postLowPass.process (ctx);
    }

    // Only absurd input levels can overflow a filter; start afresh rather than stay broken.
    if (! allFinite (outBlock))
    {
        resetAllFilters();
        outBlock.clear();
    }
}

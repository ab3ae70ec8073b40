#include "modules/LumaroNode.h"

#include <cmath>

#include "dsp/Float4.h"
#include "dsp/UsableSampleRate.h"
#include "engine/DefaultStateBuilder.h"
#include "engine/PluginProcessor.h"

namespace
{
/** Cut-offs stay this fraction of the rate below it, so the filters stay below Nyquist. */
constexpr float maxCutoffRatio = 0.49f;

/** Both channels through the high-cut and then the low-cut filter, the four recursions in the
    lanes of one register: lanes 0 and 1 step the high-cut of each channel at sample j, lanes 2
    and 3 the low-cut one sample behind, on what lanes 0 and 1 gave at j - 1. Every lane does
    TptStateVariableFilter::processSample's operations in the same order, so each channel gets
    exactly lowCut.step (c, highCut.step (c, wet[j])). wetAt (j, wet0, wet1) gives both channels'
    wet samples j, in order; emit (j, y0, y1) takes both channels' filtered samples j, in
    order. The loop waits on the recursions, so work done in the callbacks comes almost free. */
template <typename WetAt, typename Emit>
void filterStereo (TptStateVariableFilter::Working& highCut, TptStateVariableFilter::Working& lowCut, int n, WetAt&& wetAt, Emit&& emit) noexcept
{
    if (n <= 0)
        return;

    const Float4 g = Float4::set (highCut.g, highCut.g, lowCut.g, lowCut.g);
    const float highGR = highCut.g + highCut.R2, lowGR = lowCut.g + lowCut.R2;
    const Float4 gR = Float4::set (highGR, highGR, lowGR, lowGR);
    const Float4 h = Float4::set (highCut.h, highCut.h, lowCut.h, lowCut.h);
    const Float4 takesLowPass = Float4::mask (highCut.lowpass, highCut.lowpass, lowCut.lowpass, lowCut.lowpass);
    const Float4 highLanes = Float4::mask (true, true, false, false);
    Float4 s1 = Float4::set (highCut.s1[0], highCut.s1[1], lowCut.s1[0], lowCut.s1[1]);
    Float4 s2 = Float4::set (highCut.s2[0], highCut.s2[1], lowCut.s2[0], lowCut.s2[1]);

    auto step = [&] (Float4 input)
    {
        const Float4 yHP = h * (input - s1 * gR - s2);
        const Float4 yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const Float4 yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return Float4::select (takesLowPass, yLP, yHP);
    };
    auto wetPair = [&] (int j)
    {
        float a, b;
        wetAt (j, a, b);
        return Float4::set (a, b, 0.0f, 0.0f);
    };

    // Sample 0: the low-cut lanes have nothing to take yet and keep their state.
    const Float4 lowS1 = s1, lowS2 = s2;
    Float4 y = step (wetPair (0));
    s1 = Float4::select (highLanes, s1, lowS1);
    s2 = Float4::select (highLanes, s2, lowS2);

    float low[2];
    for (int j = 1; j < n; ++j)
    {
        y = step (Float4::lowPairs (wetPair (j), y));
        y.highPairDown().storeLowPair (low);
        emit (j - 1, low[0], low[1]);
    }

    // The low-cut lanes' last step; the high-cut lanes keep their state.
    const Float4 highS1 = s1, highS2 = s2;
    y = step (Float4::lowPairs (Float4::zero(), y));
    s1 = Float4::select (highLanes, highS1, s1);
    s2 = Float4::select (highLanes, highS2, s2);
    y.highPairDown().storeLowPair (low);
    emit (n - 1, low[0], low[1]);

    float lanes[4];
    s1.store (lanes);
    highCut.s1[0] = lanes[0];
    highCut.s1[1] = lanes[1];
    lowCut.s1[0] = lanes[2];
    lowCut.s1[1] = lanes[3];
    s2.store (lanes);
    highCut.s2[0] = lanes[0];
    highCut.s2[1] = lanes[1];
    lowCut.s2[0] = lanes[2];
    lowCut.s2[1] = lanes[3];
}
} // namespace

LumaroNode::LumaroNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Lumaro", p)
{
    adoptState (s, getDefaultState());
    highCutFilter.setType (TptStateVariableFilter::Type::lowpass);
    lowCutFilter.setType (TptStateVariableFilter::Type::highpass);
    isDummy = false;
}

LumaroNode::~LumaroNode() = default;

juce::ValueTree LumaroNode::getDefaultState()
{
    DefaultStateBuilder b ("Lumaro");
    b.param ("pre_delay", 0, 500, 30.0f, {}, 0.6f, 0.4f)
        .param ("decay", 0.1, 18, 3.0f, {}, 0.68f, 0.32f)
        .param ("reverse", 0.0, 1.0, 0.25f)
        .param ("vibe", 0.3, 1.2, 1.0f)
        .param ("damping", 0.0, 1.0, 0.0f)
        .param ("low_cut", 20, 1500, 20.0f)
        .param ("high_cut", 200, 20000, 20000.0f)
        .param ("mix", 0.0, 1.0, 0.25f)
        .param ("bypass", 0.0, 1.0, 0.0f)
        .withEmptyIO();
    auto tree = b.build();

    // The decay's lower bound is the double 0.1, and the cut-off defaults are whole numbers.
    auto params = tree.getChildWithName (PARAMS);
    params.getChildWithName ("decay").setProperty (PARAM_MIN, 0.1, nullptr);
    for (auto id : { "low_cut", "high_cut" })
    {
        auto rec = params.getChildWithName (id);
        const int def = (int) (double) rec.getProperty (PARAM_DEFAULT);
        rec.setProperty (PARAM_DEFAULT, def, nullptr);
        rec.setProperty (PARAM_CURRENT_VALUE, def, nullptr);
    }
    return tree;
}

float LumaroNode::usableTempo (double hostBpm) noexcept
{
    if (! std::isfinite (hostBpm) || hostBpm <= 0.0)
        return fallbackTempo;
    return (float) juce::jlimit ((double) minTempo, (double) maxTempo, hostBpm);
}

float LumaroNode::twoBeatsForTempo (float bpm, float rate) noexcept
{
    // Above 240 bpm two beats would be shorter than half a second: take four instead.
    float twoBeats = 120.0f / bpm * rate;
    if (twoBeats < 0.5f * rate)
        twoBeats *= 2.0f;
    return twoBeats;
}

float LumaroNode::windowForTempo (float bpm, float rate) noexcept
{
    return 2.0f * std::trunc (twoBeatsForTempo (bpm, rate));
}

float LumaroNode::saneCutoff (float hz) const noexcept
{
    return juce::jlimit (1.0f, maxCutoffRatio * dspRate, hz);
}

const CReverseBuffer<float>* LumaroNode::getReverseBuffer (int channel) const noexcept
{
    return channel >= 0 && channel < 2 ? reverseBuffers[(size_t) channel].get() : nullptr;
}

const DelayLine* LumaroNode::getEchoLine (int k) const noexcept
{
    return k >= 0 && k < numEchoLines ? echoLines[(size_t) k].get() : nullptr;
}

void LumaroNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    dspRate = usableSampleRate (sampleRate);

    // Everything is built from one snapshot of the values; a change arriving meanwhile differs
    // from the snapshot and is applied at the first block.
    for (int k = 0; k < numParams; ++k)
        appliedValues[(size_t) k] = getParamValue (k);
    const auto& v = appliedValues;

    // Per-channel state is always built for two channels: a stereo input with a mono output
    // still hands the module two channels.
    const juce::dsp::ProcessSpec processSpec { (double) dspRate, (juce::uint32) blockSize, 2 };
    highCutFilter.prepare (processSpec.sampleRate);
    lowCutFilter.prepare (processSpec.sampleRate);
    highCutFilter.setCutoffFrequency (saneCutoff (v[highCut]));
    lowCutFilter.setCutoffFrequency (saneCutoff (v[lowCut]));

    // Reverse storage holds the longest window any host tempo can ask for.
    const auto reverseCapacity = (int) windowForTempo (minTempo, dspRate);
    reverbs.prepare (dspRate, { true, false, true, false });
    reverbs.setDamping (v[damping]);
    for (int c = 0; c < 2; ++c)
    {
        reverbs.setDecayFactor (forwardLane (c), v[decay]);
        reverbs.setDecayFactor (reverseLane (c), 0.9f * v[decay]);
        reverseBuffers[(size_t) c] = std::make_unique<CReverseBuffer<float>> (reverseCapacity, (int) dspRate);
    }
    reverbs.setPreDelay (v[preDelay]);
    reverbs.setVibe (v[vibe]);

    for (int k = 0; k < numEchoLines; ++k)
    {
        auto line = std::make_unique<DelayLine> ((int) (2.0f * dspRate));
        line->setWritePosition (0.0f);
        line->setReadPosition ((float) (10.0 * dspRate - (double) echoDelayFactors[(size_t) k] * dspRate));
        line->setGlide (echoGlides[(size_t) k]);
        echoLines[(size_t) k] = std::move (line);
    }

    lastBpm = -1.0f;

    forwardSignal.setSize (2, blockSize, false, false, false);
    reverseSignal.setSize (2, blockSize, false, false, false);
    wetSignal.setSize (2, blockSize, false, false, false);
    reverbOutput.setSize (MoorerReverbBank::numLanes, blockSize, false, false, false);
    forwardSignal.clear();
    reverseSignal.clear();
    wetSignal.clear();

    prepared = true;
}

void LumaroNode::applyParameter (int k, float value) noexcept
{
    switch (k)
    {
        case preDelay:
            reverbs.setPreDelay (value);
            break;
        case decay:
            for (int c = 0; c < 2; ++c)
            {
                reverbs.setDecayFactor (forwardLane (c), value);
                reverbs.setDecayFactor (reverseLane (c), 0.9f * value);
            }
            break;
        case vibe:
            reverbs.setVibe (value);
            break;
        case damping:
            reverbs.setDamping (value);
            break;
        case lowCut:
            lowCutFilter.setCutoffFrequency (saneCutoff (value));
            break;
        case highCut:
            highCutFilter.setCutoffFrequency (saneCutoff (value));
            break;
        default:
            break;
    }
    appliedValues[(size_t) k] = value;
}

void LumaroNode::applyChangedParameters() noexcept
{
    // Host parameter callbacks only store values; the reverberators and filters pick up a
    // changed value here, between two blocks, on the audio thread.
    for (int k : { preDelay, decay, vibe, damping, lowCut, highCut })
    {
        const float value = getParamValue (k);
        if (value != appliedValues[(size_t) k])
            applyParameter (k, value);
    }
}

float LumaroNode::hostTempo() const noexcept
{
    return usableTempo (processor != nullptr ? processor->posInfo.bpm : (double) fallbackTempo);
}

void LumaroNode::setUpTempo (float bpm) noexcept
{
    const float twoBeats = twoBeatsForTempo (bpm, dspRate);
    for (auto& buffer : reverseBuffers)
        buffer->setWindow (2.0f * std::trunc (twoBeats));

    // Echo delays in units of two beats, taken modulo the echo line's two seconds; the lines'
    // content and glides carry on.
    for (int k = 0; k < numEchoLines; ++k)
    {
        auto& line = *echoLines[(size_t) k];
        line.setWritePosition (0.0f);
        line.setReadPosition ((float) (10.0 * dspRate - (double) echoDelayFactors[(size_t) k] * (double) twoBeats));
    }

    lastBpm = bpm;
}

void LumaroNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f || ! prepared)
        return;

    applyChangedParameters();

    const float mixAmount = getParamValue (mix);
    const float reverseAmount = getParamValue (reverse);

    const float bpm = hostTempo();
    if (bpm != lastBpm)
        setUpTempo (bpm);

    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int total = main.getNumSamples();
    const int chunk = forwardSignal.getNumSamples();
    for (int start = 0; start < total; start += chunk)
        processChunk (main, start, juce::jmin (chunk, total - start), numCh, mixAmount, reverseAmount);
}

void LumaroNode::processChunk (juce::AudioBuffer<float>& main, int start, int numSamples, int numCh,
                               float mixAmount, float reverseAmount) noexcept
{
    const float forwardGain = mixAmount * (1.0f - reverseAmount);
    const float reverseGain = reverseAmount * mixAmount;
    const float dryGain = 1.0f - mixAmount;
    bool wetWentBad = false;

    for (int c = 0; c < numCh; ++c)
    {
        auto* io = main.getWritePointer (c, start);
        auto* forwardPart = forwardSignal.getWritePointer (c);
        auto* reversePart = reverseSignal.getWritePointer (c);
        auto* wet = wetSignal.getWritePointer (c);

        // Split, and play the reverse part backwards; wet holds the reversed signal for now.
        for (int j = 0; j < numSamples; ++j)
        {
            float x = io[j];
            if (! std::isfinite (x))
                x = 0.0f; // a broken input sample must not get into the lines

            forwardPart[j] = x * forwardGain;
            wet[j] = x * reverseGain;
            io[j] = x * dryGain;
        }
        reverseBuffers[(size_t) c]->process (wet, wet, numSamples);

        // The reversed signal's echoes (left: echo lines 0 and 2, right: 1 and 3). The echo
        // lines take the reversed signal without echo: no feedback.
        auto& echo = *echoLines[c == 0 ? 0u : 1u];
        auto& varispeedEcho = *echoLines[c == 0 ? 2u : 3u];
        const float echoWeight = c == 0 ? 0.8f : 0.5f;
        const float varispeedWeight = c == 0 ? 0.25f : 0.125f;
        echo.run (numSamples, [&] (int j, float e)
        {
            reversePart[j] = wet[j] + echoWeight * e;
            return wet[j];
        });
        varispeedEcho.run (numSamples, [&] (int j, float e)
        {
            reversePart[j] += varispeedWeight * e;
            return wet[j];
        });
    }

    // Each part through its own reverberator, all four side by side. Without a second channel
    // the second channel's lanes step on silence and their output goes nowhere.
    if (numCh > 0)
    {
        for (int c = numCh; c < 2; ++c)
        {
            forwardSignal.clear (c, 0, numSamples);
            reverseSignal.clear (c, 0, numSamples);
        }
        const float* inputs[MoorerReverbBank::numLanes];
        float* outputs[MoorerReverbBank::numLanes];
        for (int c = 0; c < 2; ++c)
        {
            inputs[forwardLane (c)] = forwardSignal.getReadPointer (c);
            inputs[reverseLane (c)] = reverseSignal.getReadPointer (c);
        }
        for (int lane = 0; lane < MoorerReverbBank::numLanes; ++lane)
            outputs[lane] = reverbOutput.getWritePointer (lane);
        reverbs.process (inputs, outputs, numSamples);
    }

    // Each channel's wet sample: the reverberated parts blended with the parts themselves.
    const float* forward[2] = { forwardSignal.getReadPointer (0), forwardSignal.getReadPointer (1) };
    const float* reverse[2] = { reverseSignal.getReadPointer (0), reverseSignal.getReadPointer (1) };
    const float* forwardWet[2] = { reverbOutput.getReadPointer (forwardLane (0)), reverbOutput.getReadPointer (forwardLane (1)) };
    const float* reverseWet[2] = { reverbOutput.getReadPointer (reverseLane (0)), reverbOutput.getReadPointer (reverseLane (1)) };
    auto wetSample = [&] (int c, int j)
    {
        const float forwardPart = 0.9f * forwardWet[c][j] + 0.1f * forward[c][j];
        const float reversePart = 0.4f * reverseWet[c][j] + 0.6f * reverse[c][j];
        return reversePart + forwardPart;
    };
    // A filtered sample joins the dry signal; one that overflowed is dropped, and the wet path
    // starts again from silence after the chunk.
    auto addFiltered = [&] (float* io, int j, float y)
    {
        if (! std::isfinite (y))
        {
            wetWentBad = true;
            y = 0.0f;
        }
        io[j] += y;
    };

    // The band-limiting filters run on working copies, whose state the buffer stores cannot
    // alias, so it stays in registers through the loop.
    auto highCut = highCutFilter.getWorking();
    auto lowCut = lowCutFilter.getWorking();
    if (numCh == 2)
    {
        // The four recursions side by side (see filterStereo()), the blend and the sum with the
        // dry signal in their shadow.
        float* io0 = main.getWritePointer (0, start);
        float* io1 = main.getWritePointer (1, start);
        filterStereo (
            highCut, lowCut, numSamples,
            [&] (int j, float& wet0, float& wet1)
            {
                wet0 = wetSample (0, j);
                wet1 = wetSample (1, j);
            },
            [&] (int j, float y0, float y1)
            {
                addFiltered (io0, j, y0);
                addFiltered (io1, j, y1);
            });
    }
    else
    {
        for (int c = 0; c < numCh; ++c)
        {
            float* io = main.getWritePointer (c, start);
            for (int j = 0; j < numSamples; ++j)
                addFiltered (io, j, lowCut.step (c, highCut.step (c, wetSample (c, j))));
        }
    }

    highCutFilter.setState (highCut);
    lowCutFilter.setState (lowCut);

    if (wetWentBad)
        resetState();
}

void LumaroNode::resetState() noexcept
{
    // Only reached when the wet path overflowed: start again from silence.
    reverbs.reset();
    for (auto& buffer : reverseBuffers)
        buffer->clear();
    for (auto& line : echoLines)
        line->clear();
    highCutFilter.reset();
    lowCutFilter.reset();
}

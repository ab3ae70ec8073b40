#include "modules/EnvFollowerNode.h"

#include "dsp/FastTanh.h"
#include "engine/DefaultStateBuilder.h"
#include "engine/QLJackNode.h"

#include <cmath>

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

/** Largest magnitude the detector takes in: far above any signal, it keeps the envelope finite. */
constexpr float maxLevel = 1.0e30f;
}

EnvFollowerNode::EnvFollowerNode (QuilletAudioProcessor* p, juce::ValueTree s) : ControlNodeBase ("EnvFollower", p, 1u << useSidechain)
{
    lowPass.c = ArrayCoefficients::makeLowPass (44100.0, 20000.0f);
    highPass.c = ArrayCoefficients::makeHighPass (44100.0, 20.0f);
    adoptState (s, getDefaultState());
    isDummy = false;
}

EnvFollowerNode::~EnvFollowerNode() = default;

juce::ValueTree EnvFollowerNode::getDefaultState()
{
    DefaultStateBuilder b ("EnvFollower");
    b.param ("attack", 0.5, 0.995, 0.8f)
        .param ("release", 0.999, 0.99998, 0.9995f)
        .param ("lp_cutoff", 20.0, 20000.0, 20000.0f, {}, 0.8f, 0.1f)
        .param ("hp_cutoff", 20.0, 20000.0, 20.0f, {}, 0.8f, 0.1f)
        .param ("amp", -1.0, 1.0, 1.0f)
        .param ("use_sc", 0.0, 1.0, 0.0f);
    b.jack ("out", false);
    return b.build();
}

float EnvFollowerNode::limitCutoff (float cutoff, float rate) noexcept
{
    const float highest = 0.499f * rate;
    if (! (cutoff < highest))
        return highest; // above Nyquist, or NaN
    return juce::jmax (1.0f, cutoff);
}

void EnvFollowerNode::paramChanged (int k, float)
{
    if (k == lpCutoff)
        filterRequests.fetch_or (lowPassRequest);
    else if (k == hpCutoff)
        filterRequests.fetch_or (highPassRequest);
}

void EnvFollowerNode::updateCoefficients (uint32_t which) noexcept
{
    // The framework's coefficient formulas as plain arrays: nothing is allocated. (Its
    // coefficient sets divide by a0, which is 1 for both.)
    if ((which & lowPassRequest) != 0)
        lowPass.c = ArrayCoefficients::makeLowPass ((double) sampleRate, limitCutoff (getParamValue (lpCutoff), sampleRate));
    if ((which & highPassRequest) != 0)
        highPass.c = ArrayCoefficients::makeHighPass ((double) sampleRate, limitCutoff (getParamValue (hpCutoff), sampleRate));
}

void EnvFollowerNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    workBuffer.setSize (1, blockSize, false, false, false);
    workBuffer.clear();
    outputBuffer.prepare (blockSize);
    outputBuffer.clear();

    attackCoefficient = 1.0f - getParamValue (attack);
    releaseCoefficient = 1.0f - getParamValue (release);

    filterRequests.store (0);
    updateCoefficients (lowPassRequest | highPassRequest);
    lowPass.s1 = lowPass.s2 = highPass.s1 = highPass.s2 = 0.0f;
}

void EnvFollowerNode::assignReadPointerToJack (QLJackNode* jack)
{
    outputBuffer.bind (jack);
}

void EnvFollowerNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (const auto requests = filterRequests.exchange (0); requests != 0)
        updateCoefficients (requests);
    attackCoefficient = 1.0f - getParamValue (attack);
    releaseCoefficient = 1.0f - getParamValue (release);
    const bool followSidechain = getParamValue (useSidechain) > 0.5f;
    const float amount = getParamValue (amp);

    const int n = juce::jmin (samplesToWrite (main, outputBuffer), workBuffer.getNumSamples());
    const bool sidechainUsable = sidechain.getNumChannels() > 0 && sidechain.getNumSamples() > 0;
    const auto& source = followSidechain && sidechainUsable ? sidechain : main;
    const int available = juce::jmin (n, source.getNumSamples());

    // Channel 0 plus channel 1 (a plain sum); a source without channels, or without enough
    // samples, contributes silence.
    auto* work = workBuffer.getWritePointer (0);
    juce::FloatVectorOperations::clear (work, n);
    if (source.getNumChannels() > 0)
    {
        juce::FloatVectorOperations::copy (work, source.getReadPointer (0), available);
        if (source.getNumChannels() > 1)
            juce::FloatVectorOperations::add (work, source.getReadPointer (1), available);
    }

    outputBuffer.markNotClear();
    auto* y = outputBuffer.getWritePointer();
    const float lb0 = lowPass.c[0], lb1 = lowPass.c[1], lb2 = lowPass.c[2], la1 = lowPass.c[4], la2 = lowPass.c[5];
    const float hb0 = highPass.c[0], hb1 = highPass.c[1], hb2 = highPass.c[2], ha1 = highPass.c[4], ha2 = highPass.c[5];
    float l1 = lowPass.s1, l2 = lowPass.s2, h1 = highPass.s1, h2 = highPass.s2, env = envelope;
    const float attackShare = attackCoefficient, releaseShare = releaseCoefficient;
    for (int i = 0; i < n; ++i)
    {
        // Low-pass, then high-pass, each as the framework's filter computes a sample; the
        // high-pass of one sample overlaps the low-pass of the next.
        const float x = work[i];
        const float low = (x * lb0) + l1;
        l1 = (x * lb1) - (low * la1) + l2;
        l2 = (x * lb2) - (low * la2);
        const float band = (low * hb0) + h1;
        h1 = (low * hb1) - (band * ha1) + h2;
        h2 = (low * hb2) - (band * ha2);

        // A NaN sample leaves the envelope as it is; an infinite one counts as very loud.
        const float m = juce::jmin (std::abs (band), maxLevel);
        if (m > env)
            env += (m - env) * attackShare;
        else if (m < env)
            env -= (env - m) * releaseShare;
        y[i] = env * 3.0f * amount;
    }
    envelope = env;

    // As the framework's filter does at the end of a block; filters that met a NaN or an
    // infinity start afresh with the next block.
    juce::dsp::util::snapToZero (l1);
    juce::dsp::util::snapToZero (l2);
    juce::dsp::util::snapToZero (h1);
    juce::dsp::util::snapToZero (h2);
    if (! std::isfinite (l1 + l2 + h1 + h2))
        l1 = l2 = h1 = h2 = 0.0f;
    lowPass.s1 = l1;
    lowPass.s2 = l2;
    highPass.s1 = h1;
    highPass.s2 = h2;

    for (int i = 0; i < n; ++i)
        y[i] = fastTanh (y[i]);

    feedScope (outputBuffer, false, false);
}

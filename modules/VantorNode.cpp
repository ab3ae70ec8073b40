#include "modules/VantorNode.h"

#include "dsp/SoftKneeCurve.h"
#include "engine/DefaultStateBuilder.h"

VantorNode::VantorNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Vantor", p)
{
    adoptState (s, getDefaultState());
    for (auto& g : gainReduction)
        g.store (0.0f);
    isDummy = false;
}

VantorNode::~VantorNode() = default;

juce::ValueTree VantorNode::getDefaultState()
{
    DefaultStateBuilder b ("Vantor");
    b.param ("threshold", -60.0, 0.0, -12.0f)
        .param ("ratio", 1.0, 64.0, 4.0f, {}, 0.5f, 0.5f)
        .param ("attack", 1.0, 120.0, 5.0f, {}, 0.9f, 0.1f)
        .param ("release", 5.0, 1100.0, 30.0f, {}, 0.9f, 0.1f)
        .param ("makeup", -30.0, 30.0, 0.0f)
        .param ("mix", 0.0, 1.0, 1.0f)
        .param ("sidechain", 0.0, 1.0, 0.0f)
        .param ("use_lpf", 0.0, 1.0, 0.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

float VantorNode::smoothingCoefficient (float rate, float ms) noexcept
{
    return std::exp (-1.0f / (rate * 0.001f * ms));
}

void VantorNode::paramChanged (int k, float value)
{
    switch (k)
    {
        case attack: attackCoefficient.store (smoothingCoefficient (coefficientRate.load(), value)); break;
        case release: releaseCoefficient.store (smoothingCoefficient (coefficientRate.load(), value)); break;
        case bypass:
            for (auto& g : gainReduction)
                g.store (0.0f);
            break;
        default: break;
    }
}

void VantorNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    coefficientRate.store (sampleRate);
    attackCoefficient.store (smoothingCoefficient (sampleRate, getParamValue (attack)));
    releaseCoefficient.store (smoothingCoefficient (sampleRate, getParamValue (release)));

    // 4th-order Butterworth as two biquads. The cut-off stays well inside the band at any rate
    // a host can run, so the bilinear design never meets its pole at Nyquist.
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const auto cutoff = (float) juce::jmin (detectorCutoffHz, 0.45 * rate);
    const auto sections = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (cutoff, rate, 4);
    *detectorLowPass1.state = *sections[0];
    *detectorLowPass2.state = *sections[1];

    // Filters and detector exist for two channels whatever the output count: a stereo input
    // with a mono output, or a widened side chain, still hands the module two channels.
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
    detectorLowPass1.prepare (spec);
    detectorLowPass2.prepare (spec);

    detectorBuffer.setSize (2, blockSize, false, false, false);
}

void VantorNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& side, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f)
        return;

    const float T = getParamValue (threshold);
    const float R = getParamValue (ratio);
    const float M = getParamValue (makeup);
    const float m = getParamValue (mix);
    const bool keyFromSide = getParamValue (sidechain) != 0.0f;
    const bool filterDetector = getParamValue (useLpf) != 0.0f;
    const float attackCoeff = attackCoefficient.load (std::memory_order_relaxed);
    const float releaseCoeff = releaseCoefficient.load (std::memory_order_relaxed);

    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int n = juce::jmin (main.getNumSamples(), detectorBuffer.getNumSamples());
    if (numCh == 0 || n == 0)
        return;

    // The whole detector is taken before any main sample changes, so an unkeyed compressor
    // measures its input, not its output.
    const bool useSide = keyFromSide && side.getNumChannels() > 0 && side.getNumSamples() >= n;
    const auto& source = useSide ? side : main;
    for (int c = 0; c < numCh; ++c)
        detectorBuffer.copyFrom (c, 0, source, juce::jmin (c, source.getNumChannels() - 1), 0, n);

    if (filterDetector)
    {
        juce::dsp::AudioBlock<float> block (detectorBuffer.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) n);
        const juce::dsp::ProcessContextReplacing<float> context (block);
        detectorLowPass1.process (context);
        detectorLowPass2.process (context);
        block.multiplyBy (1.2f); // +1.58 dB
    }

    constexpr float dbToLog = 0.11512925464970229f; // ln(10) / 20

    for (int c = 0; c < numCh; ++c)
    {
        const float* det = detectorBuffer.getReadPointer (c);
        float* out = main.getWritePointer (c);
        float s = reductionEnvelope[c];
        float sum = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            // jmax/jmin map NaN to the floor and infinity to a finite level, so the envelope
            // never takes a non-finite value.
            const float magnitude = juce::jmin (juce::jmax (1.0e-5f, std::abs (det[i])), 1.0e30f);
            const float L = juce::jmax (-100.0f, 20.0f * std::log10 (magnitude));
            const float g = SoftKneeCurve::reduction (L, T, R, kneeWidth);

            // One-pole smoothing of the squared reduction.
            const float a = g > s ? attackCoeff : releaseCoeff;
            s = std::sqrt ((1.0f - a) * g * g + a * s * s);

            const float k = std::exp ((M - s) * dbToLog);
            const float u = out[i];
            float v = u * (1.0f - m) + (k * u) * m;
            v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
            out[i] = v;
            sum += s;
        }

        reductionEnvelope[c] = s;
        gainReduction[(size_t) c].store (-sum / (float) n, std::memory_order_relaxed);
    }
}

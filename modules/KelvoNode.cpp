#include "modules/KelvoNode.h"

#include <cmath>

#include "dsp/InputGuard.h"
#include "engine/DefaultStateBuilder.h"

KelvoNode::KelvoNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Kelvo", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

KelvoNode::~KelvoNode() = default;

juce::ValueTree KelvoNode::getDefaultState()
{
    DefaultStateBuilder b ("Kelvo");
    const auto cutoffJack = b.jack ("cutoff", true);
    const auto qJack = b.jack ("q", true);
    const auto driveJack = b.jack ("drive", true);
    b.param ("cutoff", 60.0, 20000.0, 2000.0f, cutoffJack, 0.8f, 0.1f)
        .param ("q", 0.0, 0.999999, 0.05f, qJack)
        .param ("drive", 1.0, 4.0, 1.0f, driveJack)
        .param ("gain", 0.2, 1.8, 1.0f)
        .param ("type", 0.0, 2.0, 0.0f)
        .param ("slope", 0.0, 1.0, 1.0f)
        .param ("bypass", 0.0, 1.0, 0.0f)
        .value ("slope", 0.0f); // a new module starts at 12 dB per octave; its default names 24
    return b.build();
}

KelvoNode::Mode KelvoNode::modeFor (float typeValue, float slopeValue) noexcept
{
    const bool steep = slopeValue != 0.0f;
    if (typeValue == 0.0f)
        return steep ? Mode::LPF24 : Mode::LPF12;
    if (typeValue == 1.0f)
        return steep ? Mode::BPF24 : Mode::BPF12;
    return steep ? Mode::HPF24 : Mode::HPF12;
}

KelvoNode::Mode KelvoNode::getModeFromParam() const noexcept
{
    return modeFor (getParamValue (type), getParamValue (slope));
}

void KelvoNode::applyMode (Mode m) noexcept
{
    // Switching the mode rewrites the output taps and clears the filter's state; the filter
    // itself ignores a switch to the mode it already runs in.
    ladder.setMode (m);
    appliedMode = m;
}

void KelvoNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    // Two channels whatever the output count: a stereo input with a mono output still hands
    // the module two channels.
    ladder.prepare ((double) sampleRate);
    ladder.setCutoffFrequencyHz (getParamValue (cutoff));
    ladder.setResonance (getParamValue (q));
    ladder.setDrive (getParamValue (drive));
    applyMode (getModeFromParam());
}

float KelvoNode::levelOf (const double* squares, int numCh, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    float sum = 0.0f;
    for (int c = 0; c < numCh; ++c)
        sum += (float) std::sqrt (squares[c] / numSamples);
    return 0.3f * sum;
}

void KelvoNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f)
        return;

    applyMode (getModeFromParam());

    const float gainValue = getParamValue (gain);
    const float* cutoffCV = getCVInput (cutoffInput);
    const float* qCV = getCVInput (qInput);
    const float* driveCV = getCVInput (driveInput);

    // A main bus the host left without channels has nothing to filter; the compensation still
    // takes its step.
    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int numSamples = main.getNumSamples();

    // NaN would poison the filter's state and the levels for good; the filter saturates long
    // before the guard's limit, so no real signal is changed by it.
    for (int c = 0; c < numCh; ++c)
        InputGuard::limit (main.getWritePointer (c), numSamples);

    // The filter adds up the squares of what it reads and writes as it goes.
    StereoLadderFilter::SquareSums squares;

    if (numCh > 0 && numSamples > 0)
    {
        const float baseCutoff = getParamValue (cutoff);
        const float baseResonance = getParamValue (q);
        const float baseDrive = getParamValue (drive);

        float* const* channels = main.getArrayOfWritePointers();
        if (cutoffCV == nullptr && qCV == nullptr && driveCV == nullptr)
        {
            // Without CV every segment gets the same settings, and setting a value again
            // changes nothing: one pass over the block gives the same samples.
            ladder.setCutoffFrequencyHz (baseCutoff);
            ladder.setResonance (baseResonance);
            ladder.setDrive (baseDrive);
            ladder.process (channels, numCh, numSamples, &squares);
        }
        else
        {
            for (int start = 0; start < numSamples; start += segmentLength)
            {
                const float cutoffHz = cutoffCV != nullptr ? clampModulated (baseCutoff + cutoffCV[start] * cutoffCVScale, cutoffMin, cutoffMax) : baseCutoff;
                const float resonance = qCV != nullptr ? clampModulated (baseResonance + qCV[start] * resonanceCVScale, resonanceMin, resonanceMax) : baseResonance;
                const float driveAmount = driveCV != nullptr ? clampModulated (baseDrive + driveCV[start] * driveCVScale, driveMin, driveMax) : baseDrive;
                ladder.setCutoffFrequencyHz (cutoffHz);
                ladder.setResonance (resonance);
                ladder.setDrive (driveAmount);

                float* segment[2] = { channels[0] + start, numCh > 1 ? channels[1] + start : nullptr };
                ladder.process (segment, numCh, juce::jmin (segmentLength, numSamples - start), &squares);
            }
        }
    }

    const float levelIn = levelOf (squares.input, numCh, numSamples);
    const float levelOut = levelOf (squares.output, numCh, numSamples);
    smoothedInputLevel = 0.7f * smoothedInputLevel + levelIn;
    smoothedOutputLevel = 0.7f * smoothedOutputLevel + levelOut;

    float target = smoothedOutputLevel > 0.0f ? smoothedInputLevel / smoothedOutputLevel : 1.0f;
    target = juce::jmin (target, maxCompensation);

    if (numCh > 0 && numSamples > 0)
    {
        const float start = compensationGain;
        if (start != target)
        {
            const float step = (target - start) / (float) numSamples;
            for (int c = 0; c < numCh; ++c)
            {
                float* x = main.getWritePointer (c);
                for (int i = 0; i < numSamples; ++i)
                    x[i] *= start + (float) i * step;
            }
        }
        else if (start != 1.0f)
        {
            for (int c = 0; c < numCh; ++c)
                juce::FloatVectorOperations::multiply (main.getWritePointer (c), start, numSamples);
        }
    }
    compensationGain = target;

    if (gainValue != 1.0f)
        for (int c = 0; c < numCh; ++c)
            juce::FloatVectorOperations::multiply (main.getWritePointer (c), gainValue, numSamples);
}

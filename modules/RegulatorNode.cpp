/*
 * Shapes one CV input into one CV output. Each block reads the five parameters once, writes the
 * shaped input into outputBuffer, which is bound to the output jack, and feeds that buffer to the
 * scope. A missing input gives a silent output.
 */
#include "modules/RegulatorNode.h"

#include "engine/DefaultStateBuilder.h"
#include "engine/QLJackNode.h"

RegulatorNode::RegulatorNode (QuilletAudioProcessor* p, juce::ValueTree s)
    : ControlNodeBase ("Regulator", p, (1u << dim) | (1u << invert) | (1u << remap))
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

RegulatorNode::~RegulatorNode() = default;

juce::ValueTree RegulatorNode::getDefaultState()
{
    DefaultStateBuilder b ("Regulator");
    b.param ("dim", 0.0, 1.0, 0.0f)
        .param ("invert", 0.0, 1.0, 0.0f)
        .param ("remap", 0.0, 2.0, 1.0f)
        .param ("quantize", 0, 4, 0.0f)
        .param ("gain", 0.0, 2.0, 1.0f);
    b.jack ("in", true);
    b.jack ("out", false);
    return b.build();
}

void RegulatorNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    // Not cleared: grown storage starts silent, kept storage keeps its last samples.
    outputBuffer.prepare (blockSize);
}

void RegulatorNode::assignReadPointerToJack (QLJackNode* jack)
{
    outputBuffer.bind (jack);
}

float RegulatorNode::shape (float x, int remapMode, float quantizeValue, float gainValue, bool dimmed, bool inverted) noexcept
{
    // Remap 2 stretches 0..1 to -1..1, so 0.25 becomes -0.5. Remap 0 folds the value to its
    // magnitude, and remap 1 leaves it alone.
    if (remapMode == 2)
        x = 2.0f * x - 1.0f;
    else if (remapMode == 0)
        x = std::abs (x);

    if (quantizeValue > 0.0f)
    {
        // Higher quantize values give fewer steps: 1 gives 5 steps, 4 gives 2, and 0.5 truncates
        // to 3 + 2 = 5. With 5 steps, 0.33 rounds to 2 / 5 = 0.4.
        const auto steps = (float) ((int) (4.0f - quantizeValue) + 2);
        x = std::round (x * steps) / steps;
    }

    float y = x * gainValue * (dimmed ? 0.2f : 1.0f);
    return inverted ? -y : y;
}

void RegulatorNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float* in = getCVInput (0);
    const bool dimmed = getParamValue (dim) != 0.0f;
    const bool inverted = getParamValue (invert) != 0.0f;
    // Truncated, so a remap value of 1.7 selects mode 1.
    const int remapMode = (int) getParamValue (remap);
    const float quantizeValue = getParamValue (quantize);
    const float gainValue = getParamValue (gain);
    const int count = samplesToWrite (main, outputBuffer);

    outputBuffer.markNotClear();
    auto* y = outputBuffer.getWritePointer();
    if (in == nullptr)
    {
        // With no input, the samples to be written are cleared.
        juce::FloatVectorOperations::clear (y, count);
    }
    else if (remapMode == 1 && quantizeValue <= 0.0f)
    {
        // Only factors: the common case runs as vector multiplies, in the same order of
        // operations as shape() (negating is exact, so it may go with the gain).
        if (in == y)
            juce::FloatVectorOperations::multiply (y, inverted ? -gainValue : gainValue, count);
        else
            juce::FloatVectorOperations::multiply (y, in, inverted ? -gainValue : gainValue, count);
        if (dimmed)
            juce::FloatVectorOperations::multiply (y, 0.2f, count);
    }
    else
    {
        for (int n = 0; n < count; ++n)
            y[n] = shape (in[n], remapMode, quantizeValue, gainValue, dimmed, inverted);
    }

    // The last argument tells the scope whether an input was present.
    feedScope (outputBuffer, true, in != nullptr);
}

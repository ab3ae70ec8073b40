/*
 * Copies one CV input each block into a single CVOutputBuffer that all four outputs are bound to,
 * clearing it when the input is unconnected.
 */
#include "modules/DispatcherNode.h"

#include "engine/DefaultStateBuilder.h"
#include "engine/QLJackNode.h"

DispatcherNode::DispatcherNode (QuilletAudioProcessor* p, juce::ValueTree s) : ControlNodeBase ("Dispatcher", p, 0)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

DispatcherNode::~DispatcherNode() = default;

juce::ValueTree DispatcherNode::getDefaultState()
{
    DefaultStateBuilder b ("Dispatcher");
    b.jack ("in", true);
    for (const auto* name : { "out1", "out2", "out3", "out4" })
        b.jack (name, false);
    auto tree = b.build();
    // Leaves the state without a params child; if the builder made none, the lookup gives an
    // invalid tree and nothing is removed.
    tree.removeChild (tree.getChildWithName (NodeBase::PARAMS), nullptr);
    return tree;
}

void DispatcherNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    outputBuffer.prepare (blockSize);
    outputBuffer.clear();
}

void DispatcherNode::ioChanged()
{
    NodeBase::ioChanged();
    outputBuffer.rebind();
}

void DispatcherNode::assignReadPointerToJack (QLJackNode* jack)
{
    if (jack == nullptr)
        return;
    static const juce::StringArray names { "out1", "out2", "out3", "out4" };
    // out1 to out4 bind with indices 0 to 3; any other jack name gives -1.
    outputBuffer.bind (jack, names.indexOf (jack->name));
}

void DispatcherNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float* source = getCVInput (0);
    if (source == nullptr)
    {
        // With no cable in, the outputs read zeros, not the last copied block.
        outputBuffer.clear();
        return;
    }

    // Cabled to its own output, the buffer is its own source and stays as it is.
    const int count = samplesToWrite (main, outputBuffer);
    // Example: a 512-sample main block with a buffer prepared for 256 copies 256 samples.
    if (source == outputBuffer.getReadPointer() || count < 1)
        return;

    juce::FloatVectorOperations::copy (outputBuffer.getWritePointer(), source, count);
    outputBuffer.markNotClear();
}

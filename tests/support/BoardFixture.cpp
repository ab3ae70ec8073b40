/*
 * Runs the real processor without a host. The constructor configures and prepares it, and modules
 * are created and handed to the processor, which owns them. Parameters are set through host
 * parameters, and blocks are processed under the processor's callback lock.
 */
#include "BoardFixture.h"

BoardFixture::BoardFixture (double sampleRate, int blockSize, int numOutputChannels)
{
    processor.setPlayConfigDetails (numOutputChannels, numOutputChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

NodeBase* BoardFixture::place (const juce::String& type, int slot)
{
    auto node = Quillet::createModule (type, &processor, {});
    // An unknown type places nothing.
    if (node == nullptr)
        return nullptr;
    node->setSlot (slot);
    // The raw pointer is taken before the move, since node is empty afterwards.
    auto* raw = node.get();
    processor.placeNode (std::move (node));
    return raw;
}

TestCVSource* BoardFixture::placeCVSource (int slot)
{
    auto node = std::make_unique<TestCVSource> (&processor);
    node->setSlot (slot);
    auto* raw = node.get();
    processor.placeNode (std::move (node));
    return raw;
}

void BoardFixture::setParam (NodeBase* node, int k, float value)
{
    auto* p = node->getParameter (k);
    if (p == nullptr)
        return;
    const float lo = p->min.load(), hi = p->max.load();
    // Maps the value linearly onto 0..1, e.g. min 20, max 20000, value 10010 gives 0.5.
    p->setValueNotifyingHost ((value - lo) / (hi - lo));
}

void BoardFixture::connect (TestCVSource* source, NodeBase* node, int inputNumber)
{
    int n = 0;
    for (const auto& io : node->state.getChildWithName (NodeBase::IO))
    {
        if (! (bool) io.getProperty (NodeBase::IO_IS_INPUT))
            continue;
        // Only input jacks are counted, in the order of the IO children; a number past the last
        // input connects nothing.
        if (n++ == inputNumber)
        {
            processor.connectJacks (io.getProperty (NodeBase::IO_ID).toString(), source->outputId());
            return;
        }
    }
}

void BoardFixture::process (juce::AudioBuffer<float>& buffer)
{
    // The lock is held as the host's audio callback would hold it.
    const juce::ScopedLock sl (processor.getCallbackLock());
    processor.processBlock (buffer, midi);
}

juce::MemoryBlock BoardFixture::save()
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

#pragma once

#include "modules/ControlNodeBase.h"

/** Fans one CV out to four outputs: every block it copies its input into one buffer that the
    outputs "out1" to "out4" all read. It has no parameters (its state has no "params" child). */
class DispatcherNode : public ControlNodeBase
{
public:
    DispatcherNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~DispatcherNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void ioChanged() override;
    void assignReadPointerToJack (QLJackNode* jack) override;

    CVOutputBuffer outputBuffer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DispatcherNode)
};

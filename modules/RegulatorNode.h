#pragma once

#include "modules/ControlNodeBase.h"

/** Reshapes one CV per sample: folds it to its magnitude or stretches 0..1 to -1..1, quantizes
    it, scales it, dims it to a fifth and inverts it, in that order. The output feeds the
    panel's signal display. */
class RegulatorNode : public ControlNodeBase
{
public:
    enum Param { dim = 0, invert, remap, quantize, gain };

    RegulatorNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~RegulatorNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void assignReadPointerToJack (QLJackNode* jack) override;

    /** One input sample through remap, quantize, gain, dim and invert, as processBlock does it
        with values read at the block start. */
    static float shape (float x, int remapMode, float quantizeValue, float gainValue, bool dimmed, bool inverted) noexcept;

    CVOutputBuffer outputBuffer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegulatorNode)
};

#pragma once

#include "engine/NodeBase.h"

#include <array>
#include <atomic>

/** Gain, balance and polarity. Two CV inputs: input 0 moves the balance, input 1 the gain,
    at every sample. Keeps a copy of the last block for the panel's meter. */
class GainNode : public NodeBase
{
public:
    enum Param { pan = 0, gain = 1, invert = 2 };

    GainNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~GainNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** RMS of one channel of the last processed block, over the whole prepared length. Any
        thread: the audio thread publishes it after each block. */
    float getRMS (int channel) const;

private:
    void publishLevels() noexcept;

    juce::AudioBuffer<float> meterBuffer;
    std::array<std::atomic<float>, 2> levels {};
};

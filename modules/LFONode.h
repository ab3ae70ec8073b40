#pragma once

#include "modules/ControlNodeBase.h"

#include <atomic>
#include <cstdint>

/** Low-frequency oscillator with three CV outputs running one waveform at half, normal and
    double rate: sine, triangle, square or saw read from the shared 1024-point tables with
    linear interpolation, or a random sample-and-hold. The phases restart from the host's
    musical position on the first playing block after the transport stood still, and from 0
    when the waveform changes. */
class LFONode : public ControlNodeBase
{
public:
    enum Param { waveform = 0, rate, amp };
    enum Waveform { sine = 0, triangle, square, saw, random };

    static constexpr int tableSize = 1024;

    LFONode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~LFONode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void assignReadPointerToJack (QLJackNode* jack) override;

    /** The phase the normal-rate output restarts from at a host position in quarter notes:
        the whole quarter notes scaled by 1024 / sampleRate are taken off the position, in
        single precision. Not yet wrapped into one period. */
    static float resyncPhase (double ppqPosition, float sampleRate) noexcept;

    /** A phase brought into [0, 1024) by whole periods; a value that is not finite gives 0. */
    static float wrapPhase (float phase) noexcept;

    /** The table of a waveform value (1 triangle, 2 square, 3 saw, anything else sine): 1025
        points, the last a guard point repeating point 1023. */
    static const float* tableFor (int waveformValue) noexcept;

    float halfRatePhase = 0.0f, normalRatePhase = 0.0f, doubleRatePhase = 0.0f;
    float halfRateHeld = 0.0f, normalRateHeld = 0.0f, doubleRateHeld = 0.0f;
    bool resyncPending = false;

    CVOutputBuffer halfRateBuffer, normalRateBuffer, doubleRateBuffer;

protected:
    void paramChanged (int k, float value) override;

private:
    /** The module's own generator (xorshift64*): 31-bit results, no lock, audio thread only. */
    uint32_t nextRandom31() noexcept;
    float nextRandomValue() noexcept;

    void runTables (const float* table, float gain, float halfIncrement, float normalIncrement, float doubleIncrement, int count) noexcept;

    uint64_t randomState;
    std::atomic<bool> phaseResetPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFONode)
};

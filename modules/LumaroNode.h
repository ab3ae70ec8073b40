#pragma once

#include <array>
#include <memory>

#include <juce_dsp/juce_dsp.h>

#include "dsp/CReverseBuffer.h"
#include "dsp/DelayLine.h"
#include "dsp/MoorerReverbBank.h"
#include "dsp/TptStateVariableFilter.h"
#include "engine/NodeBase.h"

/** Reverb with a tempo-synced reverse part.

    Each channel's input is split by "reverse" into a forward part and a reverse part. The
    reverse part is played backwards in windows of four beats (eight above 240 bpm) with short
    fades at the window ends, and two echo lines per channel repeat it, one of them at another
    speed (half speed on the left, double speed on the right). Each part has its own
    reverberator, the reverse one decaying 10 % faster; the wet sum is band-limited by a
    high-cut low-pass and a low-cut high-pass and added to the dry signal scaled by 1 - "mix".

    No jacks; the side chain and MIDI are not read. The tempo comes from the processor's
    transport position.

    Threading: parameter callbacks only store values (NodeBase); the audio thread applies every
    changed value to the reverberators and filters at the start of a block, so no reverberator or
    filter is ever touched by two threads. */
class LumaroNode : public NodeBase
{
public:
    enum Param { preDelay = 0, decay, reverse, vibe, damping, lowCut, highCut, mix, bypass, numParams };

    static constexpr int numEchoLines = 4;
    /** Host tempos are limited to this range; a missing or unusable tempo counts as 120. */
    static constexpr float minTempo = 20.0f, maxTempo = 999.0f, fallbackTempo = 120.0f;

    LumaroNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~LumaroNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** The tempo the module follows for a host tempo (limited, with the fallback applied). */
    static float usableTempo (double hostBpm) noexcept;

    /** Two beats in samples at a tempo and rate, or four beats above 240 bpm. */
    static float twoBeatsForTempo (float bpm, float rate) noexcept;

    /** Length of the reverse window, in samples, at a tempo and rate. */
    static float windowForTempo (float bpm, float rate) noexcept;

    const CReverseBuffer<float>* getReverseBuffer (int channel) const noexcept;
    const DelayLine* getEchoLine (int k) const noexcept;
    /** The four reverberators: the forward part's of each channel in lanes 0 and 1, the
        reverse part's in lanes 2 and 3. */
    const MoorerReverbBank& getReverbs() const noexcept { return reverbs; }
    static constexpr int forwardLane (int channel) noexcept { return channel & 1; }
    static constexpr int reverseLane (int channel) noexcept { return 2 + (channel & 1); }
    float getLastBpm() const noexcept { return lastBpm; }
    float getHighCutFrequency() const noexcept { return highCutFilter.getCutoffFrequency(); }
    float getLowCutFrequency() const noexcept { return lowCutFilter.getCutoffFrequency(); }

private:
    float hostTempo() const noexcept;
    void setUpTempo (float bpm) noexcept;
    void applyParameter (int k, float value) noexcept;
    void applyChangedParameters() noexcept;
    void processChunk (juce::AudioBuffer<float>& main, int start, int numSamples, int numCh, float mixAmount, float reverseAmount) noexcept;
    void resetState() noexcept;
    float saneCutoff (float hz) const noexcept;

    /** The forward and reverse reverberators of both channels, stepped side by side (see
        forwardLane() and reverseLane()); they differ only in decay and side. */
    MoorerReverbBank reverbs;
    std::array<std::unique_ptr<CReverseBuffer<float>>, 2> reverseBuffers;
    std::array<std::unique_ptr<DelayLine>, numEchoLines> echoLines;
    juce::AudioBuffer<float> forwardSignal;
    juce::AudioBuffer<float> reverseSignal;
    juce::AudioBuffer<float> wetSignal;
    juce::AudioBuffer<float> reverbOutput; // one channel per reverberator lane
    TptStateVariableFilter highCutFilter;
    TptStateVariableFilter lowCutFilter;
    float lastBpm = -1.0f;
    const std::array<float, numEchoLines> echoDelayFactors { 0.5f, 1.0f, 0.5f, 0.2f };
    const std::array<float, numEchoLines> echoGlides { 0.0f, 0.0f, 0.5f, -1.0f };

    /** The parameter values the reverberators and filters currently run with. */
    std::array<float, numParams> appliedValues {};
    /** The rate the DSP is built for (the prepared rate, made usable). */
    float dspRate = 44100.0f;
    bool prepared = false;
};

#pragma once

#include <juce_dsp/juce_dsp.h>

#include "modules/ControlNodeBase.h"

#include <array>
#include <atomic>

/** Envelope follower: folds the main signal (or, with "use_sc" on, the side chain) to one
    channel, band-limits it with a low-pass and a high-pass filter, follows its peak level with
    separate attack and release coefficients and writes tanh (envelope x 3 x amp) as its CV.
    The audio buffers are only read. The output feeds the panel's signal display.

    Threading: a parameter change only stores its value; new filter coefficients are computed
    by the audio thread between blocks (no allocation), and the coefficients of the envelope
    are taken at each block start.

    For speed the two filters and the follower run in one loop, with the framework filter's
    arithmetic (its output is sample-identical to the framework's filter chain), and tanh is a
    rational approximation within -120 dB of the library's. */
class EnvFollowerNode : public ControlNodeBase
{
public:
    enum Param { attack = 0, release, lpCutoff, hpCutoff, amp, useSidechain };

    EnvFollowerNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~EnvFollowerNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void assignReadPointerToJack (QLJackNode* jack) override;

    /** A cut-off in Hz as the filters take it: kept just below half the sample rate. */
    static float limitCutoff (float cutoff, float sampleRate) noexcept;

    /** A second-order section as the framework's IIR filter runs it (transposed direct form
        II): coefficients b0, b1, b2, a0 (always 1 here), a1, a2 and two state values. */
    struct Section
    {
        std::array<float, 6> c {};
        float s1 = 0.0f, s2 = 0.0f;
    };

    juce::AudioBuffer<float> workBuffer;
    CVOutputBuffer outputBuffer;
    Section lowPass, highPass;
    float envelope = 0.0f;
    float attackCoefficient = 1.0f, releaseCoefficient = 1.0f;

protected:
    void paramChanged (int k, float value) override;

private:
    enum FilterRequest : uint32_t { lowPassRequest = 1, highPassRequest = 2 };

    void updateCoefficients (uint32_t which) noexcept;

    std::atomic<uint32_t> filterRequests { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerNode)
};

#pragma once

#include <array>
#include <memory>

#include "dsp/DelayLine.h"
#include "dsp/VintageViber.h"
#include "engine/NodeBase.h"

/** Delay with a gliding read head. Per channel a 3 s line is read at a fractional position; a
    change of the delay time slides the read head to the new distance within 0.3 s (bending the
    echoes' pitch) instead of jumping. The line takes the input plus the fed-back echo through
    a fixed 8 kHz one-pole low-pass, so every repeat is darker than the last. The output is a
    dry/wet mix times an output gain, and the whole of it then passes the focus stage. CV moves
    the delay time, the feedback and the mix, read every 16 samples. When the host transport
    stops, the first stopped block passes untouched and both lines are emptied.

    Threading: parameter callbacks only store values (NodeBase). The audio thread owns the
    glide, the focus stage and the lines: at the start of every processed block it re-aims the
    glide when the stored delay differs from the target it last aimed at and re-tunes the focus
    stage when the stored focus differs from the one it runs with. Preparation builds new
    lines and a new focus stage while the module is not processed. */
class TarrowNode : public NodeBase
{
public:
    enum Param { delay = 0, feedback, mix, focus, gain, bypass, numParams };
    enum Input { delayInput = 0, feedbackInput, mixInput };

    /** CV is read once per this many samples. */
    static constexpr int cvInterval = 16;
    static constexpr double lineSeconds = 3.0;
    static constexpr float glideSeconds = 0.3f;
    static constexpr double feedbackCutoffHz = 8000.0;
    static constexpr float delayMin = 0.0005f, delayMax = 1.5f;
    static constexpr float feedbackMin = 0.0f, feedbackMax = 0.99f;
    static constexpr float mixMin = 0.0f, mixMax = 1.0f;
    /** One unit of CV moves a parameter by half its maximum. */
    static constexpr float delayCVScale = delayMax * 0.5f;
    static constexpr float feedbackCVScale = feedbackMax * 0.5f;
    static constexpr float mixCVScale = mixMax * 0.5f;

    /** One-pole low-pass in the feedback loop: state = stateWeight x state + inputWeight x input. */
    struct FeedbackFilter
    {
        float inputWeight = 0.5f;
        float stateWeight = 0.5f;
        float filterState = 0.0f;
    };

    TarrowNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~TarrowNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** A modulated setting: the sum limited to [lo, hi]; NaN (from a broken CV source) gives lo. */
    static float clampModulated (float v, float lo, float hi) noexcept { return juce::jmin (juce::jmax (lo, v), hi); }

    const DelayLine* getDelayLine (int channel) const noexcept;
    const VintageViber* getFocusStage() const noexcept { return vintageViber.get(); }

    std::unique_ptr<VintageViber> vintageViber;
    std::array<FeedbackFilter, 2> feedbackFilter;
    int lineLength = 0;
    float glideTime = 0.0f;
    bool wasPlaying = false;
    std::array<std::unique_ptr<DelayLine>, 2> delayLines;

private:
    /** Empties a line and sets its heads for the stored delay, without glide. */
    void restartLine (DelayLine& line, float delaySamples) noexcept;

    /** Aims every line's glide at a delay in samples, from its current distance. */
    void aimGlides (float targetSamples) noexcept;

    /** What one block runs with: the stored values, read once at the block start, and the
        CV sources (nullptr when unconnected). */
    struct BlockSettings
    {
        float delaySeconds, feedbackAmount, mixAmount, gainValue;
        const float* delayCV;
        const float* feedbackCV;
        const float* mixCV;
    };

    /** The delay in samples the delay CV asks for at sample n. */
    float modulatedTarget (const BlockSettings& s, int n) const noexcept;

    /** Line c's samples for one channel: read, feed back through the low-pass, write, mix;
        the glide checked and aimed at every sample. */
    void runChannel (int c, float* io, int numSamples, const BlockSettings& s) noexcept;

    /** The same without a glide and without delay CV, with the line stepped as a run. */
    void runSteady (int c, float* io, int numSamples, const BlockSettings& s) noexcept;

    /** Both channels side by side the same way; false (and nothing done) when a line's heads
        are off the whole-sample grid. */
    bool runBothSteady (float* left, float* right, int numSamples, const BlockSettings& s) noexcept;

    bool isHostPlaying() const noexcept;

    /** The delay in samples the glides were last aimed at. */
    float aimedTarget = 0.0f;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarrowNode)
};

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

#include "dsp/Biquad.h"
#include "dsp/DCBlocker.h"
#include "dsp/OnePoleLowPass.h"
#include "dsp/SaturationCurve.h"
#include "engine/NodeBase.h"

/** Saturator. Inside each block the audio runs at eight times the host rate through an
    asymmetric exponential curve and a soft limiter, a one-pole tone low-pass, a DC blocker and
    an output gain, optionally against its own envelope ("sag"); the loudness the drive adds is
    compensated and the result mixed with the dry signal before coming back to the host rate.
    CV inputs 0, 1 and 2 move drive, warmth and sag, read every 16 host samples.

    The oversampler's latency is neither reported nor compensated; dry and wet share it.

    Threading: drive, warmth and sag are read from paramValues at every CV step (16 host
    samples), the others once at the block start; no coefficient is written off the audio
    thread. */
class FendraNode : public NodeBase
{
public:
    enum Param { drive = 0, warmth, sag, gain, mix, bypass };
    enum Input { driveInput = 0, warmthInput, sagInput };

    static constexpr int oversamplingOrder = 3;
    static constexpr int oversamplingFactor = 1 << oversamplingOrder;
    /** CV is read once per this many oversampled samples (16 host samples). */
    static constexpr int cvInterval = 16 * oversamplingFactor;
    /** Input magnitude admitted to the oversampler; far above any real signal, it keeps the
        oversampler's filter state finite for any finite input. */
    static constexpr float inputLimit = 1.0e4f;

    FendraNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~FendraNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** Loudness compensation divisor for a drive: 0.85 at drive 1 rising to 4.0 at drive 64
        on a logarithmic drive scale. */
    float compensationFor (float driveValue) const noexcept;

    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> envelopeBuffer;
    juce::AudioBuffer<float> dryBuffer;
    OnePoleLowPass toneFilters[2];
    DCBlocker dcBlockers[2];
    Biquad sagFilters[2];
    float logDriveMin = 0.0f;
    float logDriveMax = 1.80618f;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;

private:
    /** Curve and soft limiter of both channels' oversampled samples [start, end) into
        wetBuffer. */
    void shapeInterval (const float* const* dry, int start, int end, float workingDrive, const SaturationCurve& curve) noexcept;

    /** Tone low-pass, DC blocker and gain of both channels of wetBuffer over [start, end), in
        place. */
    void filterInterval (int start, int end, float gainValue) noexcept;

    /** Each channel's sag envelope of wetBuffer into envelopeBuffer, with its peak and peak
        magnitude. */
    void followEnvelope (int numOversampled, float* peaks, float* envelopePeaks) noexcept;

    /** Pushes one channel of wetBuffer against its envelope (normalised by its peak), with the
        sag read at each CV step; returns the channel's new peak magnitude. */
    float applySag (int ch, int numOversampled, float peak, const float* sagCV) noexcept;

    /** The sag parameter as read at each CV step of the current block. */
    std::vector<float> stepSag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FendraNode)
};

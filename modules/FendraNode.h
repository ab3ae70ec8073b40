#pragma once

#include <memory>
#include <vector>

#include "dsp/Biquad.h"
#include "dsp/DCBlocker.h"
#include "dsp/OnePoleLowPass.h"
#include "dsp/SaturationCurve.h"
#include "dsp/StereoOversampler.h"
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

    /** Filter memories, per channel, between blocks. */
    OnePoleLowPass toneFilters[2];
    DCBlocker dcBlockers[2];
    Biquad sagFilters[2];
    float logDriveMin = 0.0f;
    float logDriveMax = 1.80618f;

private:
    /** Tone low-pass, DC blocker and gain of the interleaved wet pairs [start, end), in
        place; with the envelope, also the sag envelope of the result, raising each channel's
        peak and peak magnitude. */
    template <bool withEnvelope>
    void filterInterval (int start, int end, float gainValue, float* peaks, float* envelopePeaks) noexcept;

    /** Sets the sag envelope's double pole for the drive in force at the end of the block. */
    void setSagPole (float finalDrive) noexcept;

    /** The sag envelope of the interleaved wet pairs into envelope, with each channel's peak
        and peak magnitude. */
    void followEnvelope (int numOversampled, float* peaks, float* envelopePeaks) noexcept;

    /** Both channels, up-sampled, interleaved: the dry signal, then the mix. */
    std::unique_ptr<StereoOversampler> oversampler;
    /** The wet signal and its sag envelope at the oversampled rate, left and right
        interleaved. */
    std::vector<float> wet, envelope;
    /** The sag parameter as read at each CV step of the current block. */
    std::vector<float> stepSag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FendraNode)
};

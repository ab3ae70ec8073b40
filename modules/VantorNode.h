#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

#include "engine/NodeBase.h"

/** Feed-forward compressor with a 12 dB soft knee. The detector is a copy of the main input or
    of the side chain, optionally low-passed at 100 Hz; every channel is compressed from its own
    detector channel (no stereo link). The smoothed reduction plus makeup gain is applied, mixed
    with the dry signal and clipped to -1..+1. No jacks, no CV.

    Threading: attack and release coefficients are computed by whichever thread changes the
    parameter and published as atomics; everything else the audio thread reads per block from
    paramValues. gainReduction is written by the audio thread and read by the panel. */
class VantorNode : public NodeBase
{
public:
    enum Param { threshold = 0, ratio, attack, release, makeup, mix, sidechain, useLpf, bypass };

    using DetectorFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    VantorNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~VantorNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** Per channel: smoothed gain reduction in dB (0 or above). Audio thread only. */
    float reductionEnvelope[2] { 0.0f, 0.0f };

    /** Per channel: minus the mean reduction of the last processed block, in dB (0 or below),
        for the panel's meter. */
    std::array<std::atomic<float>, 2> gainReduction;

    /** Width of the soft knee in dB. */
    const float kneeWidth = 12.0f;

    /** One-pole smoothing coefficients of the reduction while it rises / falls or holds. */
    std::atomic<float> attackCoefficient { 0.0f };
    std::atomic<float> releaseCoefficient { 0.0f };

    /** The two second-order sections of the 4th-order Butterworth detector low-pass. */
    DetectorFilter detectorLowPass1, detectorLowPass2;

    /** The detector signal of the current block, two channels of the prepared block size. */
    juce::AudioBuffer<float> detectorBuffer;

    /** exp(-1 / (rate * 0.001 * ms)): per-sample coefficient of a time constant of ms. */
    static float smoothingCoefficient (float rate, float ms) noexcept;

    /** Whether the vectorised passes run eight lanes (AVX2) rather than four; set at
        preparation from what the machine offers (tests switch it off to check the other). */
    bool useEightLanes = false;

    /** Cut-off of the detector low-pass. */
    static constexpr double detectorCutoffHz = 100.0;

protected:
    void paramChanged (int k, float value) override;

private:
    /** Replaces the detector samples with the wanted reduction (dB) of the static curve. */
    void wantedReduction (float* detector, int n, float T, float R) const noexcept;

    /** Replaces each channel's wanted reduction with the smoothed one, carrying
        reductionEnvelope, and adds up each channel's smoothed values. */
    void smoothReduction (float* const (&reduction)[2], int numCh, int n, float attackCoeff, float releaseCoeff,
                          float (&sums)[2]) noexcept;

    /** Applies the smoothed reduction plus makeup to one channel, mixes and clips. */
    void applyGain (float* out, const float* smoothed, int n, float M, float m) const noexcept;

    /** The rate the coefficients are computed for; atomic because parameter callbacks on other
        threads read it. */
    std::atomic<float> coefficientRate { 44100.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorNode)
};

#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/StereoLadderFilter.h"
#include "engine/NodeBase.h"

/** Resonant ladder filter: low-pass, band-pass or high-pass at 12 or 24 dB per octave, with
    CV on cut-off, resonance and drive (read every 16 samples), an automatic loudness
    compensation that pulls the filtered level back toward the unfiltered one (at most x2),
    and an output gain.

    Threading: parameter callbacks only store values (NodeBase). The audio thread derives the
    filter mode at the start of every processed block and switches the filter there, so the
    filter's coefficients and state are only ever touched by the audio thread (and by
    preparation, which never overlaps processing). */
class KelvoNode : public NodeBase
{
public:
    enum Param { cutoff = 0, q, drive, gain, type, slope, bypass, numParams };
    enum Input { cutoffInput = 0, qInput, driveInput };

    using Mode = juce::dsp::LadderFilterMode;

    /** CV and filter settings are evaluated once per this many samples. */
    static constexpr int segmentLength = 16;
    static constexpr float cutoffMin = 60.0f, cutoffMax = 20000.0f;
    static constexpr float resonanceMin = 0.0f, resonanceMax = 0.999999f;
    static constexpr float driveMin = 1.0f, driveMax = 4.0f;
    /** One unit of CV moves a parameter by half its maximum. */
    static constexpr float cutoffCVScale = cutoffMax * 0.5f;
    static constexpr float resonanceCVScale = resonanceMax * 0.5f;
    static constexpr float driveCVScale = driveMax * 0.5f;
    /** Largest compensation factor. */
    static constexpr float maxCompensation = 2.0f;

    KelvoNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~KelvoNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** The mode "type" and "slope" select: exactly 0 and 1 pick low- and band-pass, anything
        else high-pass; a slope of exactly 0 gives 12 dB per octave, anything else 24. */
    static Mode modeFor (float typeValue, float slopeValue) noexcept;

    /** The mode the stored "type" and "slope" select. */
    Mode getModeFromParam() const noexcept;

    /** The mode the filter runs in. */
    Mode getAppliedMode() const noexcept { return appliedMode; }

    /** A modulated setting: the sum limited to [lo, hi]; NaN (from a broken CV source) gives lo. */
    static float clampModulated (float v, float lo, float hi) noexcept { return juce::jmin (juce::jmax (lo, v), hi); }

    float compensationGain = 1.0f;
    float smoothedInputLevel = 0.0f;
    float smoothedOutputLevel = 0.0f;
    /** The framework's ladder filter, computed to the bit as the framework does, for both
        channels in one pass. */
    StereoLadderFilter ladder;

private:
    void applyMode (Mode m) noexcept;

    /** 0.3 times the sum of the channels' root-mean-square levels, from their sums of squares. */
    static float levelOf (const double* squares, int numCh, int numSamples) noexcept;

    Mode appliedMode = Mode::LPF12;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoNode)
};

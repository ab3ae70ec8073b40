#pragma once

#include <array>
#include <atomic>

#include <juce_dsp/juce_dsp.h>

#include "dsp/BandFollower.h"
#include "dsp/BandPassBank.h"
#include "dsp/RetroDecimator.h"
#include "engine/NodeBase.h"

/** Channel vocoder. The main signal is the modulator; the carrier is either a block of noise made
    at preparation or, with "source" on, the side chain. The modulator is pre-emphasised, shaped
    and split into 8 to 32 band-passes whose followed magnitudes gate the matching band-passes of
    the carrier. The carrier bands are summed with a gain per region, mixed with the dry input and
    the whole block passes a 60 Hz high-pass and a 12 kHz low-pass.

    CV input 0 ("nasal") and input 1 ("formant") move the carrier bands, read every 16 samples.

    Threading: host-parameter changes only raise flags; the audio thread recomputes the band layout,
    the band gains and the follower coefficients at the start of the next block, so every piece of
    DSP state below is touched by the audio thread alone (and by prepareToPlay, which never overlaps
    processing). */
class MorvexNode : public NodeBase
{
public:
    enum Param
    {
        numBands = 0,
        carrierGain,
        lowGain,
        midGain,
        highGain,
        attack,
        release,
        formant,
        clarity,
        nasal,
        retro,
        source,
        mix,
        bypass
    };

    enum Input { nasalInput = 0, formantInput = 1 };

    static constexpr int maxBands = 32;

    MorvexNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~MorvexNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** Band centres, band filters and band gains from the current parameter values. Audio thread,
        or before processing starts. */
    void updateFilterbank();

    /** Band gains from the region gains and the carrier centres as they stand. Audio thread, or
        before processing starts. */
    void updateEQ();

    /** Index into bandCounts for a "num_bands" value: truncated toward zero, held within 0..4. */
    static int bandCountIndex (float numBandsValue) noexcept;

    /** Highest cut-off the band and fixed filters are given, as a fraction of the sample rate. */
    static constexpr float maxCutoffRatio = 0.49f;

    using Duplicator = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    enum BandGroup { modulatorBands = 0, carrierBands = 1 };

    /** The modulator band-passes and the carrier band-passes, each bank holding both channels
        (which always share their coefficients). */
    std::array<BandPassBank, 2> bandFilters;
    static_assert (BandPassBank::maxBands == maxBands);
    /** Followers of channel 0, then of channel 1. */
    std::array<BandFollower, 2 * maxBands> followers;
    /** Working copy of the main block: the pre-emphasised modulator. */
    juce::AudioBuffer<float> modulatorBuffer;
    /** Two channels of one prepared block of noise in [0, 0.5): the internal carrier. */
    juce::AudioBuffer<float> noiseBuffer;
    Duplicator preShelf, preHighPass, preLowPass, postLowPass, postHighPass;
    std::array<float, maxBands> bandGains {};
    std::array<float, maxBands> modulatorFreqs {};
    std::array<float, maxBands> carrierFreqs {};
    static constexpr std::array<int, 5> bandCounts { 8, 12, 16, 24, 32 };

protected:
    void paramChanged (int k, float value) override;

private:
    struct BlockSettings
    {
        int n;
        float mix, clarity, carrierGain, formant, nasal, q;
        bool retro;
        bool useSidechain;
    };

    static float resonanceFor (float clarityValue) noexcept;
    float clampCutoff (float hz) const noexcept;
    void setBandLayout (int n, float formantValue, float nasalValue, float q);
    void setCarrierBands (int n, float formantValue, float nasalValue, float q);
    void applyEQ (int n, float low, float mid, float high) noexcept;
    void setFollowerTimes (float attackValue, float releaseValue) noexcept;
    void processSection (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, int start, int length,
                         const BlockSettings& settings);
    void resetAllFilters() noexcept;

    RetroDecimator retroDecimator;
    float appliedQ = -1.0f;
    int appliedQBands = 0;

    std::atomic<bool> filterbankPending { false };
    std::atomic<bool> eqPending { false };
    std::atomic<bool> followersPending { false };
};

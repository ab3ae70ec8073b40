#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

/** Shape of one filter-bank band. Value 5 is FilterType::AllPass (AllPass alone names the
    reverberator's all-pass stage). */
enum class FilterType : int32_t
{
    None = 0,
    HighPass = 1,
    FirstOrderHighPass = 2,
    LowShelf = 3,
    BandPass = 4,
    AllPass = 5,
    FirstOrderAllPass = 6,
    Notch = 7,
    Peak = 8,
    HighShelf = 9,
    FirstOrderLowPass = 10,
    LowPass = 11
};

/** The equaliser's signal engine: eight bands of three IIR sections each, a makeup gain stage and
    a soft clipper, run in place on the owner's block.

    Coefficient handover is lock-free. updateBand() turns a band record into three normalised
    biquads and publishes them in the band's mailbox (a sequence-counted set of atomics); the
    audio thread picks up every complete mailbox at the start of the next block and copies the
    values into the coefficient objects its sections already hold. Every section holds a
    five-value (second-order) coefficient object for its whole life (first-order shapes and the
    pass-through are stored as biquads with zero second-order terms), so a filter never changes
    order, never resets itself and never reallocates its memory or its coefficient storage on
    the audio thread. A block runs with either the whole previous band or the whole new band,
    never with a half-installed one; the audio thread takes no lock, and no writer ever copies
    values into storage the audio thread is reading.

    Processing. processorChain holds the coefficient objects, the makeup gain stage and the
    clipper, and describes what a block goes through: the 24 sections in band order, the gain,
    then the clipper. process() does not call the chain, though: it runs the same difference
    equations (JUCE's IIR::Filter, transposed direct form II, with the same operations in the
    same order) for both channels at once in SIMD lanes, with the memories kept in
    sectionMemories between blocks (snapped to zero at the end of a block as the framework
    does). Where the processor has AVX-512 (CascadeKernels), every section of the cascade
    steps at once, eight to a register, each one sample behind the one before it, over
    stretches of up to 512 samples, with the gain, the clipper and the output's sums of squares
    in the same loop; elsewhere stretches of up to 64 samples go through passes of up to eight
    sections, two to an SSE register. That gives the same output as the chain to the last bit, at a fraction of its cost. A section that passes its input through unchanged, b0 = 1, b1 = a1 and b2 = a2 (the
    pass-through, or a band at 0 dB whose normalisation came out exact), and whose memories are
    zero is skipped: with finite input it would return every sample unchanged and keep its
    memories zero. Should a non-finite value appear anywhere in the cascade (it always reaches
    the cascade's output), or a magnitude near the float range that could overflow inside a
    skipped section, the stretch is run again with every section, so that such input poisons
    the memories exactly as the framework's filters do (until resetState()).

    Threads: updateBand() and setMakeupGain() may be called from any thread; updateBand() for one
    band from several threads at once is serialised by a short spin among those writers only.
    prepare(), setClipper() and resetState() run while no block is being processed (preparation,
    or on the audio thread itself). process() and applyPendingCoefficients() run on the audio
    thread. The band records are written by the owner and read only by updateBand(), on the
    owner's writing thread; the audio thread never reads them. */
class Filterbank
{
public:
    /** One band record. */
    struct Band
    {
        FilterType type = FilterType::Peak;
        float frequency = 1000.0f; ///< corner or centre frequency, Hz
        float q = 0.707f;          ///< quality factor of the primary section
        int32_t order = 2;         ///< <= 2: one section, 3..4: two, >= 5: three
        float gainFactor = 1.0f;   ///< linear gain of shelf and peak shapes
    };

    /** One normalised section: b0, b1, b2, a1, a2 (a0 = 1). */
    using Biquad = std::array<float, 5>;
    /** The three sections of a band, in processing order. */
    using BandCoefficients = std::array<Biquad, 3>;

    using Section = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using BandChain = juce::dsp::ProcessorChain<Section, Section, Section>;
    using GainStage = juce::dsp::Gain<float>;
    using ClipperStage = juce::dsp::WaveShaper<float, float (*) (float)>;
    using Chain = juce::dsp::ProcessorChain<BandChain, BandChain, BandChain, BandChain, BandChain, BandChain, BandChain,
                                            BandChain, GainStage, ClipperStage>;

    static constexpr size_t numBands = 8;
    static constexpr size_t sectionsPerBand = 3;
    static constexpr size_t gainStageIndex = 8;
    static constexpr size_t clipperStageIndex = 9;
    static constexpr int maxChannels = 2;

    /** Highest frequency any section is designed at, as a fraction of the sample rate. At or
        above half the sample rate the bilinear designs put poles outside the unit circle (a
        20 kHz high shelf or a 22 kHz high cut on a 22.05 or 32 kHz host), so every frequency is
        clamped below this; at 44.1 kHz and above the module's own ranges stay untouched up to
        21.6 kHz. */
    static constexpr double maxFrequencyRatio = 0.49;
    /** Lowest design frequency, Hz: below it single precision cannot hold the poles of a
        second-order section apart from z = 1 at high sample rates (the module's lowest is 12 Hz). */
    static constexpr float minFrequency = 10.0f;
    static constexpr float minQ = 0.025f, maxQ = 100.0f;
    static constexpr float minGainFactor = 1.0e-5f, maxGainFactor = 1.0e5f;

    /** Eight flat peak bands at 20 x 160^(i/7) Hz, q 0.707, order 2, gain 1; sample rate 0; the
        sections hold the framework's default (silent) coefficients until prepared. */
    Filterbank();
    ~Filterbank();

    /** Derives band `index`'s three sections from its record and publishes them for the audio
        thread. Does nothing while sampleRate is not above 0, or for a type outside 0..11.
        Allocates nothing and takes no lock. index must be below 8. */
    void updateBand (size_t index);

    /** Prepares the 24 sections (one filter per channel, up to two channels, memories cleared)
        and the gain stage (ramp 0 s), then installs whatever updateBand() has published. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Makeup gain, linear; applied from the next processed block, without a ramp. Any thread. */
    void setMakeupGain (float linearGain) noexcept;
    float getMakeupGain() const noexcept { return makeupGain.load (std::memory_order_relaxed); }

    /** Plugs the clipper function into stage 9. While none is set the clipper stage is skipped. */
    void setClipper (float (*function) (float)) noexcept;

    /** Audio thread: installs pending coefficients and the makeup gain, then runs the chain's
        stages in place on the block's first channels (at most the prepared channel count;
        further channels are left untouched). Takes no lock and allocates nothing. */
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    /** process(), and each processed channel's sum of output squares, in double and in sample
        order: [0] the first channel, [1] the second (the first again for one channel).
        Nothing when no sample was processed. */
    std::optional<std::array<double, 2>> processAndMeasure (juce::dsp::AudioBlock<float> block) noexcept;

    /** Audio thread: copies every completely published band into its sections. */
    void applyPendingCoefficients() noexcept;

    /** Clears every filter memory (after non-finite input, for instance). Audio thread. */
    void resetState() noexcept;

    /** The sections a record gives at a sample rate, with the frequency, q and gain clamped to
        safe ranges and every section's poles strictly inside the unit circle as stored in single
        precision; nothing for a type outside 0..11 or a sample rate not above 0. */
    static std::optional<BandCoefficients> makeBandCoefficients (const Band& band, double sampleRate) noexcept;

    /** The frequency a section is designed at: f clamped to [minFrequency, maxFrequencyRatio x sr]. */
    static float safeFrequency (float frequency, double sampleRate) noexcept;

    /** Coefficients currently installed in band `index`'s sections (audio thread, or while no
        block runs). */
    BandCoefficients getInstalledCoefficients (size_t index) const noexcept;

    /** The coefficient object section `section` of band `band` holds (for inspection). */
    const juce::dsp::IIR::Coefficients<float>& getSectionCoefficients (size_t band, size_t section) const noexcept;

    /** Magnitude of a cascade of sections at a frequency, computed in double precision. */
    static double magnitudeOf (const BandCoefficients& cascade, double frequency, double sampleRate) noexcept;

    int getPreparedChannels() const noexcept { return preparedChannels; }

    /** The eight band records (never resized). */
    juce::Array<Band> bands;
    /** Stages 0..7 band chains, 8 makeup gain, 9 clipper. process() uses the chain's
        coefficients, gain and clipper function with its own memories; the chain's filters keep
        their own memories, so running the chain directly on a second bank is the framework's
        reference for what process() computes. */
    Chain processorChain;
    /** Set by the owner before updateBand() and prepare(); 0 = not prepared. */
    std::atomic<double> sampleRate { 0.0 };

private:
    struct Mailbox
    {
        std::atomic<uint32_t> sequence { 0 };                        ///< odd while a writer is inside
        std::array<std::atomic<float>, sectionsPerBand * 5> values {}; ///< three biquads
    };

    /** Memories of one section (JUCE's lv1 and lv2), per channel. */
    struct SectionMemory
    {
        std::array<float, maxChannels> v1 {}, v2 {};
    };

    /** processAndMeasure() on processors where CascadeKernels::runCascade() runs: the same
        samples; returns the sums of squares of the first and (with right) the second channel. */
    std::array<double, 2> processInLanes (float* left, float* right, size_t numChannels, size_t numSamples, float gain, bool clip) noexcept;
    void publish (size_t index, const BandCoefficients& coefficients) noexcept;
    void install (size_t index, const BandCoefficients& coefficients) noexcept;
    juce::dsp::IIR::Coefficients<float>& sectionState (size_t band, size_t section) noexcept;

    std::array<juce::dsp::IIR::Coefficients<float>*, numBands * sectionsPerBand> sections {};
    std::array<Mailbox, numBands> mailboxes;
    std::array<uint32_t, numBands> installedSequence {};
    /** Section memories in band order (band * 3 + section), written only by process() and
        resetState(). */
    std::array<SectionMemory, numBands * sectionsPerBand> sectionMemories {};
    std::atomic<float> makeupGain { 1.0f };
    int preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE (Filterbank)
};

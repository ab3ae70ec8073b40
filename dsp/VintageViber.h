#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** Tone and saturation stage driven by one "focus" control (0 to 1). As focus rises the
    high-pass cut-off rises from 20 to 80 Hz, the low-pass cut-off falls from 16 to 6 kHz, both
    filters get more resonant (0.707 to 1.414), the signal is driven harder into a polynomial
    arctangent curve, and the blend moves from mostly clean to fully saturated. The saturation
    runs at twice the sample rate through a half-band polyphase IIR oversampler (the framework's
    design at maximum quality) whose latency is not compensated.

    The two filters are the framework's TPT state-variable filters and the oversampler is the
    framework's two-times polyphase allpass stage, computed here operation for operation as the
    framework computes them (the same results to the bit), but fused into one pass per sample
    with every filter memory held in registers: filters, up-sampling, curve and down-sampling
    of both channels run side by side instead of as five passes over the block.

    For one or two channels. All storage is allocated by prepare(); process() and setFocus()
    allocate nothing. Not thread-safe: its owner calls setFocus() and process() from the same
    thread (or never at the same time). */
class VintageViber
{
public:
    /** Cut-offs stay below this fraction of the sample rate: at 32 kHz and below the low-pass
        would otherwise reach Nyquist, where its design breaks down. */
    static constexpr float maxCutoffRatio = 0.49f;

    VintageViber() = default;

    /** Ready for blocks of at most blockSize samples at sampleRate (longer blocks are run in
        pieces), one or two channels. Clears every filter memory and designs the oversampler. */
    void prepare (double sampleRate, int blockSize);

    /** Stores the focus value and re-tunes both filters. Non-finite values are ignored. */
    void setFocus (float newFocus) noexcept;

    float getFocus() const noexcept { return focusValue; }
    float getHighPassCutoff() const noexcept { return highPass.cutoff; }
    float getLowPassCutoff() const noexcept { return lowPass.cutoff; }
    float getResonance() const noexcept { return lowPass.resonance; }
    bool isPrepared() const noexcept { return prepared; }

    /** Filters, up-samples, saturates and down-samples the first two channels in place. Does
        nothing before prepare(). */
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    /** The saturation curve: a polynomial arctangent approximation scaled to 2/pi, unbounded. */
    static float curve (float z) noexcept
    {
        const float a = std::abs (z);
        return (z * quarterPi - z * (a - 1.0f) * (0.063f * a + 0.2447f)) / halfPi;
    }

    /** One oversampled sample through the drive, the curve and the clean/saturated blend. */
    static float shape (float u, float focus) noexcept
    {
        return u * (1.0f - focus) + curve (u * (1.0f + 1.8f * focus)) * (0.1f + 0.9f * focus);
    }

    /** For tests: runs the eight-lane (AVX2) kernel when true, the four-lane one when false,
        from now on, in every instance. Returns false (and changes nothing) when this processor
        or build has no such kernel. The widest one is chosen when the library loads. */
    static bool useWideKernel (bool wide) noexcept;
    static bool usesWideKernel() noexcept { return wideKernel.load(); }

    /** Most allpass sections one path of the oversampler may have. */
    static constexpr int maxSections = 8;

private:
    static constexpr float quarterPi = juce::MathConstants<float>::pi / 4.0f;
    static constexpr float halfPi = juce::MathConstants<float>::halfPi;

    /** One TPT state-variable filter's settings and coefficients, as the framework derives them. */
    struct StateVariableSettings
    {
        float cutoff = 1000.0f;
        float resonance = 0.70710678f;
        float g = 0.0f, gPlusR2 = 0.0f, h = 0.0f;

        void update (double rate) noexcept;
    };

    /** One polyphase half-band stage: a direct and a delayed path of first-order allpass
        sections (the delayed path's pure delay is implied by the interleaving). */
    struct AllpassPaths
    {
        std::array<float, maxSections> direct {}, delayed {};
        int numDirect = 0, numDelayed = 0;

        void design (float transitionWidth, float stopbandDecibels);
    };

    template <int numChannels, int upDirect, int upDelayed, int downDirect, int downDelayed>
    void processPiece (float* const* channels, int numSamples) noexcept;

    /** The same for two channels with the usual section counts, in four-lane vectors: the
        channels side by side, and in the oversampler the two paths side by side too. */
    void processPieceVectorised (float* const* channels, int numSamples) noexcept;

    /** The same in eight-lane vectors, every stage staggered in time (AVX2 processors). */
    void processPieceAvx2 (float* const* channels, int numSamples) noexcept;

    /** The widest of the two for two channels. */
    void runPair (float* const* channels, int numSamples) noexcept;

    static std::atomic<bool> wideKernel;

    void retune() noexcept;
    void snapMemoriesToZero() noexcept;

    float focusValue = 0.2f;
    const float highPassMin = 20.0f;
    const float highPassMax = 80.0f;
    const float lowPassMin = 6000.0f;
    const float lowPassMax = 16000.0f;
    const float resonanceMin = 0.707f;
    const float resonanceMax = 1.414f;

    StateVariableSettings highPass, lowPass;
    AllpassPaths up, down;
    bool fixedLayout = false; // the design has the section counts the unrolled kernel expects

    // Per channel: the filters' two memories, each allpass section's memory, and the
    // down-sampler's delayed-path output waiting for the next sample.
    struct ChannelMemories
    {
        float highPass1 = 0.0f, highPass2 = 0.0f, lowPass1 = 0.0f, lowPass2 = 0.0f;
        std::array<float, 2 * maxSections> upSections {}, downSections {};
        float downDelay = 0.0f;
    };
    std::array<ChannelMemories, 2> memories;
    std::vector<float> scratch; // the idle lane's samples when a block has one channel

    double rate = 44100.0;
    int maxBlockSize = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VintageViber)
};

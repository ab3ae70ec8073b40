#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

/** Tone and saturation stage driven by one "focus" control (0 to 1). As focus rises the
    high-pass cut-off rises from 20 to 80 Hz, the low-pass cut-off falls from 16 to 6 kHz, both
    filters get more resonant (0.707 to 1.414), the signal is driven harder into a polynomial
    arctangent curve, and the blend moves from mostly clean to fully saturated. The saturation
    runs at twice the sample rate through a half-band polyphase IIR oversampler whose latency is
    not compensated.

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
        pieces), one or two channels. Resets the filters and builds a new oversampler. */
    void prepare (double sampleRate, int blockSize);

    /** Stores the focus value and re-tunes both filters. Non-finite values are ignored. */
    void setFocus (float newFocus) noexcept;

    float getFocus() const noexcept { return focusValue; }
    float getHighPassCutoff() const noexcept { return highPass.getCutoffFrequency(); }
    float getLowPassCutoff() const noexcept { return lowPass.getCutoffFrequency(); }
    float getResonance() const noexcept { return lowPass.getResonance(); }
    bool isPrepared() const noexcept { return oversampler != nullptr; }

    /** Latency of the oversampler, in samples at the host rate. */
    float getLatencyInSamples() const noexcept;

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

private:
    static constexpr float quarterPi = juce::MathConstants<float>::pi / 4.0f;
    static constexpr float halfPi = juce::MathConstants<float>::halfPi;

    void retune() noexcept;
    void processPiece (juce::dsp::AudioBlock<float> block) noexcept;

    float focusValue = 0.2f;
    const float highPassMin = 20.0f;
    const float highPassMax = 80.0f;
    const float lowPassMin = 6000.0f;
    const float lowPassMax = 16000.0f;
    const float resonanceMin = 0.707f;
    const float resonanceMax = 1.414f;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::dsp::StateVariableTPTFilter<float> highPass;
    juce::dsp::StateVariableTPTFilter<float> lowPass;
    double rate = 44100.0;
    int maxBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VintageViber)
};

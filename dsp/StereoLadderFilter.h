#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The framework's ladder filter (juce::dsp::LadderFilter<float>) for one or two channels,
    computed operation for operation as the framework computes it (the same results to the
    bit: the same smoothers, the same tanh table, the same arithmetic in the same order), but
    with the filter memories in registers and both channels' recursions side by side.

    Each sample waits on the one before it through the feedback lookup and the four stages, so
    the time per sample is the latency of that chain; everything else (the smoothers, the
    input lookup, the output sum) runs in its shadow in the same loop. The chain is shortened
    without changing a result: the feedback lookup reads a table of segment slopes (the
    framework's x1 - x0, so the same value) instead of subtracting after the load, its range
    limit is a branch that is almost never taken instead of two dependent operations, and at
    drive 1 the feedback drive (exactly 1) is not multiplied in.

    Cut-off and resonance glide to new settings over 50 ms, as in the framework; drive and mode
    take effect at once, and a mode change clears the memories. */
class StereoLadderFilter
{
public:
    using Mode = juce::dsp::LadderFilterMode;

    StereoLadderFilter();

    /** Sets the sample rate and clears the memories (the framework's prepare()). */
    void prepare (double sampleRate) noexcept;

    /** Clears the memories and ends any glide of cut-off and resonance. */
    void reset() noexcept;

    /** Switches the response; a switch to another mode clears the memories. */
    void setMode (Mode newMode) noexcept;
    void setCutoffFrequencyHz (float newCutoff) noexcept;
    void setResonance (float newResonance) noexcept;
    void setDrive (float newDrive) noexcept;

    Mode getMode() const noexcept { return mode; }

    /** Per channel, the sums of the squares of the samples a pass reads and of those it
        writes, each square taken in float and added in double in sample order. */
    struct SquareSums
    {
        double input[2] {}, output[2] {};
    };

    /** Filters numSamples samples of one or two channels in place. When sums is given, the
        squares of the samples read and written are added to it (in the loop's shadow: the
        recursion leaves room for them). */
    void process (float* const* channels, int numChannels, int numSamples, SquareSums* sums = nullptr) noexcept;

private:
    template <int numChannels>
    void processChannels (float* const* channels, int numSamples, SquareSums* sums) noexcept;

    template <int numChannels, bool unitFeedbackDrive, bool measured>
    void processChannels (float* const* channels, int numSamples, SquareSums* sums) noexcept;

    /** The saturation table's points (the framework's table) and the slope from each point to
        the next, the last one 0 (the framework's guard point repeats the last value). */
    static constexpr int tablePoints = 128;
    static constexpr float tableMin = -5.0f, tableMax = 5.0f;
    std::array<float, tablePoints> tableValues {}, tableSlopes {};

    void setSampleRate (float newValue) noexcept;
    void updateCutoffFreq() noexcept { cutoffTransformSmoother.setTargetValue (std::exp (cutoffFreqHz * cutoffFreqScaler)); }
    void updateResonance() noexcept { scaledResonanceSmoother.setTargetValue (juce::jmap (resonance, (float) 0.1, (float) 1.0)); }

    float drive = 1.0f, drive2 = 1.0f, gain = 1.0f, gain2 = 1.0f, comp = 0.5f;
    std::array<std::array<float, 5>, 2> state {};
    std::array<float, 5> A {};
    juce::SmoothedValue<float> cutoffTransformSmoother, scaledResonanceSmoother;
    juce::dsp::LookupTableTransform<float> saturationLUT { [] (float x) { return std::tanh (x); }, tableMin, tableMax, (size_t) tablePoints };
    float cutoffFreqHz = 200.0f;
    float resonance = 0.0f;
    float cutoffFreqScaler = 0.0f;
    Mode mode = Mode::LPF24;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoLadderFilter)
};

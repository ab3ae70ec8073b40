#include "dsp/StereoLadderFilter.h"

#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUILLET_LADDER_SSE 1
#else
 #define QUILLET_LADDER_SSE 0
#endif

StereoLadderFilter::StereoLadderFilter()
{
    // The framework's table points, computed as it computes them.
    for (int i = 0; i < tablePoints; ++i)
        tableValues[(size_t) i] = std::tanh (juce::jlimit (tableMin, tableMax, juce::jmap ((float) i, 0.0f, (float) (tablePoints - 1), tableMin, tableMax)));
    for (int i = 0; i + 1 < tablePoints; ++i)
        tableSlopes[(size_t) i] = tableValues[(size_t) i + 1] - tableValues[(size_t) i];
    tableSlopes[tablePoints - 1] = 0.0f;

    // The framework's constructor: an unusable rate that prepare() replaces, no resonance,
    // drive 1.2, low-pass 12 dB.
    setSampleRate (1000.0f);
    setResonance (0.0f);
    setDrive ((float) 1.2);
    mode = Mode::LPF24;
    setMode (Mode::LPF12);
}

void StereoLadderFilter::setMode (Mode newMode) noexcept
{
    if (newMode == mode)
        return;

    switch (newMode)
    {
        case Mode::LPF12: A = { { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f } }; comp = 0.5f; break;
        case Mode::HPF12: A = { { 1.0f, -2.0f, 1.0f, 0.0f, 0.0f } }; comp = 0.0f; break;
        case Mode::BPF12: A = { { 0.0f, 0.0f, -1.0f, 1.0f, 0.0f } }; comp = 0.5f; break;
        case Mode::LPF24: A = { { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f } }; comp = 0.5f; break;
        case Mode::HPF24: A = { { 1.0f, -4.0f, 6.0f, -4.0f, 1.0f } }; comp = 0.0f; break;
        case Mode::BPF24: A = { { 0.0f, 0.0f, 1.0f, -2.0f, 1.0f } }; comp = 0.5f; break;
        default: jassertfalse; break;
    }

    constexpr auto outputGain = (float) 1.2;
    for (auto& a : A)
        a *= outputGain;

    mode = newMode;
    reset();
}

void StereoLadderFilter::prepare (double sampleRate) noexcept
{
    setSampleRate ((float) sampleRate);
    reset();
}

void StereoLadderFilter::reset() noexcept
{
    for (auto& s : state)
        s.fill (0.0f);

    cutoffTransformSmoother.setCurrentAndTargetValue (cutoffTransformSmoother.getTargetValue());
    scaledResonanceSmoother.setCurrentAndTargetValue (scaledResonanceSmoother.getTargetValue());
}

void StereoLadderFilter::setCutoffFrequencyHz (float newCutoff) noexcept
{
    // The same setting again would recompute the same target; the exponential is skipped.
    if (newCutoff == cutoffFreqHz)
        return;
    cutoffFreqHz = newCutoff;
    updateCutoffFreq();
}

void StereoLadderFilter::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    updateResonance();
}

void StereoLadderFilter::setDrive (float newDrive) noexcept
{
    // The same drive again would recompute the same gains; the powers are skipped.
    if (newDrive == drive)
        return;
    drive = newDrive;
    // The framework's constants, written as it writes them (double literals made float).
    gain = std::pow (drive, (float) -2.642) * (float) 0.6103 + (float) 0.3903;
    drive2 = drive * (float) 0.04 + (float) 0.96;
    gain2 = std::pow (drive2, (float) -2.642) * (float) 0.6103 + (float) 0.3903;
}

void StereoLadderFilter::setSampleRate (float newValue) noexcept
{
    cutoffFreqScaler = (float) (-2.0 * juce::MathConstants<double>::pi) / newValue;

    constexpr auto smootherRampTimeSec = (float) 0.05;
    cutoffTransformSmoother.reset (newValue, smootherRampTimeSec);
    scaledResonanceSmoother.reset (newValue, smootherRampTimeSec);

    updateCutoffFreq();
}

void StereoLadderFilter::process (float* const* channels, int numChannels, int numSamples, SquareSums* sums) noexcept
{
    if (numChannels >= 2)
        processChannels<2> (channels, numSamples, sums);
    else if (numChannels == 1)
        processChannels<1> (channels, numSamples, sums);
}

template <int numChannels>
void StereoLadderFilter::processChannels (float* const* channels, int numSamples, SquareSums* sums) noexcept
{
    // At drive 1 the feedback drive is exactly 1, and its product is left out.
    if (drive2 == 1.0f)
    {
        if (sums != nullptr)
            processChannels<numChannels, true, true> (channels, numSamples, sums);
        else
            processChannels<numChannels, true, false> (channels, numSamples, sums);
    }
    else
    {
        if (sums != nullptr)
            processChannels<numChannels, false, true> (channels, numSamples, sums);
        else
            processChannels<numChannels, false, false> (channels, numSamples, sums);
    }
}

template <int numChannels, bool unitFeedbackDrive, bool measured>
void StereoLadderFilter::processChannels (float* const* channels, int numSamples, SquareSums* sums) noexcept
{
    // Working copies: nothing the loop stores can alias them, so they stay in registers.
    auto s = state;
    double inputSquares[2] = { 0.0, 0.0 }, outputSquares[2] = { 0.0, 0.0 };
    if constexpr (measured)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            inputSquares[ch] = sums->input[ch];
            outputSquares[ch] = sums->output[ch];
        }

    const auto taps = A;
    const float inputDrive = drive, inputGain = gain, feedbackDrive = drive2, feedbackGain = gain2, compensation = comp;
    const auto& lut = saturationLUT;
    const float* values = tableValues.data();
    const float* slopes = tableSlopes.data();

    // The table transform's scaling, as the framework's table derives it from its range.
    const float scaler = (float) (tablePoints - 1) / (tableMax - tableMin);
    const float offset = -tableMin * scaler;

    // The feedback lookup: inside the table's range the framework's limit changes nothing, so
    // a branch (almost never taken) replaces it; outside the range, and for NaN, the
    // framework's own lookup runs. The fraction comes from a vector conversion, which is
    // quicker than the round trip through an integer register.
    const auto feedbackLookup = [&] (float memory) noexcept {
        const float x = unitFeedbackDrive ? memory : feedbackDrive * memory;
        const bool inRange = x >= tableMin && x <= tableMax;
       #if defined(__GNUC__)
        if (__builtin_expect (inRange, 1))
       #else
        if (inRange)
       #endif
        {
            const float index = scaler * x + offset;
            const auto point = (unsigned int) index;
           #if QUILLET_LADDER_SSE
            const float whole = _mm_cvtss_f32 (_mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_set1_ps (index))));
           #else
            const float whole = (float) point;
           #endif
            return values[point] + (index - whole) * slopes[point];
        }
        return lut (x);
    };

    for (int n = 0; n < numSamples; ++n)
    {
        const float a1 = cutoffTransformSmoother.getNextValue();
        const float scaledResonance = scaledResonanceSmoother.getNextValue();
        const float g = a1 * -1.0f + 1.0f;
        const float b0 = g * (float) 0.76923076923;
        const float b1 = g * (float) 0.23076923076;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& st = s[(size_t) ch];
            float& io = channels[ch][n];
            if constexpr (measured)
                inputSquares[ch] += (double) (io * io);
            const float dx = inputGain * lut (inputDrive * io);
            const float a = dx + scaledResonance * -4.0f * (feedbackGain * feedbackLookup (st[4]) - dx * compensation);

            const float b = b1 * st[0] + a1 * st[1] + b0 * a;
            const float c = b1 * st[1] + a1 * st[2] + b0 * b;
            const float d = b1 * st[2] + a1 * st[3] + b0 * c;
            const float e = b1 * st[3] + a1 * st[4] + b0 * d;

            st[0] = a;
            st[1] = b;
            st[2] = c;
            st[3] = d;
            st[4] = e;

            io = a * taps[0] + b * taps[1] + c * taps[2] + d * taps[3] + e * taps[4];
            if constexpr (measured)
                outputSquares[ch] += (double) (io * io);
        }
    }

    state = s;
    if constexpr (measured)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            sums->input[ch] = inputSquares[ch];
            sums->output[ch] = outputSquares[ch];
        }
}

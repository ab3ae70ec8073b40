#include "dsp/StereoLadderFilter.h"

StereoLadderFilter::StereoLadderFilter()
{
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

void StereoLadderFilter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels >= 2)
        processChannels<2> (channels, numSamples);
    else if (numChannels == 1)
        processChannels<1> (channels, numSamples);
}

template <int numChannels>
void StereoLadderFilter::processChannels (float* const* channels, int numSamples) noexcept
{
    // Working copies: nothing the loop stores can alias them, so they stay in registers.
    auto s = state;
    const auto taps = A;
    const float inputDrive = drive, inputGain = gain, feedbackDrive = drive2, feedbackGain = gain2, compensation = comp;
    const auto& lut = saturationLUT;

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
            const float dx = inputGain * lut (inputDrive * io);
            const float a = dx + scaledResonance * -4.0f * (feedbackGain * lut (feedbackDrive * st[4]) - dx * compensation);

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
        }
    }

    state = s;
}

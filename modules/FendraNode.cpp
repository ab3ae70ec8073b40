#include "modules/FendraNode.h"

#include "dsp/SaturationCurve.h"
#include "engine/DefaultStateBuilder.h"

namespace
{
/** Clamps a modulated value into [lo, hi]; NaN (from a misbehaving CV source) gives lo. */
inline float clampModulated (float v, float lo, float hi) noexcept
{
    return juce::jmin (juce::jmax (lo, v), hi);
}

constexpr float driveMin = 1.0f, driveMax = 64.0f;
constexpr float warmthMin = 0.01f, warmthMax = 5.0f;
constexpr float sagMin = 0.0f, sagMax = 0.6f;
// CV adds half of each parameter's maximum per unit.
constexpr float driveCVScale = 32.0f, warmthCVScale = 2.5f, sagCVScale = 0.3f;
} // namespace

FendraNode::FendraNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Fendra", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

FendraNode::~FendraNode() = default;

juce::ValueTree FendraNode::getDefaultState()
{
    DefaultStateBuilder b ("Fendra");
    const auto driveJack = b.jack ("drive", true);
    const auto warmthJack = b.jack ("warmth", true);
    const auto sagJack = b.jack ("sag", true);
    b.param ("drive", 1.0, 64.0, 3.0f, driveJack, 0.9f, 0.1f)
        .param ("warmth", 0.01, 5.0, 4.0f, warmthJack)
        .param ("sag", 0.0, 0.6, 0.1f, sagJack)
        .param ("gain", 0.2, 1.2, 1.0f)
        .param ("mix", 0.0, 1.0, 1.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

void FendraNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    const int oversampledLength = oversamplingFactor * blockSize;
    for (auto* b : { &wetBuffer, &envelopeBuffer, &dryBuffer })
    {
        b->setSize (2, oversampledLength, false, false, false);
        b->clear();
    }

    // Always two channels: a mono output may still be handed a stereo input.
    auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
        2, (size_t) oversamplingOrder, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    fresh->initProcessing ((size_t) blockSize);
    oversampler = std::move (fresh);

    logDriveMin = 0.0f;
    logDriveMax = std::log10 (driveMax);

    // Double zero at DC, double pole at 0.999 (the same at every host rate).
    for (auto& dc : dcBlockers)
        dc.setCoefficients (1.0f, -2.0f, 1.0f, -1.998f, 0.998001f);
}

float FendraNode::compensationFor (float driveValue) const noexcept
{
    return 0.85f + (4.0f - 0.85f) * (std::log10 (driveValue) - logDriveMin) / (logDriveMax - logDriveMin);
}

float FendraNode::saturateChannel (int ch, int numOversampled, float driveParam, float warmthParam, float gainValue,
                                   float dist, float tonePole, const float* driveCV, const float* warmthCV) noexcept
{
    const float* x = dryBuffer.getReadPointer (ch);
    float* w = wetBuffer.getWritePointer (ch);
    // Working copies of the filters: the output stores cannot alias them, so their state stays
    // in registers through the loop.
    auto tone = toneFilters[ch];
    auto dc = dcBlockers[ch];
    tone.setPole (tonePole);

    float workingDrive = driveParam;
    SaturationCurve curve;
    curve.setShape (dist, -warmthParam);

    for (int start = 0; start < numOversampled; start += cvInterval)
    {
        const int hostIndex = start / oversamplingFactor;
        if (driveCV != nullptr)
            workingDrive = clampModulated (getParamValue (drive) + driveCV[hostIndex] * driveCVScale, driveMin, driveMax);
        if (warmthCV != nullptr)
            curve.setShape (dist, -clampModulated (getParamValue (warmth) + warmthCV[hostIndex] * warmthCVScale, warmthMin, warmthMax));

        const int end = juce::jmin (numOversampled, start + cvInterval);
        for (int j = start; j < end; ++j)
        {
            const float z = curve (x[j] * workingDrive);
            const float y = z / (1.0f + std::abs (z)); // soft limiter
            w[j] = dc.process (tone.process (y)) * gainValue;
        }
    }

    toneFilters[ch] = tone;
    dcBlockers[ch] = dc;
    return workingDrive;
}

void FendraNode::applySag (int ch, int numOversampled, float finalDrive, float sagParam, const float* sagCV) noexcept
{
    float* w = wetBuffer.getWritePointer (ch);
    float* e = envelopeBuffer.getWritePointer (ch);

    // Unity-gain double pole at s: the envelope follows the wet magnitude more slowly the
    // harder the drive.
    const float tf = (finalDrive - 1.0f) / 63.0f;
    const float s = 0.6f + (0.9f - 0.6f) * tf;
    auto smoother = sagFilters[ch];
    smoother.setCoefficients ((1.0f - s) * (1.0f - s), 0.0f, 0.0f, -2.0f * s, s * s);

    float peak = 0.0f, envelopePeak = 0.0f;
    for (int j = 0; j < numOversampled; ++j)
    {
        e[j] = smoother.process (std::abs (w[j]));
        peak = juce::jmax (peak, e[j]);
        envelopePeak = juce::jmax (envelopePeak, std::abs (e[j]));
    }
    sagFilters[ch] = smoother;
    if (peak <= 0.0f)
        peak = 1.0f;
    if (envelopePeak <= 0.0f)
        envelopePeak = 1.0f;

    float workingSag = sagParam;
    float wetPeak = 0.0f;
    for (int start = 0; start < numOversampled; start += cvInterval)
    {
        if (sagCV != nullptr)
            workingSag = clampModulated (getParamValue (sag) + sagCV[start / oversamplingFactor] * sagCVScale, sagMin, sagMax);

        const int end = juce::jmin (numOversampled, start + cvInterval);
        for (int j = start; j < end; ++j)
        {
            // Rounding can leave the envelope a hair below zero at the end of a decay; such a
            // sample is silenced like an envelope of exactly zero.
            const float r = e[j] / peak;
            w[j] = r > 0.0f ? w[j] * std::pow (r, -workingSag) : 0.0f;
            wetPeak = juce::jmax (wetPeak, std::abs (w[j]));
        }
    }
    if (wetPeak <= 0.0f)
        wetPeak = 1.0f;

    const float rescale = envelopePeak / wetPeak;
    juce::FloatVectorOperations::multiply (w, rescale, numOversampled);
}

void FendraNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f)
        return;

    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int n = juce::jmin (main.getNumSamples(), blockSize);
    if (oversampler == nullptr || numCh == 0 || n <= 0)
        return;
    const int N = oversamplingFactor * n;

    const float driveParam = getParamValue (drive);
    const float warmthParam = getParamValue (warmth);
    const float sagParam = getParamValue (sag);
    const float gainValue = getParamValue (gain);
    const float mixValue = getParamValue (mix);
    const float* driveCV = getCVInput (driveInput);
    const float* warmthCV = getCVInput (warmthInput);
    const float* sagCV = getCVInput (sagInput);

    // NaN, infinities and absurd levels would poison the oversampler's filter memories for
    // good; nothing audible lies beyond the limit.
    for (int c = 0; c < numCh; ++c)
    {
        float* x = main.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! (std::abs (x[i]) <= inputLimit))
                x[i] = x[i] > 0.0f ? inputLimit : (x[i] < 0.0f ? -inputLimit : 0.0f);
    }

    juce::dsp::AudioBlock<float> hostBlock (main.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) n);
    auto up = oversampler->processSamplesUp (hostBlock);
    for (int c = 0; c < 2; ++c)
    {
        if (c < numCh)
            dryBuffer.copyFrom (c, 0, up.getChannelPointer ((size_t) c), N);
        else
            dryBuffer.clear (c, 0, N);
    }

    const float t = (driveParam - 1.0f) / 63.0f;
    const float dist = 14.9f * (driveParam - 1.0f) / 63.0f + 1.1f;
    const float tonePole = 0.75f + (0.89f - 0.75f) * t;

    float finalDrive = driveParam;
    for (int c = 0; c < 2; ++c)
        finalDrive = saturateChannel (c, N, driveParam, warmthParam, gainValue, dist, tonePole, driveCV, warmthCV);

    if (sagParam > 0.0f)
        for (int c = 0; c < 2; ++c)
            applySag (c, N, finalDrive, sagParam, sagCV);

    const float compensation = compensationFor (finalDrive);
    for (int c = 0; c < 2; ++c)
    {
        float* w = wetBuffer.getWritePointer (c);
        for (int j = 0; j < N; ++j)
            w[j] /= compensation;
    }

    // Dry and wet meet at the high rate, so both carry the same oversampler delay.
    for (int c = 0; c < numCh; ++c)
    {
        float* u = up.getChannelPointer ((size_t) c);
        const float* w = wetBuffer.getReadPointer (c);
        for (int j = 0; j < N; ++j)
            u[j] = u[j] * (1.0f - mixValue) + w[j] * mixValue;
    }

    oversampler->processSamplesDown (hostBlock);
}

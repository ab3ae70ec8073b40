#include "modules/FendraNode.h"

#include "dsp/ReciprocalPower.h"
#include "dsp/SaturationCurve.h"
#include "engine/DefaultStateBuilder.h"

#include <cstdint>
#include <cstring>

namespace
{
/** Clamps a modulated value into [lo, hi]; NaN (from a misbehaving CV source) gives lo. */
inline float clampModulated (float v, float lo, float hi) noexcept
{
    return juce::jmin (juce::jmax (lo, v), hi);
}

/** a when the condition holds, else b, as a bit mask rather than a branch: both have been
    computed already, and the vectoriser will not pick between two divisions otherwise. */
inline float select (bool condition, float a, float b) noexcept
{
    uint32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (float));
    std::memcpy (&ib, &b, sizeof (float));
    const uint32_t mask = 0u - (uint32_t) condition;
    const uint32_t bits = (ia & mask) | (ib & ~mask);
    float r;
    std::memcpy (&r, &bits, sizeof (float));
    return r;
}

/** Pushes count wet samples against their envelope normalised by its peak. */
void sagInterval (float* w, const float* e, int count, float peak, float sagAmount) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        // Rounding can leave the envelope a hair below zero at the end of a decay; such a
        // sample is silenced like an envelope of exactly zero.
        const float r = e[j] / peak;
        w[j] = select (r > 0.0f, w[j] * reciprocalPower (r, sagAmount), 0.0f);
    }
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

    stepSag.assign ((size_t) ((oversampledLength + cvInterval - 1) / cvInterval), 0.0f);

    logDriveMin = 0.0f;
    logDriveMax = std::log10 (driveMax);

    // Double zero at DC, double pole at 0.999 at 48 kHz, moved with the rate so that the
    // blocker's corner stays at the same frequency whatever the host runs at.
    for (auto& dc : dcBlockers)
        dc.setPole (DCBlocker::poleForHostRate (newSampleRate));
}

float FendraNode::compensationFor (float driveValue) const noexcept
{
    return 0.85f + (4.0f - 0.85f) * (std::log10 (driveValue) - logDriveMin) / (logDriveMax - logDriveMin);
}

void FendraNode::shapeInterval (const float* const* dry, int start, int end, float workingDrive, const SaturationCurve& curve) noexcept
{
    // SaturationCurve's arithmetic spread over three loops: only the exponential stays a scalar
    // library call, everything around it vectorises, and both branches of the curve's term are
    // evaluated and one of them selected, with the same operations in the same order.
    const float k = curve.getSharpness();
    const float bend = curve.getBend();
    const float offset = curve.getOffset();
    const int count = end - start;
    float kd[cvInterval], decay[cvInterval];

    for (int c = 0; c < 2; ++c)
    {
        const float* x = dry[c] + start;
        float* w = wetBuffer.getWritePointer (c) + start;

        for (int j = 0; j < count; ++j)
            kd[j] = k * (x[j] * workingDrive - bend);
        for (int j = 0; j < count; ++j)
            decay[j] = std::exp (-kd[j]);
        for (int j = 0; j < count; ++j)
        {
            const float xk = kd[j], d = x[j] * workingDrive - bend;
            const float x2 = xk * xk;
            const float even = x2 * (1.0f / 12.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 30240.0f - x2 * (1.0f / 1209600.0f))));
            const float series = (1.0f + 0.5f * xk + even) / k;
            const float quotient = d / (1.0f - decay[j]);
            const float z = select (std::abs (xk) < SaturationCurve::seriesLimit, series, quotient) - offset;
            w[j] = z / (1.0f + std::abs (z)); // soft limiter
        }
    }
}

void FendraNode::filterInterval (int start, int end, float gainValue) noexcept
{
    float* w0 = wetBuffer.getWritePointer (0);
    float* w1 = wetBuffer.getWritePointer (1);

    // Working copies of the filters: the buffer stores cannot alias them, so their state stays
    // in registers, and the two channels' recursions run side by side.
    auto tone0 = toneFilters[0], tone1 = toneFilters[1];
    auto dc0 = dcBlockers[0], dc1 = dcBlockers[1];

    for (int j = start; j < end; ++j)
    {
        w0[j] = dc0.process (tone0.process (w0[j])) * gainValue;
        w1[j] = dc1.process (tone1.process (w1[j])) * gainValue;
    }

    toneFilters[0] = tone0;
    toneFilters[1] = tone1;
    dcBlockers[0] = dc0;
    dcBlockers[1] = dc1;
}

void FendraNode::followEnvelope (int numOversampled, float* peaks, float* envelopePeaks) noexcept
{
    const float* w0 = wetBuffer.getReadPointer (0);
    const float* w1 = wetBuffer.getReadPointer (1);
    float* e0 = envelopeBuffer.getWritePointer (0);
    float* e1 = envelopeBuffer.getWritePointer (1);

    auto smoother0 = sagFilters[0], smoother1 = sagFilters[1];
    float peak0 = 0.0f, peak1 = 0.0f, envelopePeak0 = 0.0f, envelopePeak1 = 0.0f;
    for (int j = 0; j < numOversampled; ++j)
    {
        const float v0 = smoother0.process (std::abs (w0[j]));
        const float v1 = smoother1.process (std::abs (w1[j]));
        e0[j] = v0;
        e1[j] = v1;
        peak0 = juce::jmax (peak0, v0);
        peak1 = juce::jmax (peak1, v1);
        envelopePeak0 = juce::jmax (envelopePeak0, std::abs (v0));
        envelopePeak1 = juce::jmax (envelopePeak1, std::abs (v1));
    }

    sagFilters[0] = smoother0;
    sagFilters[1] = smoother1;
    peaks[0] = peak0;
    peaks[1] = peak1;
    envelopePeaks[0] = envelopePeak0;
    envelopePeaks[1] = envelopePeak1;
}

float FendraNode::applySag (int ch, int numOversampled, float peak, const float* sagCV) noexcept
{
    float* w = wetBuffer.getWritePointer (ch);
    const float* e = envelopeBuffer.getReadPointer (ch);

    for (int start = 0, step = 0; start < numOversampled; start += cvInterval, ++step)
    {
        const float sagNow = stepSag[(size_t) step];
        const float workingSag = sagCV != nullptr ? clampModulated (sagNow + sagCV[start / oversamplingFactor] * sagCVScale, sagMin, sagMax) : sagNow;

        sagInterval (w + start, e + start, juce::jmin (cvInterval, numOversampled - start), peak, workingSag);
    }

    // The peak magnitude in a pass of its own: a running maximum inside the loop above would
    // keep it from vectorising.
    const auto range = juce::FloatVectorOperations::findMinAndMax (w, numOversampled);
    return juce::jmax (0.0f, range.getEnd(), -range.getStart());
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

    // Drive, warmth and sag are read again at every CV step (below), so that a change lands
    // within 16 host samples; the drive read here sets the curve's sharpness and the tone.
    const float driveParam = getParamValue (drive);
    const bool sagOn = getParamValue (sag) > 0.0f;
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

    // The wet path always runs both channels; a channel the buffer lacks is fed silence.
    const float* dry[2];
    for (int c = 0; c < 2; ++c)
    {
        if (c < numCh)
        {
            dry[c] = up.getChannelPointer ((size_t) c);
        }
        else
        {
            dryBuffer.clear (c, 0, N);
            dry[c] = dryBuffer.getReadPointer (c);
        }
    }

    const float t = (driveParam - 1.0f) / 63.0f;
    const float dist = 14.9f * (driveParam - 1.0f) / 63.0f + 1.1f;
    const float tonePole = 0.75f + (0.89f - 0.75f) * t;
    for (auto& tone : toneFilters)
        tone.setPole (tonePole);

    // Each CV step reads the three parameters afresh; the sag read is kept for the sag stage.
    float workingDrive = driveParam;
    SaturationCurve curve;
    for (int start = 0, step = 0; start < N; start += cvInterval, ++step)
    {
        const float driveNow = getParamValue (drive);
        const float warmthNow = getParamValue (warmth);
        stepSag[(size_t) step] = getParamValue (sag);
        const int host = start / oversamplingFactor;
        workingDrive = driveCV != nullptr ? clampModulated (driveNow + driveCV[host] * driveCVScale, driveMin, driveMax) : driveNow;
        const float workingWarmth = warmthCV != nullptr ? clampModulated (warmthNow + warmthCV[host] * warmthCVScale, warmthMin, warmthMax) : warmthNow;
        curve.setShape (dist, -workingWarmth);

        const int end = juce::jmin (N, start + cvInterval);
        shapeInterval (dry, start, end, workingDrive, curve);
        filterInterval (start, end, gainValue);
    }

    // The drive in force at the end of the block (the last reading) sets the sag envelope's
    // speed and the loudness compensation.
    const float finalDrive = workingDrive;

    // Pushes each channel against its own envelope, then rescales it so that its peak matches
    // the envelope's. (A channel the buffer lacks has nowhere to go; only its filters run on.)
    float peaks[2] = { 0.0f, 0.0f }, envelopePeaks[2] = { 0.0f, 0.0f };
    float rescale[2] = { 1.0f, 1.0f };
    if (sagOn)
    {
        // Unity-gain double pole at s: the envelope follows the wet magnitude more slowly the
        // harder the drive.
        const float tf = (finalDrive - 1.0f) / 63.0f;
        const float s = 0.6f + (0.9f - 0.6f) * tf;
        for (auto& smoother : sagFilters)
            smoother.setCoefficients ((1.0f - s) * (1.0f - s), 0.0f, 0.0f, -2.0f * s, s * s);
        followEnvelope (N, peaks, envelopePeaks);
    }
    if (sagOn)
        for (int c = 0; c < numCh; ++c)
        {
            const float peak = peaks[c] <= 0.0f ? 1.0f : peaks[c];
            const float envelopePeak = envelopePeaks[c] <= 0.0f ? 1.0f : envelopePeaks[c];
            float wetPeak = applySag (c, N, peak, sagCV);
            if (wetPeak <= 0.0f)
                wetPeak = 1.0f;
            rescale[c] = envelopePeak / wetPeak;
        }

    // Rescale, loudness compensation and mix in one pass. Dry and wet meet at the high rate, so
    // both carry the same oversampler delay.
    const float compensation = compensationFor (finalDrive);
    const float dryGain = 1.0f - mixValue;
    for (int c = 0; c < numCh; ++c)
    {
        float* u = up.getChannelPointer ((size_t) c);
        const float* w = wetBuffer.getReadPointer (c);
        if (sagOn)
        {
            const float r = rescale[c];
            for (int j = 0; j < N; ++j)
                u[j] = u[j] * dryGain + ((w[j] * r) / compensation) * mixValue;
        }
        else
        {
            for (int j = 0; j < N; ++j)
                u[j] = u[j] * dryGain + (w[j] / compensation) * mixValue;
        }
    }

    oversampler->processSamplesDown (hostBlock);
}

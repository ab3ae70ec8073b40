#include "modules/FendraNode.h"

#include "dsp/Float4.h"
#include "dsp/SaturatorKernels.h"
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
    wet.assign ((size_t) (2 * oversampledLength), 0.0f);
    envelope.assign ((size_t) (2 * oversampledLength), 0.0f);
    stepSag.assign ((size_t) ((oversampledLength + cvInterval - 1) / cvInterval), 0.0f);

    // Always two channels: a mono output may still be handed a stereo input.
    auto fresh = std::make_unique<StereoOversampler>();
    fresh->prepare (blockSize);
    oversampler = std::move (fresh);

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

#if QUILLET_FLOAT4_SSE2
namespace
{
#if defined(__GNUC__)
 #define QUILLET_FILTER_INLINE inline __attribute__ ((always_inline))
#else
 #define QUILLET_FILTER_INLINE inline
#endif

template <bool withEnvelope>
QUILLET_FILTER_INLINE void filterPairsBody (float* w, float* e, int start, int end, float gainValue, OnePoleLowPass* toneFilters, DCBlocker* dcBlockers,
                                            Biquad* sagFilters, float* peaks, float* envelopePeaks) noexcept
{
    // Both channels in the two low lanes of one register per filter, every memory in a
    // register. The same operations as the filters' own, but for the DC blocker's sum, which
    // subtracts the older feedback term first so that the newest output waits for one multiply
    // and one subtraction only (in double precision the order does not show).
    auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    auto pairD = [] (double a, double b) { return _mm_setr_pd (a, b); };
    const __m128 toneB0 = pair (toneFilters[0].b0, toneFilters[1].b0), toneA1 = pair (toneFilters[0].a1, toneFilters[1].a1);
    __m128 tone = pair (toneFilters[0].y1, toneFilters[1].y1);
    const __m128d dcA1 = pairD (dcBlockers[0].a1, dcBlockers[1].a1), dcA2 = pairD (dcBlockers[0].a2, dcBlockers[1].a2);
    __m128d dcX1 = pairD (dcBlockers[0].x1, dcBlockers[1].x1), dcX2 = pairD (dcBlockers[0].x2, dcBlockers[1].x2);
    __m128d dcY1 = pairD (dcBlockers[0].y1, dcBlockers[1].y1), dcY2 = pairD (dcBlockers[0].y2, dcBlockers[1].y2);
    const __m128d two = _mm_set1_pd (2.0);
    const __m128 gainFactor = _mm_set1_ps (gainValue);
    const __m128 envB0 = pair (sagFilters[0].b0, sagFilters[1].b0), envA1 = pair (sagFilters[0].a1, sagFilters[1].a1),
                 envA2 = pair (sagFilters[0].a2, sagFilters[1].a2);
    __m128 envY1 = pair (sagFilters[0].y1, sagFilters[1].y1), envY2 = pair (sagFilters[0].y2, sagFilters[1].y2);
    __m128 peak = pair (peaks[0], peaks[1]), envelopePeak = pair (envelopePeaks[0], envelopePeaks[1]);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    for (int j = start; j < end; ++j)
    {
        const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (w + 2 * j)));
        tone = _mm_sub_ps (_mm_mul_ps (toneB0, x), _mm_mul_ps (toneA1, tone));
        const __m128d l = _mm_cvtps_pd (tone);
        const __m128d h = _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_sub_pd (l, _mm_mul_pd (two, dcX1)), dcX2), _mm_mul_pd (dcA2, dcY2)), _mm_mul_pd (dcA1, dcY1));
        dcX2 = dcX1;
        dcX1 = l;
        dcY2 = dcY1;
        dcY1 = h;
        const __m128 y = _mm_mul_ps (_mm_cvtpd_ps (h), gainFactor);
        _mm_storel_pi (reinterpret_cast<__m64*> (w + 2 * j), y);

        if constexpr (withEnvelope)
        {
            // b1 and b2 of the envelope's biquad are 0: their terms add nothing.
            const __m128 v = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (envB0, _mm_and_ps (y, magnitude)), _mm_mul_ps (envA1, envY1)), _mm_mul_ps (envA2, envY2));
            envY2 = envY1;
            envY1 = v;
            _mm_storel_pi (reinterpret_cast<__m64*> (e + 2 * j), v);
            peak = _mm_max_ps (v, peak);
            envelopePeak = _mm_max_ps (_mm_and_ps (v, magnitude), envelopePeak);
        }
    }

    float lanes[4];
    _mm_storeu_ps (lanes, tone);
    toneFilters[0].y1 = lanes[0];
    toneFilters[1].y1 = lanes[1];
    auto storeDC = [dcBlockers] (double DCBlocker::*field, __m128d value) {
        double d[2];
        _mm_storeu_pd (d, value);
        dcBlockers[0].*field = d[0];
        dcBlockers[1].*field = d[1];
    };
    storeDC (&DCBlocker::x1, dcX1);
    storeDC (&DCBlocker::x2, dcX2);
    storeDC (&DCBlocker::y1, dcY1);
    storeDC (&DCBlocker::y2, dcY2);
    if constexpr (withEnvelope)
    {
        auto storeEnvelope = [sagFilters, &lanes] (float Biquad::*field, __m128 value) {
            _mm_storeu_ps (lanes, value);
            sagFilters[0].*field = lanes[0];
            sagFilters[1].*field = lanes[1];
        };
        storeEnvelope (&Biquad::y1, envY1);
        storeEnvelope (&Biquad::y2, envY2);
        if (end > start)
            for (int c = 0; c < 2; ++c)
            {
                sagFilters[c].x1 = std::abs (w[2 * (end - 1) + c]);
                sagFilters[c].x2 = end - start > 1 ? std::abs (w[2 * (end - 2) + c]) : sagFilters[c].x1;
            }
        _mm_storeu_ps (lanes, peak);
        peaks[0] = lanes[0];
        peaks[1] = lanes[1];
        _mm_storeu_ps (lanes, envelopePeak);
        envelopePeaks[0] = lanes[0];
        envelopePeaks[1] = lanes[1];
    }
}

// The loop compiled once per instruction set the saturator's kernels may use: the same
// operations, with the wider sets' encodings and registers.
template <bool withEnvelope>
void filterPairsPortable (float* w, float* e, int start, int end, float g, OnePoleLowPass* t, DCBlocker* d, Biquad* b, float* p, float* ep) noexcept
{
    filterPairsBody<withEnvelope> (w, e, start, end, g, t, d, b, p, ep);
}
 #if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  #define QUILLET_FILTER_VARIANTS 1
template <bool withEnvelope>
__attribute__ ((target ("avx2"))) void filterPairsAvx2 (float* w, float* e, int start, int end, float g, OnePoleLowPass* t, DCBlocker* d, Biquad* b, float* p, float* ep) noexcept
{
    filterPairsBody<withEnvelope> (w, e, start, end, g, t, d, b, p, ep);
}
template <bool withEnvelope>
__attribute__ ((target ("avx512f,avx512vl"))) void filterPairsAvx512 (float* w, float* e, int start, int end, float g, OnePoleLowPass* t, DCBlocker* d, Biquad* b, float* p,
                                                                  float* ep) noexcept
{
    filterPairsBody<withEnvelope> (w, e, start, end, g, t, d, b, p, ep);
}
 #else
  #define QUILLET_FILTER_VARIANTS 0
 #endif
} // namespace
#endif

template <bool withEnvelope>
void FendraNode::filterInterval (int start, int end, float gainValue, float* peaks, float* envelopePeaks) noexcept
{
    float* w = wet.data();
    float* e = envelope.data();

#if QUILLET_FLOAT4_SSE2
 #if QUILLET_FILTER_VARIANTS
    switch (SaturatorKernels::activeLevel())
    {
        case SaturatorKernels::Level::avx512:
            return filterPairsAvx512<withEnvelope> (w, e, start, end, gainValue, toneFilters, dcBlockers, sagFilters, peaks, envelopePeaks);
        case SaturatorKernels::Level::avx2:
            return filterPairsAvx2<withEnvelope> (w, e, start, end, gainValue, toneFilters, dcBlockers, sagFilters, peaks, envelopePeaks);
        case SaturatorKernels::Level::portable: break;
    }
 #endif
    filterPairsPortable<withEnvelope> (w, e, start, end, gainValue, toneFilters, dcBlockers, sagFilters, peaks, envelopePeaks);
#else

    // Working copies of the filters: the buffer stores cannot alias them, so their state stays
    // in registers, and the two channels' recursions (and the envelope's) run side by side.
    auto tone0 = toneFilters[0], tone1 = toneFilters[1];
    auto dc0 = dcBlockers[0], dc1 = dcBlockers[1];
    auto smoother0 = sagFilters[0], smoother1 = sagFilters[1];
    float peak0 = peaks[0], peak1 = peaks[1], envelopePeak0 = envelopePeaks[0], envelopePeak1 = envelopePeaks[1];

    for (int j = start; j < end; ++j)
    {
        const float y0 = dc0.process (tone0.process (w[2 * j])) * gainValue;
        const float y1 = dc1.process (tone1.process (w[2 * j + 1])) * gainValue;
        w[2 * j] = y0;
        w[2 * j + 1] = y1;

        if constexpr (withEnvelope)
        {
            const float v0 = smoother0.process (std::abs (y0));
            const float v1 = smoother1.process (std::abs (y1));
            e[2 * j] = v0;
            e[2 * j + 1] = v1;
            peak0 = juce::jmax (peak0, v0);
            peak1 = juce::jmax (peak1, v1);
            envelopePeak0 = juce::jmax (envelopePeak0, std::abs (v0));
            envelopePeak1 = juce::jmax (envelopePeak1, std::abs (v1));
        }
    }

    toneFilters[0] = tone0;
    toneFilters[1] = tone1;
    dcBlockers[0] = dc0;
    dcBlockers[1] = dc1;
    if constexpr (withEnvelope)
    {
        sagFilters[0] = smoother0;
        sagFilters[1] = smoother1;
        peaks[0] = peak0;
        peaks[1] = peak1;
        envelopePeaks[0] = envelopePeak0;
        envelopePeaks[1] = envelopePeak1;
    }
#endif
}

void FendraNode::setSagPole (float finalDrive) noexcept
{
    // Unity-gain double pole at s: the envelope follows the wet magnitude more slowly the
    // harder the drive.
    const float tf = (finalDrive - 1.0f) / 63.0f;
    const float s = 0.6f + (0.9f - 0.6f) * tf;
    for (auto& smoother : sagFilters)
        smoother.setCoefficients ((1.0f - s) * (1.0f - s), 0.0f, 0.0f, -2.0f * s, s * s);
}

void FendraNode::followEnvelope (int numOversampled, float* peaks, float* envelopePeaks) noexcept
{
    const float* w = wet.data();
    float* e = envelope.data();

    auto smoother0 = sagFilters[0], smoother1 = sagFilters[1];
    float peak0 = 0.0f, peak1 = 0.0f, envelopePeak0 = 0.0f, envelopePeak1 = 0.0f;
    for (int j = 0; j < numOversampled; ++j)
    {
        const float v0 = smoother0.process (std::abs (w[2 * j]));
        const float v1 = smoother1.process (std::abs (w[2 * j + 1]));
        e[2 * j] = v0;
        e[2 * j + 1] = v1;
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

    // Both channels up-sampled and interleaved; the wet path always runs both, a channel the
    // buffer lacks being silence.
    float* left = main.getWritePointer (0);
    float* right = numCh > 1 ? main.getWritePointer (1) : nullptr;
    oversampler->processUp (left, right, n);
    float* u = oversampler->getOversampled();
    float* w = wet.data();

    const float t = (driveParam - 1.0f) / 63.0f;
    const float dist = 14.9f * (driveParam - 1.0f) / 63.0f + 1.1f;
    const float tonePole = 0.75f + (0.89f - 0.75f) * t;
    for (auto& tone : toneFilters)
        tone.setPole (tonePole);

    // The sag envelope follows the wet signal with a speed set by the drive in force at the end
    // of the block. That drive is known in advance unless the parameter changes during the
    // block, so the envelope is worked out alongside the filters with the drive expected at the
    // end; should the block end with another drive, it is worked out again.
    const auto lastStepHost = (N - 1) / cvInterval * cvInterval / oversamplingFactor;
    const float expectedFinalDrive = driveCV != nullptr ? clampModulated (driveParam + driveCV[lastStepHost] * driveCVScale, driveMin, driveMax) : driveParam;
    Biquad sagFiltersAtStart[2] = { sagFilters[0], sagFilters[1] };
    if (sagOn)
        setSagPole (expectedFinalDrive);
    float peaks[2] = { 0.0f, 0.0f }, envelopePeaks[2] = { 0.0f, 0.0f };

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
        SaturatorKernels::shape (u + 2 * start, w + 2 * start, 2 * (end - start), workingDrive, curve.getSharpness(), curve.getBend(), curve.getOffset());
        if (sagOn)
            filterInterval<true> (start, end, gainValue, peaks, envelopePeaks);
        else
            filterInterval<false> (start, end, gainValue, peaks, envelopePeaks);
    }

    // The drive in force at the end of the block (the last reading) sets the sag envelope's
    // speed and the loudness compensation.
    const float finalDrive = workingDrive;

    // Pushes each channel against its own envelope, then rescales it so that its peak matches
    // the envelope's. (A channel the buffer lacks has nowhere to go; only its filters run on.)
    float rescale[2] = { 1.0f, 1.0f };
    if (sagOn)
    {
        if (finalDrive != expectedFinalDrive)
        {
            sagFilters[0] = sagFiltersAtStart[0];
            sagFilters[1] = sagFiltersAtStart[1];
            setSagPole (finalDrive);
            followEnvelope (N, peaks, envelopePeaks);
        }
        for (int c = 0; c < 2; ++c)
        {
            peaks[c] = peaks[c] <= 0.0f ? 1.0f : peaks[c];
            envelopePeaks[c] = envelopePeaks[c] <= 0.0f ? 1.0f : envelopePeaks[c];
        }

        float wetPeaks[2] = { 0.0f, 0.0f };
        for (int start = 0, step = 0; start < N; start += cvInterval, ++step)
        {
            const float sagNow = stepSag[(size_t) step];
            const float workingSag = sagCV != nullptr ? clampModulated (sagNow + sagCV[start / oversamplingFactor] * sagCVScale, sagMin, sagMax) : sagNow;
            SaturatorKernels::sag (w + 2 * start, envelope.data() + 2 * start, juce::jmin (cvInterval, N - start), peaks[0], peaks[1], workingSag, wetPeaks);
        }

        for (int c = 0; c < 2; ++c)
            rescale[c] = envelopePeaks[c] / (wetPeaks[c] <= 0.0f ? 1.0f : wetPeaks[c]);
    }

    // Rescale, loudness compensation and mix in one pass. Dry and wet meet at the high rate, so
    // both carry the same oversampler delay.
    SaturatorKernels::mix (u, w, N, rescale[0], rescale[1], compensationFor (finalDrive), 1.0f - mixValue, mixValue, numCh < 2);

    oversampler->processDown (left, right, n);
}

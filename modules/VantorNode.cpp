#include "modules/VantorNode.h"

#include "dsp/SimdLogExp.h"
#include "dsp/SoftKneeCurve.h"
#include "engine/DefaultStateBuilder.h"

VantorNode::VantorNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Vantor", p)
{
    adoptState (s, getDefaultState());
    for (auto& g : gainReduction)
        g.store (0.0f);
    isDummy = false;
}

VantorNode::~VantorNode() = default;

juce::ValueTree VantorNode::getDefaultState()
{
    DefaultStateBuilder b ("Vantor");
    b.param ("threshold", -60.0, 0.0, -12.0f)
        .param ("ratio", 1.0, 64.0, 4.0f, {}, 0.5f, 0.5f)
        .param ("attack", 1.0, 120.0, 5.0f, {}, 0.9f, 0.1f)
        .param ("release", 5.0, 1100.0, 30.0f, {}, 0.9f, 0.1f)
        .param ("makeup", -30.0, 30.0, 0.0f)
        .param ("mix", 0.0, 1.0, 1.0f)
        .param ("sidechain", 0.0, 1.0, 0.0f)
        .param ("use_lpf", 0.0, 1.0, 0.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

float VantorNode::smoothingCoefficient (float rate, float ms) noexcept
{
    return std::exp (-1.0f / (rate * 0.001f * ms));
}

void VantorNode::paramChanged (int k, float value)
{
    switch (k)
    {
        case attack: attackCoefficient.store (smoothingCoefficient (coefficientRate.load(), value)); break;
        case release: releaseCoefficient.store (smoothingCoefficient (coefficientRate.load(), value)); break;
        case bypass:
            for (auto& g : gainReduction)
                g.store (0.0f);
            break;
        default: break;
    }
}

void VantorNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    coefficientRate.store (sampleRate);
#if QUILLET_AVX2_LOG_EXP
    useEightLanes = SimdLogExp8::isAvailable();
#endif
    attackCoefficient.store (smoothingCoefficient (sampleRate, getParamValue (attack)));
    releaseCoefficient.store (smoothingCoefficient (sampleRate, getParamValue (release)));

    // 4th-order Butterworth as two biquads. The cut-off stays well inside the band at any rate
    // a host can run, so the bilinear design never meets its pole at Nyquist.
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const auto cutoff = (float) juce::jmin (detectorCutoffHz, 0.45 * rate);
    const auto sections = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (cutoff, rate, 4);
    *detectorLowPass1.state = *sections[0];
    *detectorLowPass2.state = *sections[1];

    // Filters and detector exist for two channels whatever the output count: a stereo input
    // with a mono output, or a widened side chain, still hands the module two channels.
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
    detectorLowPass1.prepare (spec);
    detectorLowPass2.prepare (spec);

    detectorBuffer.setSize (2, blockSize, false, false, false);
}

void VantorNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& side, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getParamValue (bypass) > 0.5f)
        return;

    const float T = getParamValue (threshold);
    const float R = getParamValue (ratio);
    const float M = getParamValue (makeup);
    const float m = getParamValue (mix);
    const bool keyFromSide = getParamValue (sidechain) != 0.0f;
    const bool filterDetector = getParamValue (useLpf) != 0.0f;
    const float attackCoeff = attackCoefficient.load (std::memory_order_relaxed);
    const float releaseCoeff = releaseCoefficient.load (std::memory_order_relaxed);

    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int n = juce::jmin (main.getNumSamples(), detectorBuffer.getNumSamples());
    if (numCh == 0 || n == 0)
        return;

    // The whole detector is taken before any main sample changes, so an unkeyed compressor
    // measures its input, not its output.
    const bool useSide = keyFromSide && side.getNumChannels() > 0 && side.getNumSamples() >= n;
    const auto& source = useSide ? side : main;
    for (int c = 0; c < numCh; ++c)
        detectorBuffer.copyFrom (c, 0, source, juce::jmin (c, source.getNumChannels() - 1), 0, n);

    if (filterDetector)
    {
        juce::dsp::AudioBlock<float> block (detectorBuffer.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) n);
        const juce::dsp::ProcessContextReplacing<float> context (block);
        detectorLowPass1.process (context);
        detectorLowPass2.process (context);
        block.multiplyBy (1.2f); // +1.58 dB
    }

    // Three passes per block, each channel's detector buffer reused in place: (1) the wanted
    // reduction of every sample, vectorised; (2) the smoothing recursion, both channels side by
    // side, bit for bit the per-sample arithmetic; (3) gain, mix and clip, vectorised.
    float* wanted[2] { detectorBuffer.getWritePointer (0), detectorBuffer.getWritePointer (numCh > 1 ? 1 : 0) };
    for (int c = 0; c < numCh; ++c)
        wantedReduction (wanted[c], n, T, R);

    float sums[2] { 0.0f, 0.0f };
    smoothReduction (wanted, numCh, n, attackCoeff, releaseCoeff, sums);

    for (int c = 0; c < numCh; ++c)
    {
        applyGain (main.getWritePointer (c), wanted[c], n, M, m);
        gainReduction[(size_t) c].store (-sums[c] / (float) n, std::memory_order_relaxed);
    }
}

#if QUILLET_AVX2_LOG_EXP
namespace
{
/** The wanted-reduction pass on eight samples at a time; returns where it stopped. Samples that
    are all far enough below the knee take 0 at once (the curve leaves them alone, so their
    reduction is exactly 0). */
QUILLET_TARGET_AVX2 int wantedReductionEightAtATime (float* x, int n, float T, float R, float W, float quietBelow) noexcept
{
    const __m256 floorLevel = _mm256_set1_ps (1.0e-5f), ceilingLevel = _mm256_set1_ps (1.0e30f);
    const __m256 signBit = _mm256_set1_ps (-0.0f), quiet = _mm256_set1_ps (quietBelow);
    const __m256 twenty = _mm256_set1_ps (20.0f), minusHundred = _mm256_set1_ps (-100.0f);
    const __m256 threshold = _mm256_set1_ps (T), ratio = _mm256_set1_ps (R), width = _mm256_set1_ps (W);
    const __m256 halfWidth = _mm256_set1_ps (0.5f * W), twoWidth = _mm256_set1_ps (2.0f * W);
    const __m256 slope = _mm256_set1_ps (1.0f / R - 1.0f), two = _mm256_set1_ps (2.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 magnitude = _mm256_min_ps (_mm256_max_ps (_mm256_andnot_ps (signBit, _mm256_loadu_ps (x + i)), floorLevel), ceilingLevel);
        if (_mm256_movemask_ps (_mm256_cmp_ps (magnitude, quiet, _CMP_LT_OQ)) == 0xff)
        {
            _mm256_storeu_ps (x + i, _mm256_setzero_ps());
            continue;
        }
        const __m256 L = _mm256_max_ps (minusHundred, _mm256_mul_ps (twenty, SimdLogExp8::log10 (magnitude)));
        const __m256 d = _mm256_sub_ps (L, threshold);
        const __m256 inKnee = _mm256_cmp_ps (_mm256_mul_ps (two, _mm256_andnot_ps (signBit, d)), width, _CMP_LE_OQ);
        const __m256 aboveKnee = _mm256_cmp_ps (_mm256_mul_ps (two, d), width, _CMP_GT_OQ);
        const __m256 e = _mm256_add_ps (d, halfWidth);
        const __m256 kneeOut = _mm256_add_ps (L, _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (slope, e), e), twoWidth));
        const __m256 lineOut = _mm256_add_ps (threshold, _mm256_div_ps (d, ratio));
        const __m256 y = _mm256_blendv_ps (_mm256_blendv_ps (L, lineOut, aboveKnee), kneeOut, inKnee);
        _mm256_storeu_ps (x + i, _mm256_sub_ps (L, y));
    }
    return i;
}

/** The gain pass on eight samples at a time; returns where it stopped. */
QUILLET_TARGET_AVX2 int applyGainEightAtATime (float* out, const float* smoothed, int n, float M, float m) noexcept
{
    const __m256 makeup = _mm256_set1_ps (M), toLog = _mm256_set1_ps (0.11512925464970229f);
    const __m256 dry = _mm256_set1_ps (1.0f - m), wet = _mm256_set1_ps (m);
    const __m256 one = _mm256_set1_ps (1.0f), minusOne = _mm256_set1_ps (-1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 k = SimdLogExp8::exp (_mm256_mul_ps (_mm256_sub_ps (makeup, _mm256_loadu_ps (smoothed + i)), toLog));
        const __m256 u = _mm256_loadu_ps (out + i);
        const __m256 v = _mm256_add_ps (_mm256_mul_ps (u, dry), _mm256_mul_ps (_mm256_mul_ps (k, u), wet));
        const __m256 clipped = _mm256_min_ps (_mm256_max_ps (v, minusOne), one);
        _mm256_storeu_ps (out + i, _mm256_and_ps (clipped, _mm256_cmp_ps (v, v, _CMP_ORD_Q)));
    }
    return i;
}
} // namespace
#endif

void VantorNode::wantedReduction (float* x, int n, float T, float R) const noexcept
{
    // Level in dB: jmax/jmin map NaN to the floor and infinity to a finite level, so the
    // envelope never takes a non-finite value. Then the static curve, in the same operations
    // as SoftKneeCurve.
    int i = 0;
    // Below this magnitude the level is more than a hundredth of a dB under the knee, where the
    // curve leaves it alone: a run of such samples wants no reduction, without a logarithm.
    const float quietBelow = std::pow (10.0f, (T - 0.5f * kneeWidth) / 20.0f) * 0.999f;
#if QUILLET_AVX2_LOG_EXP
    if (useEightLanes)
        i = wantedReductionEightAtATime (x, n, T, R, kneeWidth, quietBelow);
#endif
#if QUILLET_SIMD_LOG_EXP
    const __m128 floorLevel = _mm_set1_ps (1.0e-5f), ceilingLevel = _mm_set1_ps (1.0e30f);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 twenty = _mm_set1_ps (20.0f);
    const __m128 minusHundred = _mm_set1_ps (-100.0f);
    const __m128 threshold = _mm_set1_ps (T), ratio = _mm_set1_ps (R), width = _mm_set1_ps (kneeWidth);
    const __m128 halfWidth = _mm_set1_ps (0.5f * kneeWidth), twoWidth = _mm_set1_ps (2.0f * kneeWidth);
    const __m128 slope = _mm_set1_ps (1.0f / R - 1.0f), two = _mm_set1_ps (2.0f);
    const __m128 quiet = _mm_set1_ps (quietBelow);
    for (; i + 4 <= n; i += 4)
    {
        // max (|x|, 1e-5) takes the floor for NaN as jmax does (the second operand wins).
        const __m128 magnitude = _mm_min_ps (_mm_max_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (x + i)), floorLevel), ceilingLevel);
        if (_mm_movemask_ps (_mm_cmplt_ps (magnitude, quiet)) == 0xf)
        {
            _mm_storeu_ps (x + i, _mm_setzero_ps());
            continue;
        }
        const __m128 L = _mm_max_ps (minusHundred, _mm_mul_ps (twenty, SimdLogExp::log10 (magnitude)));
        const __m128 d = _mm_sub_ps (L, threshold);
        const __m128 inKnee = _mm_cmple_ps (_mm_mul_ps (two, _mm_andnot_ps (signBit, d)), width);
        const __m128 aboveKnee = _mm_cmpgt_ps (_mm_mul_ps (two, d), width);
        const __m128 e = _mm_add_ps (d, halfWidth);
        const __m128 kneeOut = _mm_add_ps (L, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (slope, e), e), twoWidth));
        const __m128 lineOut = _mm_add_ps (threshold, _mm_div_ps (d, ratio));
        __m128 y = _mm_or_ps (_mm_and_ps (aboveKnee, lineOut), _mm_andnot_ps (aboveKnee, L));
        y = _mm_or_ps (_mm_and_ps (inKnee, kneeOut), _mm_andnot_ps (inKnee, y));
        _mm_storeu_ps (x + i, _mm_sub_ps (L, y));
    }
#endif
    for (; i < n; ++i)
    {
        const float magnitude = juce::jmin (juce::jmax (1.0e-5f, std::abs (x[i])), 1.0e30f);
        const float L = juce::jmax (-100.0f, 20.0f * std::log10 (magnitude));
        x[i] = SoftKneeCurve::reduction (L, T, R, kneeWidth);
    }
}

void VantorNode::smoothReduction (float* const (&x)[2], int numCh, int n, float attackCoeff, float releaseCoeff,
                                  float (&sums)[2]) noexcept
{
    // One-pole smoothing of the squared reduction: s = sqrt ((1 - a) g g + a s s), a the attack
    // coefficient while the wanted reduction g is above s. Both channels run in the lanes of
    // one register, so their recursions overlap; each lane does exactly the scalar operations.
#if QUILLET_SIMD_LOG_EXP
    const __m128 aA = _mm_set1_ps (attackCoeff), aR = _mm_set1_ps (releaseCoeff);
    const __m128 oneMinusA = _mm_set1_ps (1.0f - attackCoeff), oneMinusR = _mm_set1_ps (1.0f - releaseCoeff);
    __m128 s = _mm_set_ps (0.0f, 0.0f, reductionEnvelope[1], reductionEnvelope[0]);
    __m128 sum = _mm_setzero_ps();
    float* const x0 = x[0];
    float* const x1 = numCh > 1 ? x[1] : x[0];
    for (int i = 0; i < n; ++i)
    {
        const __m128 g = _mm_unpacklo_ps (_mm_load_ss (x0 + i), _mm_load_ss (x1 + i));
        const __m128 attackTerm = _mm_mul_ps (_mm_mul_ps (oneMinusA, g), g);
        const __m128 releaseTerm = _mm_mul_ps (_mm_mul_ps (oneMinusR, g), g);
        const __m128 attackKeep = _mm_mul_ps (_mm_mul_ps (aA, s), s);
        const __m128 releaseKeep = _mm_mul_ps (_mm_mul_ps (aR, s), s);
        const __m128 rising = _mm_cmpgt_ps (g, s);
        const __m128 q = _mm_or_ps (_mm_and_ps (rising, _mm_add_ps (attackTerm, attackKeep)),
                                    _mm_andnot_ps (rising, _mm_add_ps (releaseTerm, releaseKeep)));
        s = _mm_sqrt_ps (q);
        sum = _mm_add_ps (sum, s);
        _mm_store_ss (x0 + i, s);
        if (numCh > 1)
            _mm_store_ss (x1 + i, _mm_shuffle_ps (s, s, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, s);
    float sumLanes[4];
    _mm_storeu_ps (sumLanes, sum);
    for (int c = 0; c < numCh; ++c)
    {
        reductionEnvelope[c] = lanes[c];
        sums[c] = sumLanes[c];
    }
#else
    for (int c = 0; c < numCh; ++c)
    {
        float s = reductionEnvelope[c], sum = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float g = x[c][i];
            const float a = g > s ? attackCoeff : releaseCoeff;
            s = std::sqrt ((1.0f - a) * g * g + a * s * s);
            x[c][i] = s;
            sum += s;
        }
        reductionEnvelope[c] = s;
        sums[c] = sum;
    }
#endif
}

void VantorNode::applyGain (float* out, const float* smoothed, int n, float M, float m) const noexcept
{
    // k = 10^((M - s) / 20); the output u (1 - m) + (k u) m, clipped to -1..+1, NaN to 0.
    constexpr float dbToLog = 0.11512925464970229f; // ln(10) / 20
    int i = 0;
#if QUILLET_AVX2_LOG_EXP
    if (useEightLanes)
        i = applyGainEightAtATime (out, smoothed, n, M, m);
#endif
#if QUILLET_SIMD_LOG_EXP
    const __m128 makeup = _mm_set1_ps (M), toLog = _mm_set1_ps (dbToLog);
    const __m128 dry = _mm_set1_ps (1.0f - m), wet = _mm_set1_ps (m);
    const __m128 one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 k = SimdLogExp::exp (_mm_mul_ps (_mm_sub_ps (makeup, _mm_loadu_ps (smoothed + i)), toLog));
        const __m128 u = _mm_loadu_ps (out + i);
        const __m128 v = _mm_add_ps (_mm_mul_ps (u, dry), _mm_mul_ps (_mm_mul_ps (k, u), wet));
        const __m128 clipped = _mm_min_ps (_mm_max_ps (v, minusOne), one);
        _mm_storeu_ps (out + i, _mm_and_ps (clipped, _mm_cmpord_ps (v, v)));
    }
#endif
    for (; i < n; ++i)
    {
        const float k = std::exp ((M - smoothed[i]) * dbToLog);
        const float u = out[i];
        float v = u * (1.0f - m) + (k * u) * m;
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
        out[i] = v;
    }
}

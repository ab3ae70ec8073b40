/*
 * Tests the focus stage: its odd curve and the blend of dry signal and curve, how focus tunes both
 * filters and their shared resonance under a 0.49 × rate ceiling, its small-signal gain, and its
 * behaviour at low rates, on long blocks and in mono. The last test rebuilds the stage from the
 * framework's two state-variable filters and two-times oversampler. It then requires bit-identical
 * output from the fused four- and eight-lane kernels. svfMagnitude and amplitudeAt supply the
 * expected and measured gains, and run feeds one signal to both channels block by block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "dsp/VintageViber.h"

namespace VintageViberTests
{

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** Magnitude of the framework's TPT state-variable filter: the bilinear transform of the analog
    second-order section, prewarped at its cut-off. */
double svfMagnitude (bool highPass, double hz, double cutoff, double resonance, double rate)
{
    // The bilinear transform maps hz to tan(π·hz/rate), so w is 1 exactly at the cut-off. There
    // the denominator is j/resonance and both responses have magnitude resonance.
    const double w = std::tan (pi * hz / rate) / std::tan (pi * cutoff / rate);
    const std::complex<double> s (0.0, w);
    const auto denominator = s * s + s / resonance + 1.0;
    return std::abs ((highPass ? s * s : std::complex<double> (1.0)) / denominator);
}

/** Amplitude of a sine of the given frequency in x, by correlation over whole periods. */
double amplitudeAt (const std::vector<float>& x, size_t from, double hz, double rate)
{
    const auto period = rate / hz;
    // The count is truncated to whole periods so the cosine and sine sums cancel an offset and
    // each other. At 48 kHz and 1 kHz a period is 48 samples, and 12000 samples hold 250.
    const auto count = (size_t) (std::floor ((double) (x.size() - from) / period) * period);
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double phase = 2.0 * pi * hz * (double) (from + i) / rate;
        re += x[from + i] * std::cos (phase);
        im += x[from + i] * std::sin (phase);
    }
    // A sine of amplitude A correlates to A·count/2, hence the factor 2/count.
    return 2.0 * std::sqrt (re * re + im * im) / (double) count;
}

/** The focus stage in its plain form: the framework's two state-variable filters and its
    two-times polyphase IIR oversampler, with the curve applied to the oversampled block. */
class PlainFocusStage
{
public:
    void prepare (double rate, int blockSize)
    {
        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        // The first retune runs while the filters still have their default rate, with cut-offs
        // held under 0.49 × 44100. The second retune applies the prepared rate's limit.
        retune();
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
        highPass.prepare (spec);
        lowPass.prepare (spec);
        limit = 0.49f * (float) rate;
        retune();
        // Two-times oversampling. initProcessing fixes the largest block, so longer blocks must be
        // fed in pieces of at most blockSize.
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) blockSize);
    }

    void setFocus (float f)
    {
        focus = f;
        retune();
    }

    // Filters run at the host rate, the curve runs at twice the rate on the filtered signal, and
    // the down-sampled result overwrites block.
    void process (juce::dsp::AudioBlock<float> block)
    {
        const juce::dsp::ProcessContextReplacing<float> context (block);
        highPass.process (context);
        lowPass.process (context);
        auto upBlock = oversampler->processSamplesUp (block);
        for (size_t c = 0; c < upBlock.getNumChannels(); ++c)
            for (size_t j = 0; j < upBlock.getNumSamples(); ++j)
                upBlock.getChannelPointer (c)[j] = VintageViber::shape (upBlock.getChannelPointer (c)[j], focus);
        oversampler->processSamplesDown (block);
    }

private:
    void retune()
    {
        const float resonance = 0.707f + focus * (1.414f - 0.707f);
        // The high-pass goes from 20 to 80 Hz and the low-pass from 16000 down to 6000 Hz as focus
        // rises, both clamped to [1, limit]. At 22050 Hz and focus 0.2, 14000 Hz becomes 10804.5
        // Hz.
        highPass.setCutoffFrequency (juce::jlimit (1.0f, limit, 20.0f + focus * (80.0f - 20.0f)));
        lowPass.setCutoffFrequency (juce::jlimit (1.0f, limit, 6000.0f + (1.0f - focus) * (16000.0f - 6000.0f)));
        highPass.setResonance (resonance);
        lowPass.setResonance (resonance);
    }

    float focus = 0.2f, limit = 0.49f * 44100.0f;
    juce::dsp::StateVariableTPTFilter<float> highPass, lowPass;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

/** Runs a stereo signal through a stage in blocks; returns channel 0. */
template <typename Stage>
std::vector<float> run (Stage& stage, const std::vector<float>& input, int block)
{
    // Both channels get the same signal; only the left comes back.
    std::vector<float> left (input), right (input);
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const auto n = juce::jmin ((size_t) block, input.size() - start);
        float* channels[] = { left.data() + start, right.data() + start };
        stage.process (juce::dsp::AudioBlock<float> (channels, 2, n));
    }
    return left;
}
} // namespace

TEST (VintageViber, CurveAndShaperValues)
{
    struct Row { float z; float curve; };
    const Row curveRows[] = {
        { 0.0f, 0.0f }, { 1.0f, 0.5f }, { -1.0f, -0.5f },
        { 1.56f, 0.5893f },  // about the largest value
        { 2.85f, 0.0f },     // back through zero
        { 4.0f, -1.7945f },  // and beyond, the opposite sign, growing as a cubic
    };
    for (const auto& r : curveRows)
    {
        SCOPED_TRACE (r.z);
        EXPECT_NEAR (VintageViber::curve (r.z), r.curve, 2.0e-3f);
        EXPECT_FLOAT_EQ (VintageViber::curve (-r.z), -VintageViber::curve (r.z));
    }
    EXPECT_LT (VintageViber::curve (1.3f), VintageViber::curve (1.56f));
    EXPECT_LT (VintageViber::curve (1.8f), VintageViber::curve (1.56f));

    // The rows fit shape(u, f) = (1 − f)·u + (0.1 + 0.9f)·curve((1 + 1.8f)·u). At f = 1 only
    // curve(2.8u) is left, which crosses zero near u = 1.02.
    struct ShapeRow { float u, focus, expected; };
    const ShapeRow shapeRows[] = {
        { 1.0f, 0.0f, 1.05f },           // 1 + 0.1 x S(1)
        { 1.0f, 1.0f, 0.0489f },         // z = 2.8: a loud peak folds back toward zero
        { 1.03f, 1.0f, -0.0329f },       // past about 1.02 the sign flips
        { -1.0f, 1.0f, -0.0489f },
        { 0.5f, 0.5f, 0.25f + 0.55f * VintageViber::curve (0.95f) },
    };
    for (const auto& r : shapeRows)
    {
        SCOPED_TRACE (juce::String (r.u) + " at focus " + juce::String (r.focus));
        EXPECT_NEAR (VintageViber::shape (r.u, r.focus), r.expected, 5.0e-4f);
    }
}

TEST (VintageViber, FocusTunesBothFiltersAndStaysBelowNyquist)
{
    struct Row { double rate; float focus, highPass, lowPass, resonance; };
    // At 32000 Hz and focus 0, the 16000 Hz low-pass is clamped to 15680 Hz.
    const Row rows[] = {
        { 48000.0, 0.0f, 20.0f, 16000.0f, 0.707f },
        { 48000.0, 0.5f, 50.0f, 11000.0f, 0.707f + 0.707f * 0.5f },
        { 48000.0, 1.0f, 80.0f, 6000.0f, 1.414f },
        // At low rates the low-pass stops just below half the rate.
        { 32000.0, 0.0f, 20.0f, 0.49f * 32000.0f, 0.707f },
        { 22050.0, 0.2f, 32.0f, 0.49f * 22050.0f, 0.707f + 0.707f * 0.2f },
        { 22050.0, 1.0f, 80.0f, 6000.0f, 1.414f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.rate) + " Hz, focus " + juce::String (r.focus));
        VintageViber stage;
        // Focus is stored before prepare, so prepare must apply the rate's limit to it.
        stage.setFocus (r.focus);
        stage.prepare (r.rate, 256);
        EXPECT_FLOAT_EQ (stage.getHighPassCutoff(), r.highPass);
        EXPECT_FLOAT_EQ (stage.getLowPassCutoff(), r.lowPass);
        EXPECT_FLOAT_EQ (stage.getResonance(), r.resonance);
    }

    // A focus set after preparation re-tunes with the same limit.
    VintageViber stage;
    stage.prepare (22050.0, 256);
    stage.setFocus (0.9f);
    // 6000 + 0.1 × 10000 = 7000 Hz, under the 10804.5 Hz limit, so no clamp applies.
    EXPECT_FLOAT_EQ (stage.getLowPassCutoff(), 7000.0f);
    stage.setFocus (0.0f);
    EXPECT_FLOAT_EQ (stage.getLowPassCutoff(), 0.49f * 22050.0f);
}

TEST (VintageViber, SmallSignalGainFollowsFocus)
{
    // (1 - f) + (0.1 + 0.9 f) (1 + 1.8 f) (pi/4 + 0.2447) / (pi/2), times the two filters.
    constexpr double rate = 48000.0, hz = 1000.0;
    for (const float focus : { 0.0f, 0.2f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (focus);
        VintageViber stage;
        stage.setFocus (focus);
        stage.prepare (rate, 512);

        // An amplitude of 1e-4 keeps the curve at its small-signal slope. The measurement skips
        // the first 12000 samples and reads 250 whole periods.
        std::vector<float> input (24000);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = 1.0e-4f * (float) std::sin (2.0 * pi * hz * (double) i / rate);
        const auto output = run (stage, input, 512);

        const double f = focus;
        // The dry share plus the curve's share, times its input gain and the curve's slope at
        // zero, (π/4 + 0.2447)/(π/2) ≈ 0.656. For example, f = 1 gives 2.8 × 0.656 ≈ 1.84.
        const double shaperGain = (1.0 - f) + (0.1 + 0.9 * f) * (1.0 + 1.8 * f) * (pi / 4.0 + 0.2447) / (pi / 2.0);
        const double filterGain = svfMagnitude (true, hz, 20.0 + 60.0 * f, 0.707 + 0.707 * f, rate)
                                * svfMagnitude (false, hz, 6000.0 + 10000.0 * (1.0 - f), 0.707 + 0.707 * f, rate);
        const double measured = amplitudeAt (output, 12000, hz, rate) / 1.0e-4;
        // The tolerance is 0.2 % of the shaper's gain. Nothing models the oversampler, so its
        // effect at 1 kHz must fit within that.
        EXPECT_NEAR (measured, shaperGain * filterGain, 2.0e-3 * shaperGain);
    }

    // The edge cases' figures.
    for (const auto& [focus, gain] : { std::pair { 0.0, 1.07 }, { 0.2, 1.05 }, { 0.5, 1.19 }, { 1.0, 1.84 } })
        EXPECT_NEAR ((1.0 - focus) + (0.1 + 0.9 * focus) * (1.0 + 1.8 * focus) * (pi / 4.0 + 0.2447) / (pi / 2.0), gain, 0.01);
}

TEST (VintageViber, StaysFiniteAtLowRatesAndRunsLongBlocksInPieces)
{
    juce::ScopedNoDenormals noDenormals;
    for (const double rate : { 22050.0, 32000.0 })
        for (const float focus : { 0.0f, 0.2f, 1.0f })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, focus " + juce::String (focus));
            juce::Random rng (1);
            std::vector<float> input ((size_t) rate);
            for (auto& x : input)
                x = rng.nextFloat() * 2.0f - 1.0f;

            VintageViber stage;
            stage.setFocus (focus);
            stage.prepare (rate, 256);
            const auto output = run (stage, input, 256);
            for (const float y : output)
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) < 10.0f);

            // The same signal handed over in blocks longer than prepared comes out the same.
            VintageViber other;
            other.setFocus (focus);
            other.prepare (rate, 256);
            // Blocks of 1000 exceed the prepared 256. Equal output shows the stage splits them
            // without breaking its state.
            EXPECT_EQ (run (other, input, 1000), output);
        }
}

TEST (VintageViber, MonoBlockUsesTheFirstChannelOnly)
{
    VintageViber stereo, mono;
    stereo.prepare (44100.0, 128);
    mono.prepare (44100.0, 128);

    juce::Random rng (4);
    std::vector<float> left (128), right (128);
    for (int b = 0; b < 20; ++b)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = rng.nextFloat() - 0.5f;
            right[i] = rng.nextFloat() - 0.5f;
        }
        std::vector<float> alone (left);
        float* both[] = { left.data(), right.data() };
        stereo.process (juce::dsp::AudioBlock<float> (both, 2, left.size()));
        float* one[] = { alone.data() };
        mono.process (juce::dsp::AudioBlock<float> (one, 1, alone.size()));
        // Equality shows channel 1 never reaches channel 0 and the one-channel path computes
        // channel 0 identically.
        ASSERT_EQ (alone, left) << "block " << b;
    }
}

TEST (VintageViber, MatchesThePlainFilterOversamplerChainToTheBit)
{
    // The fused per-sample forms (four-lane, and eight-lane with its stages staggered in time)
    // against the framework's filters and oversampler run block by block: every rate, mono and
    // stereo, focus at its ends and moved between blocks, blocks of one sample, odd lengths,
    // the prepared length and longer ones (run in prepared pieces), loud, faint (reaching the
    // memories' snap to zero) and huge signals, and NaN and infinity.
    juce::ScopedNoDenormals noDenormals;
    const bool startedWide = VintageViber::usesWideKernel();
    auto same = [] (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; };

    for (const bool wide : { false, true })
    {
        // When the eight-lane kernel can't be selected, useWideKernel returns false and that pass
        // is skipped.
        if (! VintageViber::useWideKernel (wide))
            continue;
        for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int channels : { 1, 2 })
                for (const int broken : { 0, 1, 2 }) // none, a NaN, an infinity
                {
                    SCOPED_TRACE (testing::Message() << (wide ? "eight" : "four") << " lanes, " << rate << " Hz, " << channels
                                                     << " channels, broken " << broken);
                    constexpr int prepared = 96;
                    VintageViber fused;
                    PlainFocusStage plain;
                    fused.setFocus (0.3f);
                    plain.setFocus (0.3f);
                    fused.prepare (rate, prepared);
                    plain.prepare (rate, prepared);

                    juce::Random rng (17);
                    // 199 samples, which the plain chain takes as 96, 96 and 7.
                    constexpr int longest = 2 * prepared + 7;
                    juce::AudioBuffer<float> a (channels, longest), b (channels, longest);
                    for (int blockIndex = 0; blockIndex < 300; ++blockIndex)
                    {
                        if (blockIndex % 37 == 0)
                        {
                            const int pick = rng.nextInt (3);
                            const float focus = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : rng.nextFloat());
                            fused.setFocus (focus);
                            plain.setFocus (focus);
                        }
                        const int shape = rng.nextInt (5);
                        const int n = shape == 0 ? 1 : (shape == 1 ? prepared : (shape == 2 ? longest : 1 + rng.nextInt (prepared)));
                        const int phase = blockIndex % 60;
                        // Samples are level × [−0.5, 0.5), so each 60 blocks run 25 at ±1, 25 at
                        // ±1.5e-8 and 10 at ±1e4.
                        const float level = phase < 25 ? 2.0f : (phase < 50 ? 3.0e-8f : 2.0e4f);
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < n; ++i)
                                a.setSample (c, i, level * (rng.nextFloat() - 0.5f));
                        // One NaN or infinity, mid-block in the last channel. Later blocks check
                        // that both chains carry it the same way.
                        if (broken != 0 && blockIndex == 200)
                            a.setSample (channels - 1, n / 2, broken == 1 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
                        b.makeCopyOf (a);
                        fused.process (juce::dsp::AudioBlock<float> (a).getSubBlock (0, (size_t) n));
                        // The plain oversampler was initialised for 96 samples, so it gets
                        // prepared-length pieces while the fused stage takes the whole block.
                        for (int start = 0; start < n; start += prepared)
                            plain.process (juce::dsp::AudioBlock<float> (b).getSubBlock ((size_t) start, (size_t) juce::jmin (prepared, n - start)));
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < n; ++i)
                                ASSERT_PRED2 (same, a.getSample (c, i), b.getSample (c, i)) << "block " << blockIndex << " channel " << c << " sample " << i;
                    }
                }
    }
    // Puts back the kernel choice from before the test.
    VintageViber::useWideKernel (startedWide);
}
} // namespace VintageViberTests

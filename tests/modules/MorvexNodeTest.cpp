/*
 * Tests for MorvexNode, a 32-band vocoder module: the layout of its default state, how its output
 * follows the modulator spectrum, gate closing, the zero-mix path, carrier selection, channel
 * handling, band-count mapping, parameter and CV propagation, bypass, recovery from bad input, and
 * a sample-exact comparison with a plain per-band implementation. Bare modules are built from a
 * state tree, prepared with prepareToPlay and driven with processBlock, which overwrites the main
 * buffer with the output. BoardFixture tests place modules in a hosted board and set parameters
 * through it instead. The noise carrier draws on rand(), so tests that compare two renders call
 * std::srand with one seed before building each module.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "engine/ModuleFactory.h"
#include "engine/QLJackNode.h"
#include "dsp/RetroDecimator.h"
#include "dsp/SinhShaper.h"
#include "modules/MorvexNode.h"
#include "support/BoardFixture.h"
#include "support/ModuleTestKit.h"

namespace MorvexNodeTests
{

namespace
{
using P = MorvexNode::Param;

// Starts from the default state and applies the (parameter, value) pairs through
// ModuleTestKit::withValues, so each test names only the parameters it changes.
juce::ValueTree stateWith (std::initializer_list<std::pair<int, float>> values)
{
    return ModuleTestKit::withValues (MorvexNode::getDefaultState(), values);
}

using ModuleTestKit::CVFeed;

/** Power of x between lo and hi Hz, from a Hann-windowed FFT over the last 2^14 samples. */
float bandPower (const std::vector<float>& x, double sampleRate, float lo, float hi)
{
    // Order 14 gives 16384 points, so x must hold at least 16384 samples or the offset below wraps
    // around. The one-second runs at 48 kHz keep 24064 samples, which puts the offset at 7680.
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    // The frequency-only transform works in place and needs twice the FFT size in floats; only the
    // first half holds input.
    std::vector<float> data (2 * size, 0.0f);
    const size_t offset = x.size() - size;
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[offset + (size_t) i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    double sum = 0.0;
    for (int k = 0; k <= size / 2; ++k)
    {
        // Bin spacing is sampleRate / 16384, about 2.93 Hz at 48 kHz. The 300 to 530 Hz region
        // therefore sums bins 103 to 180, and squaring each magnitude turns it into power.
        const double f = k * sampleRate / size;
        if (f >= lo && f <= hi)
            sum += (double) data[(size_t) k] * data[(size_t) k];
    }
    return (float) sum;
}

float powerDecibels (float a, float b)
{
    // Ratio of two powers in decibels: a power twice as large as the other reads about 3.01 dB.
    return 10.0f * std::log10 (a / b);
}

/** Runs a bare module over `seconds` of a sine modulator with a side chain of white noise (or
    none) and returns channel 0 of the last half. */
std::vector<float> runVocoder (MorvexNode& node, double sr, int block, float modFreq, bool withSidechain, float seconds = 1.0f)
{
    // Fixed seed, so every call feeds the same side-chain noise and renders differ only by the
    // modulator tone and the settings.
    juce::Random rng (7);
    // With no side chain the side buffer has zero channels, which leaves the module to use its
    // internal noise carrier.
    juce::AudioBuffer<float> main (2, block), side (withSidechain ? 2 : 0, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    const int total = (int) (seconds * sr);
    for (int done = 0; done < total; done += block)
    {
        for (int i = 0; i < block; ++i)
        {
            // The phase comes from the absolute sample index done + i, so the 0.5-amplitude sine
            // runs on without a break across block edges.
            const float m = 0.5f * std::sin (juce::MathConstants<float>::twoPi * modFreq * (float) ((done + i) / sr));
            main.setSample (0, i, m);
            main.setSample (1, i, m);
            for (int ch = 0; ch < side.getNumChannels(); ++ch)
                side.setSample (ch, i, rng.nextFloat() - 0.5f);
        }
        // processBlock works in place: after it, main holds the vocoder output rather than the
        // modulator.
        node.processBlock (main, side, midi);
        // Keeps the blocks that start in the second half, so the onset of the followers and
        // filters is left out. With 512-sample blocks at 48 kHz this keeps 47 blocks.
        if (done >= total / 2)
            out.insert (out.end(), main.getReadPointer (0), main.getReadPointer (0) + block);
    }
    return out;
}

bool isSubnormal (float x)
{
    return std::fpclassify (x) == FP_SUBNORMAL;
}
} // namespace

//==============================================================================
TEST (MorvexNode, DefaultStateHasTheFourteenParametersAndTwoCVInputs)
{
    // Expected parameter records in tree order; jack names the CV input that modulates the
    // parameter, or is empty where none does.
    struct Row { const char* id; double min, max, def; const char* jack; };
    const Row rows[] = {
        { "num_bands", 0, 4, 4, "" },           { "carrier_gain", 0.2f, 10, 2, "" }, { "low_gain", 0, 2, 1, "" },
        { "mid_gain", 0, 2, 1, "" },            { "high_gain", 0, 2, 1, "" },        { "attack", 0.001f, 0.9f, 0.2f, "" },
        { "release", 0.8f, 0.9999f, 0.86f, "" }, { "formant", 0.4f, 1.6f, 1, "formant" }, { "clarity", 6, 19, 12.5, "" },
        { "nasal", 0.8f, 6, 1, "nasal" },       { "retro", 0, 1, 0, "" },            { "source", 0, 1, 0, "" },
        { "mix", 0, 1, 1, "" },                 { "bypass", 0, 1, 0, "" },
    };

    const auto s = MorvexNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Morvex");
    // A state not yet placed on a board carries slot -1; each parameter's PARAM_ID is also -1
    // below.
    EXPECT_EQ ((int) s.getProperty (NodeBase::NODE_SLOT), -1);

    const auto io = s.getChildWithName (NodeBase::IO);
    // Exactly two IO children, in this order: nasal first, then formant.
    ASSERT_EQ (io.getNumChildren(), 2);
    EXPECT_EQ (io.getChild (0).getType().toString(), "nasal");
    EXPECT_EQ (io.getChild (1).getType().toString(), "formant");
    for (const auto& jack : io)
    {
        EXPECT_TRUE ((bool) jack.getProperty (NodeBase::IO_IS_INPUT));
        EXPECT_FALSE ((bool) jack.getProperty (NodeBase::IO_IS_AUDIO));
        EXPECT_EQ (jack.getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");
        // Each jack carries a 32-character identifier, and the check at the end of the test shows
        // these are new on every call.
        EXPECT_EQ (jack.getProperty (NodeBase::IO_ID).toString().length(), 32);
    }

    const auto params = s.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 14);
    for (int k = 0; k < 14; ++k)
    {
        const auto rec = params.getChild (k);
        const auto& r = rows[k];
        SCOPED_TRACE (r.id);
        EXPECT_EQ (rec.getType().toString(), r.id);
        // The limits must be stored as doubles holding the widened float value: the table writes
        // 0.2f and 0.9999f, and these compare equal to the stored value only if the state widened
        // the same floats.
        EXPECT_TRUE (rec.getProperty (NodeBase::PARAM_MIN).isDouble());
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MIN), r.min);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MAX), r.max);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_DEFAULT), r.def);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), r.def);
        EXPECT_EQ ((int) rec.getProperty (NodeBase::PARAM_ID), -1);
        const juce::String jack (r.jack);
        // A parameter driven by a jack must point at that jack's IO_ID; all the others carry an
        // empty modifier id.
        const auto expectedMod = jack.isEmpty() ? juce::String() : io.getChildWithName (jack).getProperty (NodeBase::IO_ID).toString();
        EXPECT_EQ (rec.getProperty (NodeBase::PARAM_MODIFIER_ID).toString(), expectedMod);
    }

    // A fresh tree, with fresh jack identifiers, on every call; the registry builds the module.
    EXPECT_NE (MorvexNode::getDefaultState().getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID),
               io.getChild (0).getProperty (NodeBase::IO_ID));
    // The factory must map the type name "Morvex" to a real MorvexNode, not to a dummy module.
    auto made = Quillet::createModule ("Morvex", nullptr, {});
    ASSERT_NE (dynamic_cast<MorvexNode*> (made.get()), nullptr);
    EXPECT_EQ (made->typeName, "Morvex");
    EXPECT_FALSE (made->isDummy.load());
}

//==============================================================================
TEST (MorvexNode, OutputFollowsTheModulatorSpectrumOnBothCarriers)
{
    // The same carrier, two modulators: the output's energy moves to where the modulator has its
    // energy. Comparing the same output region across modulators cancels the carrier's own tilt.
    constexpr double sr = 48000.0;
    constexpr int block = 512;
    constexpr float lowTone = 400.0f, highTone = 3000.0f;

    // Runs twice: once with source 1 and a stereo white-noise side chain as the carrier, once with
    // source 0 and no side channels, so the internal noise carrier is used.
    for (bool sidechain : { true, false })
    {
        SCOPED_TRACE (sidechain ? "side-chain carrier" : "noise carrier");
        auto render = [&] (float tone) {
            // Reseeding before each construction gives both tone renders the same noise carrier,
            // so the comparison only sees the change of modulator.
            std::srand (99);
            MorvexNode node (nullptr, stateWith ({ { P::source, sidechain ? 1.0f : 0.0f } }));
            node.prepareToPlay (sr, block, 2);
            return runVocoder (node, sr, block, tone, sidechain);
        };
        const auto low = render (lowTone);
        const auto high = render (highTone);

        // Each region brackets one test tone: 300 to 530 Hz around 400 Hz, and 2300 to 3900 Hz
        // around 3000 Hz.
        auto lowRegion = [&] (const std::vector<float>& x) { return bandPower (x, sr, 300.0f, 530.0f); };
        auto highRegion = [&] (const std::vector<float>& x) { return bandPower (x, sr, 2300.0f, 3900.0f); };
        // The band-passes' 6 dB/octave skirts add up across bands, so a lone tone still opens its
        // neighbourhood widely; the low region gains about 7-8 dB, the high one about 17 dB.
        EXPECT_GT (powerDecibels (lowRegion (low), lowRegion (high)), 5.0f);
        EXPECT_GT (powerDecibels (highRegion (high), highRegion (low)), 12.0f);
    }
}

TEST (MorvexNode, SilentModulatorClosesEveryGate)
{
    // Carrier keeps running, but with the modulator gone every band gate shuts: exact silence
    // once the post filters have rung out, and never a subnormal on the way.
    MorvexNode node (nullptr, stateWith ({ { P::source, 1.0f } }));
    node.prepareToPlay (48000.0, 256, 2);
    // Warm-up: 0.3 s with a 500 Hz modulator opens the gates before the modulator is removed.
    runVocoder (node, 48000.0, 256, 500.0f, true, 0.3f);

    juce::Random rng (3);
    juce::AudioBuffer<float> main (2, 256), side (2, 256);
    juce::MidiBuffer midi;
    float lastBlockPeak = 1.0f;
    // 400 blocks of 256 samples, about 2.1 s at 48 kHz, leave the envelopes time to fall below the
    // 0.01 gate threshold and the post filters time to decay.
    for (int b = 0; b < 400; ++b)
    {
        // Silence on the modulator path while the side chain keeps feeding noise, so any output
        // left would come from a gate that stayed open.
        main.clear();
        for (int i = 0; i < 256; ++i)
            side.setSample (0, i, rng.nextFloat() - 0.5f), side.setSample (1, i, rng.nextFloat() - 0.5f);
        node.processBlock (main, side, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_FALSE (isSubnormal (main.getSample (ch, i)));
        // Only the peak of channel 0 in the final block counts towards the silence check.
        lastBlockPeak = main.getMagnitude (0, 256);
    }
    EXPECT_EQ (lastBlockPeak, 0.0f);
    // All 32 bands are checked, which is more than the band count of any setting.
    for (int b = 0; b < 32; ++b)
        EXPECT_LT (node.followers[(size_t) b].gate(), 0.01f);
}

TEST (MorvexNode, ZeroMixGivesTheInputThroughTheOutputFilters)
{
    // The reference chain: 60 Hz high-pass then 12 kHz low-pass, Butterworth Q.
    constexpr double sr = 48000.0;
    // The second case prepares first at 22050 Hz and then at 48000 Hz: the output must match
    // filters designed for the later rate, so preparing again must redesign them.
    const std::vector<std::vector<double>> preparations = { { 48000.0 }, { 22050.0, 48000.0 } };

    for (const auto& rates : preparations)
    {
        SCOPED_TRACE ("prepared " + juce::String ((int) rates.size()) + " time(s)");
        // With mix 0 the band sum drops out, leaving only the dry input after the post high-pass
        // and low-pass.
        MorvexNode node (nullptr, stateWith ({ { P::mix, 0.0f } }));
        for (double r : rates)
            node.prepareToPlay (r, 128, 2);

        // Butterworth Q, 1/sqrt(2), about 0.7071.
        const auto q = (float) (1.0 / std::sqrt (2.0));
        // Each duplicator shares one coefficient set across both channels; high-pass first and
        // then low-pass, the same order as the module's output stage.
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> hp, lp;
        *hp.state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sr, 60.0f, q);
        *lp.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sr, 12000.0f, q);
        hp.prepare ({ sr, 128, 2 });
        lp.prepare ({ sr, 128, 2 });

        juce::Random rng (11);
        // A zero-channel side chain.
        juce::AudioBuffer<float> main (2, 128), expected (2, 128), side (0, 0);
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b)
        {
            // Full-scale white noise in [-1, 1) on both channels, so every part of the filters'
            // response is exercised.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    main.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
            expected.makeCopyOf (main);
            juce::dsp::AudioBlock<float> eb (expected);
            hp.process (juce::dsp::ProcessContextReplacing<float> (eb));
            lp.process (juce::dsp::ProcessContextReplacing<float> (eb));

            node.processBlock (main, side, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    ASSERT_NEAR (main.getSample (ch, i), expected.getSample (ch, i), 1e-5f) << "block " << b;
        }
    }
}

TEST (MorvexNode, CarrierChoiceFollowsSourceAndSidechainShape)
{
    constexpr int block = 256;
    // Runs 40 blocks with a given source value and side-chain shape. With differentSides, channel
    // 1 carries -0.5 times channel 0's noise, so the two channels differ but stay correlated.
    auto run = [] (float sourceValue, int sideChannels, bool differentSides) {
        std::srand (1234); // the noise carrier comes from rand(): same seed, same noise
        MorvexNode node (nullptr, stateWith ({ { P::source, sourceValue } }));
        node.prepareToPlay (48000.0, block, 2);
        juce::AudioBuffer<float> main (2, block), side (sideChannels, block);
        juce::MidiBuffer midi;
        juce::Random rng (5);
        juce::AudioBuffer<float> result (2, block * 40);
        for (int b = 0; b < 40; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                // The same sine on both main channels, at 0.05 rad per sample, so any difference
                // between the output channels comes from the carrier.
                const float m = 0.4f * std::sin (0.05f * (float) (b * block + i));
                main.setSample (0, i, m);
                main.setSample (1, i, m);
                // One noise value per sample is shared by all side channels, so channel 0 of the
                // side chain holds the same values in every run.
                const float n = rng.nextFloat() - 0.5f;
                for (int ch = 0; ch < sideChannels; ++ch)
                    side.setSample (ch, i, differentSides && ch == 1 ? -0.5f * n : n);
            }
            node.processBlock (main, side, midi);
            for (int ch = 0; ch < 2; ++ch)
                result.copyFrom (ch, b * block, main, ch, 0, block);
        }
        return result;
    };
    // Exact sample equality, not a tolerance: the carrier choice must produce bit-identical
    // channels.
    auto same = [] (const juce::AudioBuffer<float>& a, int chA, const juce::AudioBuffer<float>& b, int chB) {
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (chA, i) != b.getSample (chB, i))
                return false;
        return true;
    };

    const auto noise = run (0.0f, 2, false);
    const auto sourceButNoSidechain = run (1.0f, 0, false);
    const auto mono = run (1.0f, 1, false);
    const auto stereoDifferent = run (1.0f, 2, true);

    // Source 1 with an empty side chain falls back to the noise carrier and matches the source-0
    // run exactly.
    EXPECT_TRUE (same (noise, 0, sourceButNoSidechain, 0));
    EXPECT_TRUE (same (noise, 1, sourceButNoSidechain, 1));
    EXPECT_FALSE (same (noise, 0, mono, 0));
    // A one-channel side chain feeds both output channels, so they come out identical.
    EXPECT_TRUE (same (mono, 0, mono, 1)) << "a one-channel side chain carries both channels";
    // Side channel 0 holds the same noise in the mono and stereo runs, so output channel 0 must
    // match between them.
    EXPECT_TRUE (same (mono, 0, stereoDifferent, 0));
    EXPECT_FALSE (same (stereoDifferent, 0, stereoDifferent, 1));
}

TEST (MorvexNode, PreparedForMonoOutputStillProcessesTwoChannels)
{
    // A stereo input with a mono output hands the module two channels: it must treat them exactly
    // as a module prepared for stereo does.
    auto render = [] (int preparedChannels) {
        std::srand (77);
        MorvexNode node (nullptr, MorvexNode::getDefaultState());
        node.prepareToPlay (44100.0, 64, preparedChannels);
        // A default-constructed side buffer has no channels, so the default source uses the noise
        // carrier reseeded above.
        juce::AudioBuffer<float> main (2, 64), side;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> result (2, 64 * 50);
        for (int b = 0; b < 50; ++b)
        {
            for (int i = 0; i < 64; ++i)
            {
                // Different frequencies on the two channels, so an output that copied one channel
                // into the other would not pass.
                main.setSample (0, i, 0.5f * std::sin (0.03f * (float) (b * 64 + i)));
                main.setSample (1, i, 0.5f * std::sin (0.11f * (float) (b * 64 + i)));
            }
            node.processBlock (main, side, midi);
            for (int ch = 0; ch < 2; ++ch)
                result.copyFrom (ch, b * 64, main, ch, 0, 64);
        }
        return result;
    };
    const auto mono = render (1);
    const auto stereo = render (2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < mono.getNumSamples(); ++i)
            ASSERT_EQ (mono.getSample (ch, i), stereo.getSample (ch, i)) << "channel " << ch << " sample " << i;
    // Channel 1 must carry real signal, or the equality above could hold only because both renders
    // are silent.
    EXPECT_GT (stereo.getMagnitude (1, 0, stereo.getNumSamples()), 1.0e-3f);
}

//==============================================================================
TEST (MorvexNode, BandCountIndexTruncatesAndClamps)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The index is the value truncated towards zero and limited to 0 to 4: for example 2.5 gives
    // 2, 3.99 gives 3, 1e9 and +inf give 4. Negative values, -inf and NaN give 0.
    const std::pair<float, int> cases[] = {
        { -1.0f, 0 }, { 0.0f, 0 }, { 0.99f, 0 }, { 1.0f, 1 }, { 2.5f, 2 }, { 3.99f, 3 }, { 4.0f, 4 }, { 4.5f, 4 },
        { 1.0e9f, 4 }, { inf, 4 }, { -inf, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const auto& [value, index] : cases)
        EXPECT_EQ (MorvexNode::bandCountIndex (value), index) << value;
}

TEST (MorvexNode, BandCountFollowsTheParameterBetweenBlocks)
{
    // A hosted board at 48 kHz with 64-sample blocks; the module goes in slot 3.
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<MorvexNode*> (board.place ("Morvex", 3));
    ASSERT_NE (node, nullptr);
    juce::AudioBuffer<float> buffer (4, 64);

    // The top modulator band sits at 12.8 kHz whatever the count, so the count shows where it is.
    const std::pair<float, int> steps[] = { { 4.0f, 32 }, { 0.0f, 8 }, { 0.99f, 8 }, { 1.0f, 12 }, { 2.0f, 16 },
                                            { 3.99f, 24 }, { 3.0f, 24 }, { 4.0f, 32 }, { 1.5f, 12 } };
    for (const auto& [value, n] : steps)
    {
        board.setParam (node, P::numBands, value);
        buffer.clear();
        board.process (buffer);
        SCOPED_TRACE ("num_bands " + juce::String (value));
        // Modulator band i sits at 80 * 160^(i / (n - 1)), so index n - 1 lands on 12.8 kHz only
        // if the module uses n bands.
        EXPECT_NEAR (node->modulatorFreqs[(size_t) n - 1], 12800.0f, 0.5f);
        EXPECT_NEAR (node->modulatorFreqs[0], 80.0f, 1e-3f);
        // The next band down must lie below the geometric midpoint of the top step. For n = 8 that
        // step is a factor of about 2.065: band 6 is near 6.2 kHz and the bound near 8.9 kHz.
        EXPECT_LT (node->modulatorFreqs[(size_t) n - 2], 12800.0f / std::pow (160.0f, 0.5f / (float) (n - 1)));
    }
}

TEST (MorvexNode, DamagedBandCountInAStateIsClamped)
{
    // 7 and -2 clamp to 32 and 8 bands. A stored NaN gives 32 bands, unlike bandCountIndex(NaN),
    // which returns index 0.
    const std::pair<float, int> cases[] = { { 7.0f, 32 }, { -2.0f, 8 }, { std::numeric_limits<float>::quiet_NaN(), 32 } };
    for (const auto& [stored, n] : cases)
    {
        MorvexNode node (nullptr, stateWith ({ { P::numBands, stored } }));
        node.prepareToPlay (44100.0, 64, 2);
        EXPECT_NEAR (node.modulatorFreqs[(size_t) n - 1], 12800.0f, 0.5f) << stored;
    }
}

TEST (MorvexNode, ParameterChangesReachTheBandsByTheNextBlock)
{
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<MorvexNode*> (board.place ("Morvex", 0));
    ASSERT_NE (node, nullptr);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();

    board.setParam (node, P::formant, 1.5f);
    board.setParam (node, P::nasal, 2.0f);
    board.setParam (node, P::lowGain, 0.0f);
    board.setParam (node, P::midGain, 0.5f);
    board.setParam (node, P::highGain, 2.0f);
    board.setParam (node, P::attack, 0.5f);
    board.setParam (node, P::release, 0.9f);
    board.process (buffer);

    // The bottom carrier band is formant * 80 * nasal = 1.5 * 80 * 2 = 240 Hz; the top one is
    // formant * 12800 = 19200 Hz, still below 0.49 * 48000.
    EXPECT_NEAR (node->carrierFreqs[0], 1.5f * 80.0f * 2.0f, 1e-3f);
    EXPECT_NEAR (node->carrierFreqs[31], 1.5f * 12800.0f, 0.5f);
    for (int b = 0; b < 32; ++b)
    {
        const float f = node->carrierFreqs[(size_t) b];
        // Region gains follow the carrier frequency: below 320 Hz takes low_gain, above 2800 Hz
        // takes high_gain, and anything between takes mid_gain.
        EXPECT_EQ (node->bandGains[(size_t) b], f < 320.0f ? 0.0f : (f > 2800.0f ? 2.0f : 0.5f)) << f;
    }
    for (const auto& f : node->followers)
    {
        // The attack value is used directly as the coefficient, while the release coefficient is 1
        // - release: 0.9 gives 0.1.
        EXPECT_NEAR (f.attackCoeff, 0.5f, 1e-6f);
        EXPECT_NEAR (f.releaseCoeff, 0.1f, 1e-6f);
    }
}

//==============================================================================
TEST (MorvexNode, CVInputsMoveTheirOwnParameters)
{
    // The CV shifts nasal by 3 per unit and formant by 0.8 per unit, and each result is clamped to
    // its range. Example: nasal 1 + 0.5 * 3 = 2.5; formant 1 + 0.25 * 0.8 = 1.2; formant 1 - 0.8 =
    // 0.2, raised to 0.4.
    struct Case { int input; float nasal, formant, cv, expectNasal, expectFormant; };
    const Case cases[] = {
        { MorvexNode::nasalInput, 1.0f, 1.0f, 0.5f, 2.5f, 1.0f },
        { MorvexNode::nasalInput, 4.0f, 1.0f, 1.0f, 6.0f, 1.0f },      // clamped at the top
        { MorvexNode::nasalInput, 1.0f, 1.0f, -1.0f, 0.8f, 1.0f },     // and at the bottom
        { MorvexNode::formantInput, 1.0f, 1.0f, 0.25f, 1.0f, 1.2f },
        { MorvexNode::formantInput, 1.0f, 1.0f, -1.0f, 1.0f, 0.4f },
        { MorvexNode::formantInput, 2.0f, 0.5f, 0.0f, 2.0f, 0.5f },    // connected at 0: stored values
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("input " + juce::String (c.input) + " cv " + juce::String (c.cv));
        BoardFixture board (48000.0, 64);
        // The CV source takes slot 0 so that it runs before the module in slot 1 and its value is
        // ready when the module reads it.
        auto* cv = board.placeCVSource (0);
        auto* node = dynamic_cast<MorvexNode*> (board.place ("Morvex", 1));
        ASSERT_NE (node, nullptr);
        board.setParam (node, P::nasal, c.nasal);
        board.setParam (node, P::formant, c.formant);
        // With low_gain at 0, band 0's gain is 0 when its stored-parameter frequency falls below
        // 320 Hz and mid_gain 1 otherwise. The case with nasal 4 and formant 1 gives exactly 320
        // Hz, so it gets 1.
        board.setParam (node, P::lowGain, 0.0f);
        board.connect (cv, node, c.input);
        cv->setConstant (c.cv);

        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();
        board.process (buffer);

        EXPECT_NEAR (node->carrierFreqs[0], c.expectFormant * 80.0f * c.expectNasal, 1e-3f);
        EXPECT_NEAR (node->carrierFreqs[31], c.expectFormant * 12800.0f, 0.5f);
        // The CV moves only the carrier bands; the modulator bands stay at 80 Hz to 12.8 kHz.
        EXPECT_NEAR (node->modulatorFreqs[0], 80.0f, 1e-3f);
        EXPECT_NEAR (node->modulatorFreqs[31], 12800.0f, 0.5f);
        // Band regions stay as the stored parameters set them, whatever the CV does to the centres.
        EXPECT_EQ (node->bandGains[0], c.formant * 80.0f * c.nasal < 320.0f ? 0.0f : 1.0f);
    }
}

TEST (MorvexNode, CVIsReadAtEverySixteenthSample)
{
    // A CV ramp over 64 samples: what the bands hold after the blocks tells which sample was read
    // last (48 of a 64-sample block; sample 0 of the second 16-sample block, the ramp's 16th).
    const std::pair<int, float> cases[] = { { 64, 48.0f / 64.0f }, { 16, 16.0f / 64.0f } };
    for (const auto& [block, lastCV] : cases)
    {
        BoardFixture board (48000.0, block);
        auto* cv = board.placeCVSource (0);
        auto* node = dynamic_cast<MorvexNode*> (board.place ("Morvex", 1));
        ASSERT_NE (node, nullptr);
        board.connect (cv, node, MorvexNode::nasalInput);
        // A ramp from 0 to 63/64 that repeats every 64 samples of absolute time.
        cv->signal = [] (int64_t i) { return (float) (i % 64) / 64.0f; };

        juce::AudioBuffer<float> buffer (4, block);
        // One 64-sample block, or two 16-sample blocks: 64 / 16 is 4, and the loop stops at 2.
        for (int b = 0; b < 64 / block && b < 2; ++b)
        {
            buffer.clear();
            board.process (buffer);
        }
        // With formant 1 the bottom carrier band is 80 * (1 + 3 * cv): a last read of 0.75 gives
        // 260 Hz, and a read of 0.25 gives 140 Hz.
        EXPECT_NEAR (node->carrierFreqs[0], 80.0f * (1.0f + 3.0f * lastCV), 1e-3f) << "block " << block;
    }
}

//==============================================================================
TEST (MorvexNode, BypassLeavesBufferAndStateUntouched)
{
    auto makeBoard = [] {
        std::srand (42); // same noise carrier in both boards
        auto board = std::make_unique<BoardFixture> (48000.0, 128);
        // Slot 2 with source 1.
        auto* node = board->place ("Morvex", 2);
        board->setParam (node, P::source, 1.0f);
        return std::make_pair (std::move (board), node);
    };
    auto [a, nodeA] = makeBoard();
    auto [b, nodeB] = makeBoard();

    juce::Random rng (9);
    auto block = [&rng] {
        juce::AudioBuffer<float> buf (4, 128);
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 128; ++i)
                buf.setSample (ch, i, (rng.nextFloat() - 0.5f) * (ch < 2 ? 1.0f : 0.6f));
        return buf;
    };

    // Both boards take the same four blocks, so their module states match when board a is
    // bypassed.
    for (int i = 0; i < 4; ++i)
    {
        auto x = block();
        auto y = x;
        a->process (x);
        b->process (y);
    }

    // During bypass, channels 0 and 1 must come out exactly as they went in.
    a->setParam (nodeA, P::bypass, 1.0f);
    for (int i = 0; i < 3; ++i)
    {
        auto x = block();
        const auto before = x;
        a->process (x);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 128; ++s)
                ASSERT_EQ (x.getSample (ch, s), before.getSample (ch, s));
    }
    // Board b never sees the three bypassed blocks, so the exact match that follows requires that
    // those blocks advanced no filter, follower or noise position in board a.
    a->setParam (nodeA, P::bypass, 0.0f);

    for (int i = 0; i < 4; ++i)
    {
        auto x = block();
        auto y = x;
        a->process (x);
        b->process (y);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 128; ++s)
                ASSERT_EQ (x.getSample (ch, s), y.getSample (ch, s)) << "block " << i;
    }
}

TEST (MorvexNode, RecoversFromABlockOfNonFiniteOrHugeInput)
{
    constexpr int block = 128;
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, both infinities, and a finite value near the float maximum; each is written into every
    // sample of main and side for one block.
    const float poisons[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.0e38f };

    for (float poison : poisons)
    {
        SCOPED_TRACE (poison);
        auto state = stateWith ({ { P::source, 1.0f }, { P::mix, 0.5f } });
        // Two modules built from copies of one state, so they start out identical.
        MorvexNode victim (nullptr, state.createCopy()), twin (nullptr, state.createCopy());
        victim.prepareToPlay (48000.0, block, 2);
        twin.prepareToPlay (48000.0, block, 2);

        juce::Random rng (21);
        juce::MidiBuffer midi;
        double diff = 0.0, ref = 0.0;
        for (int b = 0; b < 400; ++b)
        {
            juce::AudioBuffer<float> main (2, block), side (2, block);
            for (int i = 0; i < block; ++i)
            {
                const float m = 0.4f * std::sin (0.07f * (float) (b * block + i));
                main.setSample (0, i, m);
                main.setSample (1, i, -m);
                side.setSample (0, i, rng.nextFloat() - 0.5f);
                side.setSample (1, i, rng.nextFloat() - 0.5f);
            }
            auto victimMain = main, victimSide = side;
            // Only block 50 is corrupted; both modules receive the same input before and after it.
            if (b == 50)
            {
                victimMain.applyGain (0.0f);
                for (auto* buf : { &victimMain, &victimSide })
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < block; ++i)
                            buf->setSample (ch, i, poison);
            }
            victim.processBlock (victimMain, victimSide, midi);
            twin.processBlock (main, side, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    // The output must stay finite in every block, the corrupted one included.
                    ASSERT_TRUE (std::isfinite (victimMain.getSample (ch, i))) << "block " << b;
                    // The error is measured from block 300, which leaves 250 blocks (about 0.67 s
                    // at 48 kHz) for recovery.
                    if (b >= 300)
                    {
                        const double d = victimMain.getSample (ch, i) - main.getSample (ch, i);
                        diff += d * d;
                        ref += (double) main.getSample (ch, i) * main.getSample (ch, i);
                    }
                }
        }
        // Once the filters have rung out the victim sounds exactly like a module that never
        // saw the bad block.
        EXPECT_GT (ref, 1.0);
        EXPECT_LT (std::sqrt (diff / ref), 1.0e-3);
    }
}

//==============================================================================
namespace
{
/** The vocoder as first written, with one juce::dsp::StateVariableTPTFilter per band and channel,
    one channel after the other and one band after the other, for fixed parameter values. It reads
    the module's own noise carrier so that both start from the same noise. */
struct ReferenceVocoder
{
    // Field order matches the aggregate initialisers in the comparison test: band count n, carrier
    // gain, the three region gains, attack, release, formant, clarity, nasal, the two switches,
    // and mix.
    struct Settings
    {
        int n;
        float carrierGain, low, mid, high, attack, release, formant, clarity, nasal;
        bool retro, sidechain;
        float mix;
    };

    using Duplicator = MorvexNode::Duplicator;

    // noiseToUse is held by reference, so the module that owns it must outlive this object.
    ReferenceVocoder (const Settings& settings, double rate, int block, const juce::AudioBuffer<float>& noiseToUse)
        : s (settings), sr (rate), noise (noiseToUse)
    {
        // Resonance is clarity / sqrt(2): 12.5 gives about 8.84.
        q = (float) ((double) s.clarity / std::sqrt (2.0));
        // 128 filters in four groups of 32, indexed group * 32 + band: groups 0 and 1 filter the
        // modulator for channels 0 and 1, and groups 2 and 3 filter the carrier.
        for (auto& f : filters)
        {
            f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
            f.prepare ({ sr, (juce::uint32) block, 1 });
        }
        for (int i = 0; i < s.n; ++i)
        {
            // t runs from 0 to 1 over the bands; n is at least 8 in every case, so the division
            // never sees zero.
            const float t = (float) i / (float) (s.n - 1);
            // At t = 0 this gives formant * 80 * nasal, and at t = 1 formant * 12800, so nasal
            // only raises the bottom of the carrier range. With nasal 2 and formant 1, band 0 sits
            // at 160 Hz.
            const float carrierFreq = s.formant * 80.0f * s.nasal * std::pow (160.0f / s.nasal, t);
            for (int group = 0; group < 4; ++group)
            {
                auto& f = filters[(size_t) (group * 32 + i)];
                f.setResonance (q);
                // Modulator bands span 80 Hz to 12.8 kHz. At 22050 Hz the clamp caps them at
                // 10804.5 Hz, so the top bands merge.
                f.setCutoffFrequency (clamp (group < 2 ? 80.0f * std::pow (160.0f, t) : carrierFreq));
            }
            // Region gains come from the stored-parameter carrier frequency and are not retuned by
            // CV afterwards; bands past n keep their zero gain.
            gains[(size_t) i] = carrierFreq < 320.0f ? s.low : (carrierFreq > 2800.0f ? s.high : s.mid);
        }
        // 64 followers, indexed channel * 32 + band.
        for (auto& f : followers)
            f.setTimes (s.attack, s.release);

        using Design = juce::dsp::IIR::ArrayCoefficients<float>;
        const auto butterworthQ = (float) (1.0 / std::sqrt (2.0));
        *preShelf.state = Design::makeHighShelf (sr, clamp (2700.0f), 1.0f, 3.0f);
        *preLowPass.state = Design::makeLowPass (sr, clamp (8000.0f), butterworthQ);
        *preHighPass.state = Design::makeHighPass (sr, clamp (200.0f), butterworthQ);
        *postHighPass.state = Design::makeHighPass (sr, clamp (60.0f), butterworthQ);
        *postLowPass.state = Design::makeLowPass (sr, clamp (12000.0f), butterworthQ);
        // All five duplicators are prepared for two channels and keep their state across calls to
        // process.
        for (auto* d : { &preShelf, &preHighPass, &preLowPass, &postLowPass, &postHighPass })
            d->prepare ({ sr, (juce::uint32) block, 2 });
        // Scratch copy of the modulator, so the pre-filters leave main untouched for the dry part
        // of the mix; a block may be no longer than the size given here.
        modulator.setSize (2, block);
    }

    // Keeps every cutoff below Nyquist: 0.49 * 48000 = 23520 Hz.
    float clamp (float hz) const { return juce::jmin (hz, 0.49f * (float) sr); }

    // Retunes only the carrier groups (indices 64 + i and 96 + i); modulator bands and region
    // gains stay where the constructor set them.
    void retuneCarriers (float formantValue, float nasalValue)
    {
        for (int i = 0; i < s.n; ++i)
        {
            const float t = (float) i / (float) (s.n - 1);
            const float cutoff = clamp (formantValue * 80.0f * nasalValue * std::pow (160.0f / nasalValue, t));
            filters[(size_t) (64 + i)].setCutoffFrequency (cutoff);
            filters[(size_t) (96 + i)].setCutoffFrequency (cutoff);
        }
    }

    // main is both the modulator input and the output. side is read only when the sidechain
    // setting is on. Each CV pointer is either null or an array of one value per sample in the
    // block.
    void process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& side, const float* nasalCV, const float* formantCV)
    {
        const int length = main.getNumSamples();
        // Copies exactly two channels, so main must have at least two.
        for (int c = 0; c < 2; ++c)
            modulator.copyFrom (c, 0, main, c, 0, length);
        juce::dsp::AudioBlock<float> modBlock (modulator.getArrayOfWritePointers(), 2, 0, (size_t) length);
        juce::dsp::ProcessContextReplacing<float> modContext (modBlock);
        // Pre-emphasis of the modulator: 200 Hz high-pass, then the 2.7 kHz high shelf, then the 8
        // kHz low-pass.
        preHighPass.process (modContext);
        preShelf.process (modContext);
        preLowPass.process (modContext);

        // Scales the band sum by the band count: 32 bands give 0.1625 and 8 bands give 0.65.
        const float w = 5.2f / (float) s.n;
        // Linear in clarity, from 1.0 at clarity 6 down to 0.6 at clarity 19: clarity 12.5 gives
        // 0.6 + 0.4 * 6.5 / 13 = 0.8.
        const float cf = 0.6f + (1.0f - 0.6f) * (19.0f - s.clarity) / 13.0f;
        for (int c = 0; c < 2; ++c)
        {
            // With the side-chain carrier, side must hold two channels of at least length samples.
            const float* carrier = s.sidechain ? side.getReadPointer (c) : noise.getReadPointer (c);
            float* out = main.getWritePointer (c);
            // A new decimator for each channel on every call, so any state it keeps starts over
            // with each block.
            RetroDecimator retro;
            for (int i = 0; i < length; ++i)
            {
                // Retunes every 16 samples, counted from the start of the block, and only during
                // channel 0's pass; without CV the constructor's tuning stays.
                if (c == 0 && (nasalCV != nullptr || formantCV != nullptr) && i % 16 == 0)
                {
                    // Same mapping as the module's CV inputs: 3 per unit for nasal, limited to 0.8
                    // to 6, and 0.8 per unit for formant, limited to 0.4 to 1.6.
                    const float nasal = nasalCV != nullptr ? juce::jlimit (0.8f, 6.0f, s.nasal + nasalCV[i] * 3.0f) : s.nasal;
                    const float formant = formantCV != nullptr ? juce::jlimit (0.4f, 1.6f, s.formant + formantCV[i] * 0.8f) : s.formant;
                    retuneCarriers (formant, nasal);
                }
                float shaped = SinhShaper::process (modulator.getSample (c, i));
                if (s.retro)
                    shaped = retro.process (shaped);
                // The carrier is scaled, then capped at 1 from above only; negative values pass
                // through unlimited.
                const float y = std::min (1.0f, carrier[i] * s.carrierGain);

                float sum = 0.0f;
                for (int b = 0; b < s.n; ++b)
                {
                    // Rectified output of the band's modulator filter, which drives that band's
                    // envelope.
                    const float m = std::abs (filters[(size_t) (c * 32 + b)].processSample (0, shaped));
                    auto& f = followers[(size_t) (c * 32 + b)];
                    // One-pole follower: it moves towards m by attackCoeff when rising and by
                    // releaseCoeff when falling, and stays put on equality.
                    if (m > f.envelope)
                        f.envelope = f.envelope + (m - f.envelope) * f.attackCoeff;
                    else if (m < f.envelope)
                        f.envelope = f.envelope - (f.envelope - m) * f.releaseCoeff;
                    // The gate is the envelope limited to 1, and forced to 0 below 0.01, so a
                    // fading modulator ends in exact silence rather than a tail of tiny values.
                    const float gate = f.envelope > 1.0f ? 1.0f : ((double) f.envelope < 0.01 ? 0.0f : f.envelope);
                    const float v = filters[(size_t) ((2 + c) * 32 + b)].processSample (0, y);
                    // Each band adds its carrier band-pass output, weighted by gate, band-count
                    // scale, region gain and clarity factor.
                    sum += gate * w * gains[(size_t) b] * v * cf;
                }
                // out[i] still holds the unfiltered input here, so the dry part skips the
                // pre-filters.
                out[i] = out[i] * (1.0f - s.mix) + sum * s.mix;
            }
        }

        juce::dsp::AudioBlock<float> outBlock (main);
        juce::dsp::ProcessContextReplacing<float> outContext (outBlock);
        // The output filters run on the mixed signal, so even at mix 0 the input leaves through
        // the 60 Hz high-pass and 12 kHz low-pass.
        postHighPass.process (outContext);
        postLowPass.process (outContext);
    }

    Settings s;
    double sr;
    float q;
    // The noise buffer belongs to the module this object compares against.
    const juce::AudioBuffer<float>& noise;
    std::array<juce::dsp::StateVariableTPTFilter<float>, 128> filters;
    std::array<BandFollower, 64> followers;
    // Starts at zero, so bands past n contribute nothing.
    std::array<float, 32> gains {};
    Duplicator preShelf, preHighPass, preLowPass, postLowPass, postHighPass;
    juce::AudioBuffer<float> modulator;
};
} // namespace

TEST (MorvexNode, MatchesThePlainPerBandImplementation)
{
    // The module's vectorised band loops against the straightforward implementation over noise,
    // with band counts, resonances, follower times, region gains, both carriers, retro, CV and
    // several rates and block sizes.
    using S = ReferenceVocoder::Settings;
    // bandIndex is the num_bands parameter value. settings.n must be the band count it selects: 0,
    // 1, 2, 3, 4 give 8, 12, 16, 24, 32.
    struct Case { int bandIndex; S settings; };
    const Case cases[] = {
        { 4, { 32, 2.0f, 1.0f, 1.0f, 1.0f, 0.2f, 0.86f, 1.0f, 12.5f, 1.0f, false, false, 1.0f } },
        { 0, { 8, 10.0f, 0.0f, 2.0f, 0.5f, 0.001f, 0.9999f, 0.4f, 6.0f, 6.0f, true, true, 0.5f } },
        { 1, { 12, 0.2f, 2.0f, 0.3f, 1.5f, 0.9f, 0.8f, 1.6f, 19.0f, 0.8f, false, true, 0.3f } },
        { 3, { 24, 4.0f, 0.7f, 1.2f, 2.0f, 0.05f, 0.95f, 1.2f, 9.0f, 2.5f, true, false, 1.0f } },
        { 2, { 16, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.9f, 0.8f, 15.0f, 1.5f, false, true, 0.8f } },
    };
    // 22050 Hz is included so that the Nyquist clamp on the top bands is compared as well.
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 16, 64, 160 };

    // The largest absolute deviation over all cases, stored as a test property at the end.
    double maxDeviation = 0.0;
    for (const auto& c : cases)
        for (double sr : rates)
            for (int block : blocks)
                for (bool withCV : { false, true })
                {
                    const auto& v = c.settings;
                    SCOPED_TRACE (juce::String (v.n) + " bands, " + juce::String (sr) + " Hz, block " + juce::String (block)
                                  + (withCV ? ", CV" : ""));
                    MorvexNode node (nullptr, stateWith ({ { P::numBands, (float) c.bandIndex }, { P::carrierGain, v.carrierGain },
                                                            { P::lowGain, v.low }, { P::midGain, v.mid }, { P::highGain, v.high },
                                                            { P::attack, v.attack }, { P::release, v.release }, { P::formant, v.formant },
                                                            { P::clarity, v.clarity }, { P::nasal, v.nasal },
                                                            { P::retro, v.retro ? 1.0f : 0.0f }, { P::source, v.sidechain ? 1.0f : 0.0f },
                                                            { P::mix, v.mix } }));
                    node.prepareToPlay (sr, block, 2);
                    // Built after prepareToPlay; it reads node.noiseBuffer by reference, so both
                    // draw the same noise carrier.
                    ReferenceVocoder reference (v, sr, block, node.noiseBuffer);

                    // Each feed drives one of the module's CV inputs with a buffer the test fills,
                    // and the same values go to the reference.
                    std::unique_ptr<CVFeed> nasalCV, formantCV;
                    if (withCV)
                    {
                        nasalCV = std::make_unique<CVFeed> (node, MorvexNode::nasalInput, block);
                        formantCV = std::make_unique<CVFeed> (node, MorvexNode::formantInput, block);
                    }

                    juce::Random rng (31);
                    juce::AudioBuffer<float> main (2, block), side (2, block), expected (2, block);
                    juce::MidiBuffer midi;
                    // About 3000 samples per case: with 160-sample blocks the loop runs 19 blocks,
                    // 3040 samples.
                    for (int done = 0; done < 3000; done += block)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < block; ++i)
                            {
                                // Channel 1's tone is twice channel 0's frequency, with small
                                // noise added on top, so the two channels differ.
                                const float tone = 0.6f * std::sin (0.013f * (float) ((ch + 1) * (done + i)));
                                main.setSample (ch, i, tone + 0.2f * (rng.nextFloat() - 0.5f));
                                side.setSample (ch, i, rng.nextFloat() - 0.5f);
                            }
                        if (withCV)
                        {
                            // Slow CV sweeps: ±0.4 moves nasal by up to ±1.2, and ±0.5 moves
                            // formant by up to ±0.4.
                            nasalCV->fill (block, [] (int64_t i) { return 0.4f * std::sin (0.002f * (float) i); });
                            formantCV->fill (block, [] (int64_t i) { return 0.5f * std::cos (0.003f * (float) i); });
                        }
                        // The reference works on a copy, so both implementations see identical
                        // input.
                        expected.makeCopyOf (main);
                        reference.process (expected, side, withCV ? nasalCV->buffer.getReadPointer (0) : nullptr,
                                           withCV ? formantCV->buffer.getReadPointer (0) : nullptr);
                        node.processBlock (main, side, midi);

                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < block; ++i)
                            {
                                const double d = std::abs ((double) main.getSample (ch, i) - expected.getSample (ch, i));
                                maxDeviation = std::max (maxDeviation, d);
                                // Relative tolerance of 1e-6 where the expected magnitude exceeds
                                // 1, and absolute otherwise.
                                ASSERT_LE (d, 1.0e-6 * std::max (1.0, std::abs ((double) expected.getSample (ch, i))))
                                    << "channel " << ch << " sample " << done + i;
                            }
                    }
                }
    // Records the worst deviation in the test report, even when every sample passes.
    RecordProperty ("max_deviation", juce::String (maxDeviation).toStdString());
}
} // namespace MorvexNodeTests

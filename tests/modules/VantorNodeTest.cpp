#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "modules/VantorNode.h"
#include "support/BoardFixture.h"

namespace VantorNodeTests
{

namespace
{
using P = VantorNode::Param;

/** Sets a parameter of a bare module the way a loaded state does; takes effect at prepare. */
void setStored (NodeBase& node, int k, float v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    node.paramValues[(size_t) k].store (v);
}

void fill (juce::AudioBuffer<float>& b, float v)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), v, b.getNumSamples());
}

/** Runs a constant main input (and optionally a constant side chain) through a bare module for
    the given number of blocks; returns the last block. */
juce::AudioBuffer<float> runConstant (VantorNode& node, float mainLevel, int blocks, int blockSize,
                                      int sideChannels = 0, float sideLevel = 0.0f, int mainChannels = 2)
{
    juce::AudioBuffer<float> main (mainChannels, blockSize), side (sideChannels, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        fill (main, mainLevel);
        fill (side, sideLevel);
        node.processBlock (main, side, midi);
    }
    return main;
}

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
} // namespace

TEST (VantorNode, DefaultStateHasNineParamsAndNoJacks)
{
    const auto s = VantorNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Vantor");
    EXPECT_FALSE (s.getChildWithName (NodeBase::IO).isValid());
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    const char* ids[] = { "threshold", "ratio", "attack", "release", "makeup", "mix", "sidechain", "use_lpf", "bypass" };
    ASSERT_EQ (params.getNumChildren(), 9);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ (params.getChild (k).getType().toString(), ids[k]);
    EXPECT_EQ ((double) params.getChild (P::attack).getProperty (NodeBase::PARAM_SKEW_FACTOR), (double) 0.9f);
    EXPECT_EQ ((double) params.getChild (P::ratio).getProperty (NodeBase::PARAM_SKEW_MAG), 0.5);
}

// Constant inputs settle on the static curve: threshold -12 dB, ratio 4, 12 dB knee.
TEST (VantorNode, StaticCurveAndKneeAtSettledLevels)
{
    struct Case
    {
        float levelDb, ratio;
        bool lpf;
        float expectedReductionDb;
    };
    const Case cases[] = {
        { -30.0f, 4.0f, false, 0.0f },  { -18.0f, 4.0f, false, 0.0f }, // below the knee
        { -12.0f, 4.0f, false, 1.125f }, // knee centre
        { -6.0f, 4.0f, false, 4.5f },    // upper knee edge meets the line
        { 0.0f, 4.0f, false, 9.0f },     { 0.0f, 1.0f, false, 0.0f }, // ratio 1 never reduces
        { 0.0f, 4.0f, true, 10.1875f },  // low-passed detector gains 1.58 dB
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "level " << c.levelDb << " ratio " << c.ratio << " lpf " << c.lpf);
        VantorNode node (nullptr, {});
        setStored (node, P::ratio, c.ratio);
        setStored (node, P::useLpf, c.lpf ? 1.0f : 0.0f);
        node.prepareToPlay (48000.0, 480, 2);

        const float in = dbToGain (c.levelDb);
        const auto out = runConstant (node, in, 100, 480); // one second
        EXPECT_NEAR (node.gainReduction[0].load(), -c.expectedReductionDb, 0.01f);
        EXPECT_NEAR (node.gainReduction[1].load(), -c.expectedReductionDb, 0.01f);
        EXPECT_NEAR (out.getSample (0, 479), in * dbToGain (-c.expectedReductionDb), 1.0e-3f);
    }

    VantorNode node (nullptr, {});
    node.prepareToPlay (48000.0, 480, 2);
    EXPECT_NEAR (runConstant (node, 1.0f, 100, 480).getSample (1, 100), 0.3548f, 1.0e-4f);
}

// Rise and fall of the reduction follow one-pole smoothing of its square with the attack and
// release time constants.
TEST (VantorNode, AttackAndReleaseTiming)
{
    struct Case
    {
        double rate;
        float attackMs, releaseMs;
    };
    for (const auto& c : { Case { 48000.0, 5.0f, 30.0f }, Case { 44100.0, 20.0f, 300.0f }, Case { 96000.0, 1.0f, 1100.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz attack " << c.attackMs << " release " << c.releaseMs);
        VantorNode node (nullptr, {});
        setStored (node, P::attack, c.attackMs);
        setStored (node, P::release, c.releaseMs);
        node.prepareToPlay (c.rate, 64, 2);

        const int attackN = juce::roundToInt (c.rate * c.attackMs / 1000.0);
        const int releaseN = juce::roundToInt (c.rate * c.releaseMs / 1000.0);

        // Step from silence to 0 dB: 9 dB wanted. The reduction after one time constant is
        // 9 sqrt(1 - 1/e).
        juce::AudioBuffer<float> main (2, 64), side;
        juce::MidiBuffer midi;
        std::vector<float> reduction;
        auto runFor = [&] (int samples, float level) {
            reduction.clear();
            for (int done = 0; done < samples; done += 64)
            {
                fill (main, level);
                node.processBlock (main, side, midi);
                for (int i = 0; i < 64; ++i)
                    reduction.push_back (-20.0f * std::log10 (main.getSample (0, i) / level));
            }
        };
        runFor (attackN + 64, 1.0f);
        EXPECT_NEAR (reduction[(size_t) attackN - 1], 9.0f * std::sqrt (1.0f - std::exp (-1.0f)), 0.02f);
        EXPECT_LT (reduction[(size_t) attackN / 2], reduction[(size_t) attackN - 1]);

        runFor ((int) (c.rate * 0.6), 1.0f);
        ASSERT_NEAR (reduction.back(), 9.0f, 0.01f);

        // Drop far below the knee: the reduction decays as 9 exp(-t / 2 tau).
        runFor (releaseN + 64, 0.001f);
        EXPECT_NEAR (reduction[(size_t) releaseN - 1], 9.0f * std::exp (-0.5f), 0.02f);
    }
}

// A loud burst, then a long silence with the fastest release: the reduction falls through
// the whole single-precision range (below 1e-38 within half a second), so the envelope must
// come out of the tail at exactly 0, without ever holding a subnormal value on the way, and so
// must the meter and the output. With and without the detector low-pass, whose memories decay
// through the same range.
TEST (VantorNode, LongSilenceAfterABurstTakesTheEnvelopeToZeroWithoutSubnormals)
{
    auto isSubnormal = [] (float v) { return std::fpclassify (v) == FP_SUBNORMAL; };
    for (const bool lowPass : { false, true })
    {
        SCOPED_TRACE (lowPass ? "detector low-pass" : "plain detector");
        VantorNode node (nullptr, {});
        setStored (node, P::threshold, -60.0f);
        setStored (node, P::ratio, 64.0f);
        setStored (node, P::attack, 1.0f);
        setStored (node, P::release, 5.0f);
        setStored (node, P::useLpf, lowPass ? 1.0f : 0.0f);
        node.prepareToPlay (48000.0, 512, 2);

        runConstant (node, 1.0f, 10, 512);
        ASSERT_GT (node.reductionEnvelope[0], 50.0f);

        juce::AudioBuffer<float> main (2, 512), side;
        juce::MidiBuffer midi;
        int silentBlocks = 0, firstZero = -1;
        for (; silentBlocks < 200; ++silentBlocks) // two seconds
        {
            main.clear();
            node.processBlock (main, side, midi);
            for (int c = 0; c < 2; ++c)
            {
                const float s = node.reductionEnvelope[c];
                ASSERT_TRUE (std::isfinite (s) && ! isSubnormal (s)) << "block " << silentBlocks << ": " << s;
                ASSERT_FALSE (isSubnormal (node.gainReduction[(size_t) c].load())) << "block " << silentBlocks;
                for (int i = 0; i < 512; ++i)
                    ASSERT_FALSE (isSubnormal (main.getSample (c, i)));
            }
            if (firstZero < 0 && node.reductionEnvelope[0] == 0.0f && node.reductionEnvelope[1] == 0.0f)
                firstZero = silentBlocks;
        }
        EXPECT_EQ (node.reductionEnvelope[0], 0.0f);
        EXPECT_EQ (node.reductionEnvelope[1], 0.0f);
        // The tail is long enough to matter: it takes the envelope about half a second to get there.
        EXPECT_GT (firstZero, 30);
        RecordProperty (lowPass ? "blocksToZeroWithLowPass" : "blocksToZero", firstZero);
    }
}

TEST (VantorNode, CoefficientsFollowHostParameterChanges)
{
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<VantorNode*> (board.place ("Vantor", 3));
    ASSERT_NE (node, nullptr);
    EXPECT_NEAR (node->attackCoefficient.load(), 0.995842f, 1.0e-6f);
    EXPECT_NEAR (node->releaseCoefficient.load(), 0.999306f, 1.0e-6f);

    board.setParam (node, P::attack, 120.0f);
    board.setParam (node, P::release, 5.0f);
    EXPECT_NEAR (node->attackCoefficient.load(), std::exp (-1.0f / (48.0f * 120.0f)), 1.0e-6f);
    EXPECT_NEAR (node->releaseCoefficient.load(), std::exp (-1.0f / (48.0f * 5.0f)), 1.0e-6f);
}

// A wanted reduction above the envelope attacks; one at or below it releases.
TEST (VantorNode, AttackOnlyWhileTheReductionRises)
{
    VantorNode node (nullptr, {});
    setStored (node, P::attack, 1.0f);
    setStored (node, P::release, 1100.0f);
    node.prepareToPlay (48000.0, 64, 2);
    runConstant (node, 1.0f, 100, 64); // settled at 9 dB
    const float settled = node.reductionEnvelope[0];
    runConstant (node, dbToGain (-6.0f), 1, 64); // wants 4.5 dB: slow release
    const float released = node.reductionEnvelope[0];
    EXPECT_LT (released, settled);
    EXPECT_GT (released, settled - 0.01f);
    // Wants 9 dB again, above the envelope: the 1 ms attack closes most of the gap within one
    // block (the release would close about 0.1 % of it).
    runConstant (node, 1.0f, 1, 64);
    EXPECT_LT (9.0f - node.reductionEnvelope[0], 0.4f * (9.0f - released));
}

TEST (VantorNode, SideChainKeysTheDetector)
{
    struct Case
    {
        const char* name;
        float sidechainParam;
        int sideChannels;
        float expectedReductionDb;
    };
    // Main at -20 dB (below the knee), key at 0 dB.
    const Case cases[] = {
        { "side chain off", 0.0f, 2, 0.0f },
        { "side chain on", 1.0f, 2, 9.0f },
        { "any non-zero value is on", 0.3f, 2, 9.0f },
        { "on without a side-chain buffer falls back to main", 1.0f, 0, 0.0f },
        { "a one-channel key reaches both channels", 1.0f, 1, 9.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VantorNode node (nullptr, {});
        setStored (node, P::sidechain, c.sidechainParam);
        node.prepareToPlay (48000.0, 480, 2);
        const auto out = runConstant (node, 0.1f, 100, 480, c.sideChannels, 1.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (node.gainReduction[(size_t) ch].load(), -c.expectedReductionDb, 0.01f);
            EXPECT_NEAR (out.getSample (ch, 479), 0.1f * dbToGain (-c.expectedReductionDb), 1.0e-4f);
        }
    }
}

TEST (VantorNode, SideChainIsReadNeverWritten)
{
    VantorNode node (nullptr, {});
    setStored (node, P::sidechain, 1.0f);
    setStored (node, P::useLpf, 1.0f);
    node.prepareToPlay (48000.0, 64, 2);
    juce::AudioBuffer<float> main (2, 64), side (2, 64), copy (2, 64);
    juce::Random rng (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            side.setSample (c, i, rng.nextFloat() * 2.0f - 1.0f);
    copy.makeCopyOf (side);
    fill (main, 0.5f);
    juce::MidiBuffer midi;
    node.processBlock (main, side, midi);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (side.getReadPointer (c), copy.getReadPointer (c), 64 * sizeof (float)), 0);
}

TEST (VantorNode, OutputIsMixedAndClipped)
{
    struct Case
    {
        const char* name;
        float mix, makeup, in, expected;
    };
    const Case cases[] = {
        { "dry only, still clipped", 0.0f, 0.0f, 1.5f, 1.0f },
        { "dry only, below full scale unchanged", 0.0f, 0.0f, 0.05f, 0.05f },
        { "makeup pushes past full scale", 1.0f, 30.0f, 0.1f, 1.0f },
        { "negative side clips too", 1.0f, 30.0f, -0.1f, -1.0f },
        { "half mix below the knee", 0.5f, 6.0f, 0.01f, 0.01f * (0.5f + 0.5f * dbToGain (6.0f)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VantorNode node (nullptr, {});
        setStored (node, P::mix, c.mix);
        setStored (node, P::makeup, c.makeup);
        node.prepareToPlay (48000.0, 64, 2);
        const auto out = runConstant (node, c.in, 4, 64);
        EXPECT_NEAR (out.getSample (0, 63), c.expected, 1.0e-5f);
    }
}

// A mono track whose host hands a stereo side chain (widened from mono) with the detector
// low-pass on; also a stereo input meeting a mono output.
TEST (VantorNode, MonoOutputWithSideChainAndLowPass)
{
    for (const int mainChannels : { 1, 2 })
    {
        SCOPED_TRACE (mainChannels);
        VantorNode node (nullptr, {});
        setStored (node, P::sidechain, 1.0f);
        setStored (node, P::useLpf, 1.0f);
        node.prepareToPlay (48000.0, 480, 1);
        node.gainReduction[1].store (-3.0f);

        const auto out = runConstant (node, 0.1f, 100, 480, 2, 1.0f, mainChannels);
        EXPECT_NEAR (node.gainReduction[0].load(), -10.1875f, 0.01f);
        EXPECT_NEAR (out.getSample (0, 479), 0.1f * dbToGain (-10.1875f), 1.0e-4f);
        if (mainChannels == 1)
            EXPECT_EQ (node.gainReduction[1].load(), -3.0f);
        else
            EXPECT_NEAR (node.gainReduction[1].load(), -10.1875f, 0.01f);
    }
}

TEST (VantorNode, DetectorLowPassIsAt100HzForEveryRate)
{
    for (const double rate : { 22050.0, 32000.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        VantorNode node (nullptr, {});
        node.prepareToPlay (rate, 64, 2);
        const auto& s1 = *node.detectorLowPass1.state;
        const auto& s2 = *node.detectorLowPass2.state;
        const double atCutoff = s1.getMagnitudeForFrequency (100.0, rate) * s2.getMagnitudeForFrequency (100.0, rate);
        EXPECT_NEAR (atCutoff, std::sqrt (0.5), 1.0e-3);
        // Single-precision coefficients put the DC gain within a few tenths of a dB of unity at high rates.
        EXPECT_NEAR (s1.getMagnitudeForFrequency (1.0, rate) * s2.getMagnitudeForFrequency (1.0, rate), 1.0, 1.0e-2);
        EXPECT_LT (s1.getMagnitudeForFrequency (1000.0, rate) * s2.getMagnitudeForFrequency (1000.0, rate), 1.0e-3);
        // Both sections stable: |a2| < 1 and |a1| < 1 + a2.
        for (const auto* s : { &s1, &s2 })
        {
            const auto* k = s->getRawCoefficients();
            EXPECT_LT (std::abs (k[4]), 1.0f);
            EXPECT_LT (std::abs (k[3]), 1.0f + k[4]);
        }
    }
}

TEST (VantorNode, BypassLeavesBufferBitIdenticalAndZeroesTheMeter)
{
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<VantorNode*> (board.place ("Vantor", 0));
    ASSERT_NE (node, nullptr);
    board.setParam (node, P::makeup, 20.0f);

    juce::AudioBuffer<float> buffer (4, 64);
    juce::Random rng (3);
    auto noise = [&] {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, rng.nextFloat() * 1.8f - 0.9f);
    };
    for (int b = 0; b < 20; ++b)
    {
        noise();
        board.process (buffer);
    }
    ASSERT_LT (node->gainReduction[0].load(), -0.5f);

    board.setParam (node, P::bypass, 1.0f);
    EXPECT_EQ (node->gainReduction[0].load(), 0.0f);
    EXPECT_EQ (node->gainReduction[1].load(), 0.0f);
    const float envelope = node->reductionEnvelope[0];

    for (int b = 0; b < 5; ++b)
    {
        noise();
        juce::AudioBuffer<float> before;
        before.makeCopyOf (buffer);
        board.process (buffer);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), before.getReadPointer (c), 64 * sizeof (float)), 0);
    }
    EXPECT_EQ (node->gainReduction[0].load(), 0.0f);
    EXPECT_EQ (node->reductionEnvelope[0], envelope);

    node->gainReduction[0].store (-4.0f);
    board.setParam (node, P::bypass, 0.0f);
    EXPECT_EQ (node->gainReduction[0].load(), 0.0f);
}

// A loaded state may hold anything; a ratio of 0 or a NaN would otherwise reach 1/R and the
// smoother. Stored values are text in a loaded tree.
TEST (VantorNode, LoadedStateValuesAreClampedToTheModuleRanges)
{
    auto s = VantorNode::getDefaultState();
    auto params = s.getChildWithName (NodeBase::PARAMS);
    const std::pair<int, const char*> stored[] = {
        { P::threshold, "10" }, { P::ratio, "0" }, { P::attack, "-5" }, { P::release, "nan" }, { P::makeup, "1e9" }, { P::mix, "2" },
    };
    for (const auto& [k, text] : stored)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, juce::String (text), nullptr);

    VantorNode node (nullptr, s);
    node.prepareToPlay (48000.0, 64, 2);
    EXPECT_EQ (node.getParamValue (P::threshold), 0.0f);
    EXPECT_EQ (node.getParamValue (P::ratio), 1.0f);
    EXPECT_EQ (node.getParamValue (P::attack), 1.0f);
    EXPECT_EQ (node.getParamValue (P::release), 30.0f);
    EXPECT_EQ (node.getParamValue (P::makeup), 30.0f);
    EXPECT_EQ (node.getParamValue (P::mix), 1.0f);

    const auto out = runConstant (node, 0.5f, 10, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (out.getSample (0, i), 1.0f); // +30 dB makeup, ratio 1: clipped, finite
}
} // namespace VantorNodeTests

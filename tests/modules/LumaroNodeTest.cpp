/*
 * Tests LumaroNode, a tempo-synced reverse reverb, against its parameter table, its host tempo
 * handling, the timing of reversed sound, mix and bypass, parameter propagation, subnormal and
 * non-finite safety, and a bit-exact sample-by-sample reference. Small helpers build states from a
 * value array in parameter order, make seeded noise, check buffers and feed a BoardFixture block
 * by block. In the fixture tests the host tempo is `board.processor.posInfo.bpm`, read at the next
 * processed block. A node built with a null processor has no transport and runs at 120 bpm. Every
 * node is prepared before its first processBlock.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/CReverseBuffer.h"
#include "dsp/DelayLine.h"
#include "dsp/MoorerReverb.h"
#include "engine/ModuleFactory.h"
#include "modules/LumaroNode.h"
#include "support/BoardFixture.h"

namespace LumaroNodeTests
{

namespace
{
using Values = std::array<float, LumaroNode::numParams>;

// Writes each value over the current value of parameter child k, so it relies on child order
// matching the parameter indices (the first test checks that order).
juce::ValueTree stateWith (const Values& values)
{
    auto state = LumaroNode::getDefaultState();
    auto params = state.getChildWithName (NodeBase::PARAMS);
    for (int k = 0; k < LumaroNode::numParams; ++k)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) values[(size_t) k], nullptr);
    return state;
}

// Reads each parameter's declared default, so a test can change one entry and keep the others at
// their defaults.
Values defaults()
{
    Values v {};
    const auto params = LumaroNode::getDefaultState().getChildWithName (NodeBase::PARAMS);
    for (int k = 0; k < LumaroNode::numParams; ++k)
        v[(size_t) k] = (float) (double) params.getChild (k).getProperty (NodeBase::PARAM_DEFAULT);
    return v;
}

// Uniform noise in [-amplitude, amplitude); every channel draws from the same Random in turn, so a
// seeded generator gives the same sequence for the same call order.
void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float amplitude = 0.5f)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
}

/** Every sample finite and none subnormal; returns false and reports the first offender. */
::testing::AssertionResult clean (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    // Only the first numChannels channels are checked, so a 4-channel board buffer can be judged
    // on its two audio channels alone; exact zeros are FP_ZERO and pass.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = buffer.getSample (c, i);
            if (! std::isfinite (x))
                return ::testing::AssertionFailure() << "non-finite sample " << x << " at channel " << c << ", index " << i;
            if (std::fpclassify (x) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "subnormal sample " << x << " at channel " << c << ", index " << i;
        }
    return ::testing::AssertionSuccess();
}

/** Lag of a delay line modulo its length (equal heads mean a whole line of delay, i.e. 0). */
float lagModSize (const DelayLine& line)
{
    return std::fmod (line.getLag(), (float) line.getSize());
}

// Distance between two positions on a circle of circumference size, e.g. a = 1, b = 99, size = 100
// gives fmod 98 and min (98, 2) = 2, so a lag that has just wrapped still counts as close.
float circularDistance (float a, float b, float size)
{
    const float d = std::fmod (std::abs (a - b), size);
    return std::min (d, size - d);
}

std::vector<float> runBoard (BoardFixture& board, const std::vector<float>& input, int blockSize)
{
    // Copies the mono input to channels 0 and 1 and collects channel 0; the output length rounds
    // up to whole blocks.
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (4, blockSize);
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // Clearing also zeroes channels 2 and 3 and pads the last, partial block with silence.
        buffer.clear();
        for (int i = 0; i < blockSize && start + (size_t) i < input.size(); ++i)
        {
            buffer.setSample (0, i, input[start + (size_t) i]);
            buffer.setSample (1, i, input[start + (size_t) i]);
        }
        board.process (buffer);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}
} // namespace

TEST (LumaroNode, DefaultStateHoldsItsNineParameters)
{
    // Rows are in parameter index order; vibe's bounds go through float because the stored value
    // was a float before becoming a double.
    struct Row { const char* id; double min, max, def; bool wholeNumbers; };
    const Row rows[] = {
        { "pre_delay", 0, 500, 30, true }, { "decay", 0.1, 18, 3, false }, { "reverse", 0, 1, 0.25, false },
        { "vibe", (double) 0.3f, (double) 1.2f, 1, false }, { "damping", 0, 1, 0, false },
        { "low_cut", 20, 1500, 20, true }, { "high_cut", 200, 20000, 20000, true }, { "mix", 0, 1, 0.25, false },
        { "bypass", 0, 1, 0, false },
    };

    const auto state = LumaroNode::getDefaultState();
    EXPECT_EQ (state.getType().toString(), "Lumaro");
    ASSERT_TRUE (state.getChildWithName (NodeBase::IO).isValid());
    // The IO child exists but holds no children.
    EXPECT_EQ (state.getChildWithName (NodeBase::IO).getNumChildren(), 0);
    const auto params = state.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 9);
    for (int k = 0; k < 9; ++k)
    {
        const auto rec = params.getChild (k);
        const auto& row = rows[k];
        EXPECT_EQ (rec.getType().toString(), row.id);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MIN), row.min) << row.id;
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MAX), row.max) << row.id;
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_DEFAULT), row.def) << row.id;
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), row.def) << row.id;
        if (row.wholeNumbers)
        {
            // Whole-number parameters must store their bounds as int vars, not doubles.
            EXPECT_TRUE (rec.getProperty (NodeBase::PARAM_MIN).isInt()) << row.id;
            EXPECT_TRUE (rec.getProperty (NodeBase::PARAM_MAX).isInt()) << row.id;
        }
    }
    // These int checks cover properties outside the wholeNumbers rows too, such as decay's maximum
    // of 18.
    EXPECT_TRUE (params.getChildWithName ("decay").getProperty (NodeBase::PARAM_MAX).isInt());
    EXPECT_TRUE (params.getChildWithName ("high_cut").getProperty (NodeBase::PARAM_DEFAULT).isInt());
    EXPECT_TRUE (params.getChildWithName ("low_cut").getProperty (NodeBase::PARAM_CURRENT_VALUE).isInt());
    EXPECT_EQ ((double) params.getChildWithName ("pre_delay").getProperty (NodeBase::PARAM_SKEW_FACTOR), (double) 0.6f);

    // Creating by the type name "Lumaro" through the factory must give a real LumaroNode, not a
    // dummy.
    auto node = Quillet::createModule ("Lumaro", nullptr, {});
    ASSERT_NE (dynamic_cast<LumaroNode*> (node.get()), nullptr);
    EXPECT_FALSE (node->isDummy.load());
}

TEST (LumaroNode, TempoSetsTheReverseWindowAndTheEchoDelays)
{
    const float rate = 44100.0f;
    const int blockSize = 64;
    BoardFixture board (rate, blockSize);
    auto* node = dynamic_cast<LumaroNode*> (board.place ("Lumaro", 0));
    ASSERT_NE (node, nullptr);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Tempos outside 20 to 999 bpm clamp to the nearer end (5 to 20, 1e9 to 999); NaN, zero,
    // negative and infinite tempos fall back to 120. At 120 bpm and 44100 Hz two beats are 44100
    // samples, the window is 88200 and the echo delays are 0.5, 1, 0.5 and 0.2 of two beats. The
    // window is twice the two-beat length for 20 to 120 bpm in this table but four times it at 300
    // and 999; at 999 two beats are 5297.297 samples and the window is 4 × 5297 = 21188.
    struct Case { double hostBpm; float tempo; float window; std::array<float, 4> echoDelays; };
    const Case cases[] = {
        { 120.0, 120.0f, 88200.0f, { 22050.0f, 44100.0f, 22050.0f, 8820.0f } },
        { 300.0, 300.0f, 70560.0f, { 17640.0f, 35280.0f, 17640.0f, 7056.0f } },
        { 60.0, 60.0f, 176400.0f, { 44100.0f, 88200.0f, 44100.0f, 17640.0f } },
        { 20.0, 20.0f, 529200.0f, { 132300.0f, 264600.0f, 132300.0f, 52920.0f } },
        { 999.0, 999.0f, 21188.0f, { 5297.2973f, 10594.5946f, 5297.2973f, 2118.9189f } },
        { 80.0, 80.0f, 132300.0f, { 33075.0f, 66150.0f, 33075.0f, 13230.0f } },
        { 5.0, 20.0f, 529200.0f, { 132300.0f, 264600.0f, 132300.0f, 52920.0f } },
        { 1e9, 999.0f, 21188.0f, { 5297.2973f, 10594.5946f, 5297.2973f, 2118.9189f } },
        { nan, 120.0f, 88200.0f, { 22050.0f, 44100.0f, 22050.0f, 8820.0f } },
        { 0.0, 120.0f, 88200.0f, { 22050.0f, 44100.0f, 22050.0f, 8820.0f } },
        { -90.0, 120.0f, 88200.0f, { 22050.0f, 44100.0f, 22050.0f, 8820.0f } },
        { inf, 120.0f, 88200.0f, { 22050.0f, 44100.0f, 22050.0f, 8820.0f } },
    };

    // Over one block the fixed echoes keep their delay, line 2's grows by half a sample per
    // sample and line 3's shrinks by one.
    const float drift[] = { 0.0f, 0.0f, 0.5f * blockSize, -1.0f * blockSize };
    // Four channels because the board buffer is four wide.
    juce::AudioBuffer<float> buffer (4, blockSize);
    // Consecutive cases with the same resulting tempo (20 after 20, several 120s) need a detour,
    // since an unchanged tempo is not set up again.
    float previousTempo = -1.0f;
    for (const auto& c : cases)
    {
        if (c.tempo == previousTempo)
        {
            // An unchanged tempo does not set up again; go through another tempo first.
            board.processor.posInfo.bpm = c.tempo == 120.0f ? 90.0 : 120.0;
            buffer.clear();
            board.process (buffer);
        }
        previousTempo = c.tempo;

        board.processor.posInfo.bpm = c.hostBpm;
        buffer.clear();
        // Exactly one block at the new tempo, which is the span the drift table assumes.
        board.process (buffer);

        EXPECT_EQ (node->getLastBpm(), c.tempo) << "host tempo " << c.hostBpm;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (node->getReverseBuffer (ch)->getWindow(), c.window) << "host tempo " << c.hostBpm;
        for (int k = 0; k < 4; ++k)
        {
            const auto& line = *node->getEchoLine (k);
            const float size = (float) line.getSize();
            // Lags wrap at the line size, so the comparison is circular, to within 0.05 samples.
            EXPECT_LT (circularDistance (lagModSize (line), c.echoDelays[(size_t) k] + drift[k], size), 0.05f)
                << "host tempo " << c.hostBpm << ", echo line " << k;
        }
    }

    // Preparing again sets the tempo up at the next block even when it has not changed.
    board.processor.posInfo.bpm = 300.0;
    // Right after prepareToPlay the window is two seconds of samples (88200 here) until the next
    // block applies the 300 bpm window of 70560.
    board.processor.prepareToPlay (rate, blockSize);
    EXPECT_EQ (node->getReverseBuffer (0)->getWindow(), 2.0f * rate);
    board.process (buffer);
    EXPECT_EQ (node->getReverseBuffer (0)->getWindow(), 70560.0f);

    // No processor (no transport at all): 120 bpm.
    LumaroNode bare (nullptr, {});
    // Without a processor there is no transport, so the first block sets up 120 bpm.
    bare.prepareToPlay (rate, blockSize, 2);
    bare.processBlock (buffer, buffer, board.midi);
    EXPECT_EQ (bare.getLastBpm(), 120.0f);
    EXPECT_EQ (bare.getReverseBuffer (1)->getWindow(), 88200.0f);
}

TEST (LumaroNode, ReversedBurstReturnsBackwardsInTimeWithTheTempo)
{
    const int rate = 22050, blockSize = 512;
    // The burst starts at 1.5 s and lasts 882 samples (40 ms at 22050 Hz); its 1 kHz sine rises
    // linearly so that a reversed copy can be told apart by its falling energy.
    const int burstStart = 3 * rate / 2, burstLength = 882;

    std::vector<float> input ((size_t) (4 * rate), 0.0f);
    for (int i = 0; i < burstLength; ++i)
        input[(size_t) (burstStart + i)] = (float) (i + 1) / (float) burstLength // rising envelope
                                           * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate);

    for (double bpm : { 90.0, 120.0, 150.0 })
    {
        BoardFixture board (rate, blockSize);
        auto* node = board.place ("Lumaro", 0);
        board.setParam (node, LumaroNode::mix, 1.0f);
        board.setParam (node, LumaroNode::reverse, 1.0f);
        // Full mix, fully reversed, shortest decay: the output is the reverse path with as short a
        // tail as possible.
        board.setParam (node, LumaroNode::decay, 0.1f);
        board.processor.posInfo.bpm = bpm;

        // The write head writes slot n mod W at sample n; the read head, starting two seconds
        // in, stands on slot (2 s - 1 - n) mod W. Input sample k comes back at the first later
        // sample whose read slot is k's, so the burst's end comes back first.
        const int window = (int) LumaroNode::windowForTempo ((float) bpm, (float) rate);
        int expectedOnset = std::numeric_limits<int>::max();
        for (int k = burstStart; k < burstStart + burstLength; ++k)
        {
            // Searches for the first sample after k whose read slot equals k mod W. For example,
            // with W = 44100 the burst start k = 33075 needs (44099 − n) mod 44100 = 33075, so n =
            // 55124, while the last sample k = 33956 returns at n = 54243, earlier.
            int n = k + 1;
            // Adding W before the second modulo keeps the slot non-negative once n passes two
            // seconds and 2 s − 1 − n goes negative.
            while ((((2 * rate - 1 - n) % window) + window) % window != k % window)
                ++n;
            expectedOnset = std::min (expectedOnset, n);
        }
        // The whole returned burst, with slack, must fit inside the four seconds of input.
        ASSERT_LT (expectedOnset + 2 * burstLength, (int) input.size());

        const auto out = runBoard (board, input, blockSize);
        int onset = -1;
        for (size_t n = 0; n < out.size(); ++n)
            if (std::abs (out[n]) > 1e-4f)
            {
                onset = (int) n;
                break;
            }
        // Onset is the first sample above 1e-4 and may be off by up to 3 samples.
        EXPECT_NEAR (onset, expectedOnset, 3) << bpm << " bpm";
        ASSERT_GE (onset, 0);

        // Rising in, falling out: the first half of the returned burst is the louder one.
        double first = 0.0, second = 0.0;
        for (int i = 0; i < burstLength / 2; ++i)
        {
            first += (double) out[(size_t) (onset + i)] * out[(size_t) (onset + i)];
            second += (double) out[(size_t) (onset + burstLength / 2 + i)] * out[(size_t) (onset + burstLength / 2 + i)];
        }
        // Energy in the first half must exceed three times the second's, as the loud end of the
        // burst returns first.
        EXPECT_GT (first, 3.0 * second) << bpm << " bpm";
    }
}

TEST (LumaroNode, MixAndBypass)
{
    const double rate = 48000.0;
    const int blockSize = 256;
    juce::Random random (21);
    juce::AudioBuffer<float> noise (2, blockSize), buffer (2, blockSize), side;
    juce::MidiBuffer midi;

    // Mix 0 on a fresh module: the dry signal passes untouched.
    {
        auto values = defaults();
        values[LumaroNode::mix] = 0.0f;
        LumaroNode node (nullptr, stateWith (values));
        node.prepareToPlay (rate, blockSize, 2);
        for (int b = 0; b < 20; ++b)
        {
            fillNoise (noise, random);
            buffer.makeCopyOf (noise);
            node.processBlock (buffer, side, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), noise.getSample (c, i));
        }
    }

    // Mix 1, all reversed: no dry and no forward part; nothing comes back in the first half second.
    {
        auto values = defaults();
        values[LumaroNode::mix] = 1.0f;
        values[LumaroNode::reverse] = 1.0f;
        LumaroNode node (nullptr, stateWith (values));
        node.prepareToPlay (rate, blockSize, 2);
        // 93 blocks at 48000 Hz. Dry gain 1 − mix and forward gain mix × (1 − reverse) are both 0,
        // and by the slot rule of the burst test the read slot 2 s − 1 − n reaches no written slot
        // before about one second, so even the echoes have no input yet.
        for (int b = 0; b < (int) (0.5 * rate) / blockSize; ++b)
        {
            fillNoise (buffer, random);
            node.processBlock (buffer, side, midi);
            ASSERT_EQ (buffer.getMagnitude (0, blockSize), 0.0f) << "block " << b;
        }
    }

    // Bypass leaves the buffer as it is and moves no state: bypassed blocks in between change
    // nothing of what follows.
    {
        // Both start from the default state; b is the control that never sees blocks 10 to 19.
        LumaroNode a (nullptr, {}), b (nullptr, {});
        a.prepareToPlay (rate, blockSize, 2);
        b.prepareToPlay (rate, blockSize, 2);
        std::vector<juce::AudioBuffer<float>> blocks;
        for (int i = 0; i < 40; ++i)
        {
            fillNoise (noise, random);
            blocks.push_back (noise);
        }

        for (int i = 0; i < 40; ++i)
        {
            const bool bypassed = i >= 10 && i < 20;
            // Bypass is set through the parameter atomic directly, taking effect on the next
            // block.
            a.paramValues[LumaroNode::bypass].store (bypassed ? 1.0f : 0.0f);
            buffer.makeCopyOf (blocks[(size_t) i]);
            a.processBlock (buffer, side, midi);
            juce::AudioBuffer<float> expected;
            expected.makeCopyOf (blocks[(size_t) i]);
            if (! bypassed)
                b.processBlock (expected, side, midi); // b never sees the bypassed blocks

            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < blockSize; ++j)
                    ASSERT_EQ (buffer.getSample (c, j), expected.getSample (c, j)) << "block " << i;
        }
    }
}

TEST (LumaroNode, ParameterChangesReachTheReverberatorsAndFilters)
{
    const float rate = 22050.0f;
    BoardFixture board (rate, 128);
    auto* node = dynamic_cast<LumaroNode*> (board.place ("Lumaro", 0));
    ASSERT_NE (node, nullptr);
    juce::AudioBuffer<float> buffer (4, 128);

    // The 20 kHz default is above Nyquist here: the filter runs just below it.
    EXPECT_LT (node->getHighCutFrequency(), 0.5f * rate);

    board.setParam (node, LumaroNode::highCut, 2000.0f);
    board.setParam (node, LumaroNode::lowCut, 1500.0f);
    board.setParam (node, LumaroNode::vibe, 1.2f);
    board.setParam (node, LumaroNode::decay, 18.0f);
    board.setParam (node, LumaroNode::damping, 0.5f);
    board.setParam (node, LumaroNode::preDelay, 500.0f);
    buffer.clear();
    // One processed block picks up all six changes at once.
    board.process (buffer);

    EXPECT_NEAR (node->getHighCutFrequency(), 2000.0f, 0.01f);
    EXPECT_NEAR (node->getLowCutFrequency(), 1500.0f, 0.01f);
    for (int c = 0; c < 2; ++c)
    {
        const auto& reverbs = node->getReverbs();
        for (const int lane : { LumaroNode::forwardLane (c), LumaroNode::reverseLane (c) })
        {
            // The reverse lane gets 0.9 of the decay, as in the reference's apply: 0.9 × 18 =
            // 16.2.
            const float decay = lane == LumaroNode::forwardLane (c) ? 18.0f : 16.2f;
            // The comb line was emptied and restarted at the new delay one block ago.
            EXPECT_NEAR (reverbs.getCombLag (5), 0.1164f * rate, 0.01f);
            // The gain drops a 116.4 ms loop by 60 dB (a factor of 10^-3) over the decay time,
            // scaled by 0.5: for decay 18 that is 0.5 × 10^(−0.0194) ≈ 0.478.
            EXPECT_NEAR (reverbs.getCombGain (lane, 5), 0.5f * std::pow (10.0f, -3.0f * 116.4f / (1000.0f * decay)), 1e-5f);
            // Tap 8 is still gliding toward its target, which is the 500 ms pre-delay plus 79.7
            // ms.
            EXPECT_GT (reverbs.getTapGlide (8), 1.0f);
            EXPECT_NEAR (reverbs.getTapTarget (8), (0.5f + 0.0797f) * rate, 0.01f);
        }
    }
}

TEST (LumaroNode, LongSilentTailHasNoSubnormals)
{
    // A very quiet input makes the whole tail pass through the subnormal range in a few seconds.
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> side;
    struct Case { float rate, decay; };
    // Short and long decays at a low rate, plus a short decay at a higher rate.
    for (auto [rate, decay] : { Case { 22050.0f, 0.1f }, Case { 22050.0f, 18.0f }, Case { 48000.0f, 0.1f } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, decay " << decay);
            auto values = defaults();
            values[LumaroNode::decay] = decay;
            values[LumaroNode::mix] = 1.0f;
            values[LumaroNode::reverse] = 0.5f;
            LumaroNode node (nullptr, stateWith (values));
            node.prepareToPlay (rate, 512, 2);
            juce::Random random (9);
            juce::AudioBuffer<float> buffer (2, 512);
            bool heardSomething = false;
            for (int done = 0; done < (int) (3.0f * rate); done += 512)
            {
                if (done < (int) (0.1f * rate))
                    fillNoise (buffer, random, 1e-34f);
                else
                    buffer.clear();
                node.processBlock (buffer, side, midi);
                ASSERT_TRUE (clean (buffer, 2)) << "after " << done << " samples";
                // Guards against a pass that only comes from silent output.
                heardSomething = heardSomething || buffer.getMagnitude (0, 512) > 0.0f;
            }
            EXPECT_TRUE (heardSomething);
        }
}

TEST (LumaroNode, AnyTempoSequenceKeepsTheReverseBuffersInside)
{
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<LumaroNode*> (board.place ("Lumaro", 0));
    ASSERT_NE (node, nullptr);
    board.setParam (node, LumaroNode::mix, 1.0f);
    board.setParam (node, LumaroNode::reverse, 0.7f);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Hand-picked tempos sit at the clamp limits, at non-finite and non-positive values and on
    // both sides of 80 and 240 bpm; 200 seeded random tempos in [20, 999) follow.
    std::vector<double> tempos { 20.0, 999.0, 20.0, 80.0, 79.9, 80.1, 240.0, 240.1, 999.0, nan, 0.0, -1.0,
                                 std::numeric_limits<double>::infinity(), 1e6, 60.0, 300.0, 21.0, 998.0 };
    juce::Random random (4);
    for (int i = 0; i < 200; ++i)
        tempos.push_back (20.0 + 979.0 * random.nextDouble());

    juce::AudioBuffer<float> buffer (4, 64);
    for (double bpm : tempos)
    {
        board.processor.posInfo.bpm = bpm;
        // Each tempo holds for 12 blocks, 768 samples, so changes land while the heads are
        // anywhere in the window.
        for (int b = 0; b < 12; ++b)
        {
            buffer.clear();
            fillNoise (buffer, random);
            board.process (buffer);
            ASSERT_TRUE (clean (buffer, 2)) << bpm << " bpm";
            for (int c = 0; c < 2; ++c)
            {
                const auto* rb = node->getReverseBuffer (c);
                // The window must fit in the allocated buffer and both heads must stay in [0,
                // window) whatever tempo came before.
                ASSERT_LE (rb->getWindow(), (float) rb->getLength()) << bpm << " bpm";
                ASSERT_GE (rb->getReadPosition(), 0.0f);
                ASSERT_LT (rb->getReadPosition(), rb->getWindow()) << bpm << " bpm";
                ASSERT_GE (rb->getWritePosition(), 0.0f);
                ASSERT_LT (rb->getWritePosition(), rb->getWindow()) << bpm << " bpm";
            }
        }
    }
}

TEST (LumaroNode, StereoInputWithMonoOutputProcessesBothChannels)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> side, buffer (2, 64), dry (2, 64);
    auto values = defaults();
    values[LumaroNode::mix] = 0.5f;
    LumaroNode node (nullptr, stateWith (values));
    // Prepared for one output channel while the block still carries two.
    node.prepareToPlay (48000.0, 64, 1);

    juce::Random random (2);
    double wetRight = 0.0;
    for (int b = 0; b < 200; ++b)
    {
        fillNoise (buffer, random);
        dry.makeCopyOf (buffer);
        node.processBlock (buffer, side, midi);
        ASSERT_TRUE (clean (buffer, 2));
        for (int i = 0; i < 64; ++i)
            wetRight += std::abs (buffer.getSample (1, i) - 0.5f * dry.getSample (1, i));
    }
    EXPECT_GT (wetRight, 1.0);
}

TEST (LumaroNode, LoadedStateWithExtremeValuesStaysUsable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double stored : { nan, 1e30, -1e30, 0.0, std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (testing::Message() << "stored " << stored);
        auto state = LumaroNode::getDefaultState();
        auto params = state.getChildWithName (NodeBase::PARAMS);
        for (int k = 0; k < LumaroNode::numParams; ++k)
            if (k != LumaroNode::bypass)
                params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, stored, nullptr);

        LumaroNode node (nullptr, state);
        node.prepareToPlay (22050.0, 128, 2);
        juce::AudioBuffer<float> buffer (2, 128), side;
        juce::MidiBuffer midi;
        juce::Random random (6);
        for (int b = 0; b < 100; ++b)
        {
            fillNoise (buffer, random);
            node.processBlock (buffer, side, midi);
            ASSERT_TRUE (clean (buffer, 2)) << "block " << b;
        }
        for (int k = 0; k < 4; ++k)
        {
            const auto* line = node.getEchoLine (k);
            EXPECT_GE (line->getReadPosition(), 0.0f);
            // Echo read positions must stay inside their lines even when the stored parameters
            // were non-finite or huge.
            EXPECT_LT (line->getReadPosition(), (float) line->getSize());
        }
    }
}

namespace
{
/** The module's signal path written out sample by sample from its parts, as it was before the
    block-wise processing: per-sample reverberators, echo lines stepped one sample at a time, and
    each channel filtered right after its own parts. The node must match it bit for bit. */
struct ReferenceLumaro
{
    // Reverse buffers are allocated for the 20 bpm window, the longest in the tempo table; the
    // reverberators get true for the left channel only.
    ReferenceLumaro (float sampleRate, int blockSize, const Values& v) : rate (sampleRate)
    {
        const juce::dsp::ProcessSpec spec { (double) rate, (juce::uint32) blockSize, 2 };
        highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highCut.prepare (spec);
        lowCut.prepare (spec);
        highCut.setCutoffFrequency (cutoff (v[LumaroNode::highCut]));
        lowCut.setCutoffFrequency (cutoff (v[LumaroNode::lowCut]));

        for (int c = 0; c < 2; ++c)
        {
            forward[c].prepare (rate, c == 0);
            backward[c].prepare (rate, c == 0);
            reverse[c] = std::make_unique<CReverseBuffer<float>> ((int) LumaroNode::windowForTempo (20.0f, rate), (int) rate);
        }
        for (int k : { LumaroNode::damping, LumaroNode::decay, LumaroNode::preDelay, LumaroNode::vibe })
            apply (k, v[(size_t) k]);

        // The transport-less tempo of 120 bpm, set up at the first block.
        const float twoBeats = LumaroNode::twoBeatsForTempo (120.0f, rate);
        for (auto& buffer : reverse)
            buffer->setWindow (2.0f * std::trunc (twoBeats));
        for (int k = 0; k < 4; ++k)
        {
            echoes[k] = std::make_unique<DelayLine> ((int) (2.0f * rate));
            echoes[k]->setGlide (echoGlides[k]);
            // Ten seconds is five whole two-second lines, so modulo the line only the lag of
            // factor × two beats counts; the arithmetic is in double.
            echoes[k]->setReadPosition ((float) (10.0 * rate - (double) echoFactors[k] * (double) twoBeats));
        }
    }

    // Keeps cutoffs in [1, 0.49 × rate]; at 22050 Hz a 20000 Hz setting becomes 10804.5.
    float cutoff (float hz) const { return juce::jlimit (1.0f, 0.49f * rate, hz); }

    void apply (int k, float value)
    {
        for (int c = 0; c < 2; ++c)
            for (auto* reverb : { &forward[c], &backward[c] })
            {
                const bool isReverse = reverb == &backward[c];
                if (k == LumaroNode::preDelay)
                    reverb->setPreDelay (value);
                if (k == LumaroNode::decay)
                    reverb->setDecayFactor (isReverse ? 0.9f * value : value);
                if (k == LumaroNode::vibe)
                    reverb->setVibe (value);
                if (k == LumaroNode::damping)
                    reverb->setDamping (value);
            }
        if (k == LumaroNode::lowCut)
            lowCut.setCutoffFrequency (cutoff (value));
        if (k == LumaroNode::highCut)
            highCut.setCutoffFrequency (cutoff (value));
    }

    void process (juce::AudioBuffer<float>& buffer, float mix, float reverseAmount)
    {
        // For example mix 0.25 and reverse 0.25 give forward 0.1875, reverse 0.0625 and dry 0.75.
        const float forwardGain = mix * (1.0f - reverseAmount), reverseGain = reverseAmount * mix, dryGain = 1.0f - mix;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < buffer.getNumSamples(); ++j)
            {
                float x = buffer.getSample (c, j);
                // Non-finite input is replaced by zero before any path and before the dry sum,
                // which the NaN injected in the comparison test depends on.
                if (! std::isfinite (x))
                    x = 0.0f;
                const float v = reverse[c]->process (x * reverseGain);
                // Each channel taps its own pair of echo lines, c and c + 2, with left weights 0.8
                // and 0.25 and right weights 0.5 and 0.125, all fed the reversed signal.
                float r = v + (c == 0 ? 0.8f : 0.5f) * echoes[c]->step (v);
                r += (c == 0 ? 0.25f : 0.125f) * echoes[c + 2]->step (v);
                const float f = forward[c].process (x * forwardGain);
                const float b = backward[c].process (r);
                const float wet = (0.4f * b + 0.6f * r) + (0.9f * f + 0.1f * (x * forwardGain));
                // The wet sum goes through the high cut, then the low cut; the dry part is added
                // after filtering.
                buffer.setSample (c, j, x * dryGain + lowCut.processSample (c, highCut.processSample (c, wet)));
            }
    }

    float rate;
    const float echoFactors[4] { 0.5f, 1.0f, 0.5f, 0.2f };
    // Per-sample lag change of each echo line, matching the drift table of the tempo test.
    const float echoGlides[4] { 0.0f, 0.0f, 0.5f, -1.0f };
    MoorerReverb forward[2], backward[2];
    std::unique_ptr<CReverseBuffer<float>> reverse[2];
    std::unique_ptr<DelayLine> echoes[4];
    juce::dsp::StateVariableTPTFilter<float> highCut, lowCut;
};
} // namespace

TEST (LumaroNode, BlockProcessingMatchesTheSampleBySamplePath)
{
    struct Config { const char* name; Values values; };
    const Config configs[] = {
        { "defaults", defaults() },
        { "longest", { 500.0f, 18.0f, 0.5f, 1.2f, 0.0f, 20.0f, 20000.0f, 1.0f, 0.0f } },
        { "shortest, damped, filtered", { 0.0f, 0.1f, 0.8f, 0.3f, 1.0f, 1500.0f, 200.0f, 0.7f, 0.0f } },
        { "odd vibe and pre-delay", { 37.3f, 2.2f, 0.35f, 0.913f, 0.3f, 95.0f, 7000.0f, 0.6f, 0.0f } },
    };
    struct Run { float rate; int blockSize; };
    // Block sizes include 17, which divides neither the rate nor any internal length.
    const Run runs[] = { { 22050.0f, 64 }, { 44100.0f, 17 }, { 48000.0f, 512 }, { 96000.0f, 128 } };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> side;
    for (const auto& config : configs)
        for (const auto& run : runs)
        {
            SCOPED_TRACE (testing::Message() << config.name << ", " << run.rate << " Hz, block " << run.blockSize);
            LumaroNode node (nullptr, stateWith (config.values));
            node.prepareToPlay (run.rate, run.blockSize, 2);
            ReferenceLumaro reference (run.rate, run.blockSize, config.values);
            // A mono block runs the left channel alone, which must come out as in stereo.
            LumaroNode monoNode (nullptr, stateWith (config.values));
            monoNode.prepareToPlay (run.rate, run.blockSize, 1);

            juce::Random random (17);
            juce::AudioBuffer<float> actual (2, run.blockSize), expected (2, run.blockSize), mono (1, run.blockSize);
            // About 0.9 s of audio, in whole blocks.
            const int numBlocks = (int) (0.9f * run.rate) / run.blockSize;
            for (int b = 0; b < numBlocks; ++b)
            {
                // Half-way through, new delays and decay: the comb and all-pass lines restart off
                // the whole-sample grid and the taps glide again.
                if (b == numBlocks / 2)
                    for (auto [k, value] : { std::pair<int, float> { LumaroNode::vibe, 0.777f },
                                             { LumaroNode::preDelay, 123.4f }, { LumaroNode::decay, 5.5f } })
                    {
                        // The same change goes into both nodes and the reference before the same
                        // block.
                        node.paramValues[(size_t) k].store (value);
                        monoNode.paramValues[(size_t) k].store (value);
                        reference.apply (k, value);
                    }

                fillNoise (actual, random);
                if (b == 3)
                    actual.setSample (1, 0, std::numeric_limits<float>::quiet_NaN());
                expected.makeCopyOf (actual);
                mono.copyFrom (0, 0, actual, 0, 0, run.blockSize);
                node.processBlock (actual, side, midi);
                monoNode.processBlock (mono, side, midi);
                reference.process (expected, config.values[LumaroNode::mix], config.values[LumaroNode::reverse]);

                for (int c = 0; c < 2; ++c)
                    for (int j = 0; j < run.blockSize; ++j)
                        ASSERT_EQ (actual.getSample (c, j), expected.getSample (c, j)) << "block " << b << ", channel " << c << ", sample " << j;
                for (int j = 0; j < run.blockSize; ++j)
                    ASSERT_EQ (mono.getSample (0, j), expected.getSample (0, j)) << "mono, block " << b << ", sample " << j;
            }
        }
}
} // namespace LumaroNodeTests

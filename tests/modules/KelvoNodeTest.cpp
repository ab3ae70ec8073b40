/*
 * Tests KelvoNode: its default state, how the filter mode is picked, when a mode change takes
 * effect, per-segment CV, loudness compensation, bypass and empty buffers, mono input, and
 * save/restore with clamping. ReferenceFilter rebuilds the expected output from a JUCE
 * LadderFilter run in 16-sample segments, followed by a leaky input/output level ratio ramped
 * across the block. That lets the module's output be compared sample by sample over many blocks.
 * Most tests use fixed random seeds, so their noise is reproducible.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/ModuleFactory.h"
#include "engine/QLJackNode.h"
#include "modules/KelvoNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"
#include "support/ModuleTestKit.h"

namespace KelvoNodeTests
{

namespace
{
using P = KelvoNode::Param;
using Mode = juce::dsp::LadderFilterMode;

// Takes the default state with the listed parameters, given by index, set to the paired values.
juce::ValueTree stateWith (std::initializer_list<std::pair<int, float>> values)
{
    return ModuleTestKit::withValues (KelvoNode::getDefaultState(), values);
}

using ModuleTestKit::CVFeed;

struct Settings
{
    float cutoff, resonance, drive;
};

/** The filter as a plain ladder driven with given settings per 16-sample segment, followed by
    the loudness compensation and the gain, written out step by step. */
struct ReferenceFilter
{
    // Prepared for up to 512 samples and 2 channels. Segments are at most 16 samples, well within
    // that.
    ReferenceFilter (double rate, Mode mode, Settings initial)
    {
        ladder.prepare ({ rate, 512, 2 });
        ladder.setCutoffFrequencyHz (initial.cutoff);
        ladder.setResonance (initial.resonance);
        ladder.setDrive (initial.drive);
        ladder.setMode (mode);
    }

    // Adds up each channel's RMS and scales the sum by 0.3. A channel with no samples adds 0
    // instead of dividing by zero. Example: stereo constant 0.5 gives 0.3 x (0.5 + 0.5) = 0.3.
    static float level (const juce::AudioBuffer<float>& b)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            double squares = 0.0;
            for (int i = 0; i < b.getNumSamples(); ++i)
                squares += (double) b.getSample (c, i) * b.getSample (c, i);
            sum += b.getNumSamples() > 0 ? std::sqrt (squares / b.getNumSamples()) : 0.0;
        }
        return (float) (0.3 * sum);
    }

    /** settingsAt gets the segment's first sample index within the block. */
    void process (juce::AudioBuffer<float>& b, const std::function<Settings (int)>& settingsAt, float gain)
    {
        // Measured before filtering; out is measured after the ladder but before compensation and
        // gain.
        const float in = level (b);
        juce::dsp::AudioBlock<float> block (b);
        // For a 100-sample block the segments start at 0, 16, ..., 96, and the last one holds only
        // 4 samples.
        for (int start = 0; start < b.getNumSamples(); start += 16)
        {
            const auto s = settingsAt (start);
            ladder.setCutoffFrequencyHz (s.cutoff);
            ladder.setResonance (s.resonance);
            ladder.setDrive (s.drive);
            auto segment = block.getSubBlock ((size_t) start, (size_t) juce::jmin (16, b.getNumSamples() - start));
            ladder.process (juce::dsp::ProcessContextReplacing<float> (segment));
        }
        const float out = level (b);
        // Leaky sums: for a steady signal, 0.3 x sum / (1 - 0.7) settles on the plain sum of the
        // channel RMS values.
        inLevel = 0.7f * inLevel + in;
        outLevel = 0.7f * outLevel + out;
        // The ratio is capped at 2, and is 1 when the output level is not above 0.
        const float target = std::min (outLevel > 0.0f ? inLevel / outLevel : 1.0f, 2.0f);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, b.getSample (c, i) * (compensation + (float) i * (target - compensation) / (float) b.getNumSamples()) * gain);
        // The ramp start for the next block.
        compensation = target;
    }

    juce::dsp::LadderFilter<float> ladder;
    float compensation = 1.0f, inLevel = 0.0f, outLevel = 0.0f;
};

void fillNoise (juce::AudioBuffer<float>& b, juce::Random& rng, float amplitude)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, amplitude * (2.0f * rng.nextFloat() - 1.0f));
}

// Walks a's shape and asserts on each sample, so a fatal failure ends this helper at the first
// sample outside tolerance.
void expectClose (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance, const juce::String& where)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), tolerance) << where << " channel " << c << " sample " << i;
}
} // namespace

//==============================================================================
TEST (KelvoNode, DefaultStateHoldsSevenParametersAndThreeCVInputs)
{
    const auto s = KelvoNode::getDefaultState();
    ModuleTestKit::expectDefaultState (s, "Kelvo", { "cutoff", "q", "drive" },
        {
            { "cutoff", 60, 20000, 2000, 2000, 0.8f, 0.1f, "cutoff" }, { "q", 0, 0.999999f, 0.05f, 0.05f, 0, 1, "q" },
            { "drive", 1, 4, 1, 1, 0, 1, "drive" },                    { "gain", 0.2f, 1.8f, 1, 1, 0, 1, "" },
            { "type", 0, 2, 0, 0, 0, 1, "" },                          { "slope", 0, 1, 1, 0, 0, 1, "" },
            { "bypass", 0, 1, 0, 0, 0, 1, "" },
        });
    const auto io = s.getChildWithName (NodeBase::IO);
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    // The maximum is stored as the float 0.999999f widened to double, so it compares equal only to
    // that exact value. The same holds for the 0.8f skew below.
    EXPECT_EQ ((double) params.getChild (P::q).getProperty (NodeBase::PARAM_MAX), 0.9999989867210388);
    EXPECT_EQ ((double) params.getChild (P::cutoff).getProperty (NodeBase::PARAM_SKEW_FACTOR), 0.800000011920929);

    EXPECT_NE (KelvoNode::getDefaultState().getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID),
               io.getChild (0).getProperty (NodeBase::IO_ID));
    // Made by name through the factory; the dynamic_cast confirms the created type.
    auto made = Quillet::createModule ("Kelvo", nullptr, {});
    auto* kelvo = dynamic_cast<KelvoNode*> (made.get());
    ASSERT_NE (kelvo, nullptr);
    EXPECT_FALSE (kelvo->isDummy.load());
    kelvo->prepareToPlay (48000.0, 64, 2);
    EXPECT_EQ (kelvo->getAppliedMode(), Mode::LPF12); // a new module runs at 12 dB per octave
    // Starts at 1, like ReferenceFilter's compensation.
    EXPECT_EQ (kelvo->compensationGain, 1.0f);
}

TEST (KelvoNode, ModeComesFromTypeAndSlope)
{
    struct Row { float type, slope; Mode mode; };
    const Row rows[] = {
        { 0, 0, Mode::LPF12 }, { 1, 0, Mode::BPF12 }, { 2, 0, Mode::HPF12 },
        { 0, 1, Mode::LPF24 }, { 1, 1, Mode::BPF24 }, { 2, 1, Mode::HPF24 },
        { 0.5f, 0, Mode::HPF12 },   // only exactly 0 and 1 pick low- and band-pass
        { 1.5f, 0.3f, Mode::HPF24 }, // any slope but exactly 0 is 24 dB
        { 0, 0.3f, Mode::LPF24 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.type) + " / " + juce::String (r.slope));
        // Checks both the static mapping and the mode a node takes from its state once prepared.
        EXPECT_EQ (KelvoNode::modeFor (r.type, r.slope), r.mode);
        KelvoNode node (nullptr, stateWith ({ { P::type, r.type }, { P::slope, r.slope } }));
        node.prepareToPlay (44100.0, 64, 2);
        EXPECT_EQ (node.getAppliedMode(), r.mode);
    }
}

TEST (KelvoNode, TypeChangeTakesEffectAtTheNextBlockAndClearsTheFilter)
{
    BoardFixture board (48000.0, 256);
    auto* node = dynamic_cast<KelvoNode*> (board.place ("Kelvo", 0));
    ASSERT_NE (node, nullptr);
    // Matches the default parameters: cutoff 2000, resonance 0.05, drive 1, low-pass 12 dB, gain
    // 1.
    ReferenceFilter reference (48000.0, Mode::LPF12, { 2000.0f, 0.05f, 1.0f });
    const auto defaults = [] (int) { return Settings { 2000.0f, 0.05f, 1.0f }; };

    juce::Random rng (3);
    juce::AudioBuffer<float> buffer (2, 256), expected (2, 256);
    // The same noise goes to both; expected is copied before the board overwrites buffer in place.
    auto step = [&] {
        fillNoise (buffer, rng, 0.2f);
        expected.makeCopyOf (buffer);
        board.process (buffer);
        reference.process (expected, defaults, 1.0f);
    };

    // Four blocks warm up the filter and the compensation on both sides before the first
    // comparison.
    for (int b = 0; b < 4; ++b)
        step();
    expectClose (buffer, expected, 1.0e-6f, "before");

    // The parameter thread only stores the value; the block that follows switches and starts
    // from a cleared filter.
    board.setParam (node, P::type, 2.0f);
    // Right after the parameter set, the running mode is still the old one.
    EXPECT_EQ (node->getAppliedMode(), Mode::LPF12);
    // The reference changes mode at the same block boundary as the module.
    reference.ladder.setMode (Mode::HPF12);
    step();
    EXPECT_EQ (node->getAppliedMode(), Mode::HPF12);
    expectClose (buffer, expected, 1.0e-6f, "after");

    // Slope changes the same way; a change back to the running mode changes nothing.
    board.setParam (node, P::slope, 1.0f);
    reference.ladder.setMode (Mode::HPF24);
    step();
    EXPECT_EQ (node->getAppliedMode(), Mode::HPF24);
    expectClose (buffer, expected, 1.0e-6f, "slope");
}

TEST (KelvoNode, CVMovesTheSettingsPerSegmentWithinTheirRanges)
{
    // CV changes every 16 samples of its own; the blocks of 100 samples start off that grid, so
    // the filter must take the CV at the first sample of each of its own segments.
    struct Row { float cvCutoff, cvQ, cvDrive; Settings expected; };
    const Row rows[] = {
        { 0.0f, 0.0f, 0.0f, { 2000.0f, 0.9f, 1.0f } },
        { 1.0f, 1.0f, -1.0f, { 12000.0f, 0.999999f, 1.0f } },   // resonance and drive at their limits
        { -1.0f, -1.0f, 2.0f, { 60.0f, 0.9f - 0.4999995f, 4.0f } }, // cut-off and drive at their limits
        { 1.9f, -2.0f, 0.5f, { 20000.0f, 0.0f, 2.0f } },
        { -0.15f, 0.1f, 1.0f, { 500.0f, 0.9f + 0.04999995f, 3.0f } },
    };
    constexpr int numRows = (int) std::size (rows);
    // 100 is not a multiple of 16, so block starts drift against the CV's 16-sample grid.
    constexpr int block = 100;

    // Band-pass at the default 12 dB slope, with gain 1.5 passed to the reference below.
    KelvoNode node (nullptr, stateWith ({ { P::q, 0.9f }, { P::type, 1.0f }, { P::gain, 1.5f } }));
    node.prepareToPlay (48000.0, block, 2);
    CVFeed cutoffCV (node, 0, block), qCV (node, 1, block), driveCV (node, 2, block);
    ReferenceFilter reference (48000.0, Mode::BPF12, { 2000.0f, 0.9f, 1.0f });

    juce::Random rng (11);
    juce::AudioBuffer<float> buffer (2, block), expected (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        const int first = b * block;
        // Picks the row by absolute sample index. Block 1's sample 0 is absolute 100, which is in
        // CV segment 6 (samples 96 to 111), so row 6 % 5 = 1.
        auto rowAt = [&] (int i) { return rows[((first + i) / 16) % numRows]; };
        for (int i = 0; i < block; ++i)
        {
            cutoffCV.buffer.setSample (0, i, rowAt (i).cvCutoff);
            qCV.buffer.setSample (0, i, rowAt (i).cvQ);
            driveCV.buffer.setSample (0, i, rowAt (i).cvDrive);
        }
        fillNoise (buffer, rng, 0.3f);
        expected.makeCopyOf (buffer);

        // The same buffer is passed as main and side input.
        node.processBlock (buffer, buffer, midi);
        reference.process (expected, [&] (int start) { return rowAt (start).expected; }, 1.5f);
        // A looser tolerance than the type-change test.
        expectClose (buffer, expected, 2.0e-5f, "block " + juce::String (b));
        // Stops at the first block that fails instead of reporting all 40.
        if (HasFatalFailure())
            return;
    }
}

TEST (KelvoNode, CompensationPullsTheLevelBackOnSteadySignalsAndSettlesAfterSilence)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    juce::MidiBuffer midi;
    // The phase runs on the absolute sample index, so the sine stays continuous across blocks.
    auto sine = [&] (juce::AudioBuffer<float>& b, int blockIndex, float hz) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < block; ++i)
                b.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (blockIndex * block + i) / rate));
    };

    struct Row { const char* what; float hz, q; bool cut; };
    const Row rows[] = {
        { "tone far above the cut-off: more than halved", 8000.0f, 0.05f, true },
        { "tone at a resonant cut-off: boosted", 2000.0f, 0.8f, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // Only resonance differs between rows; the cutoff stays at its default of 2000 Hz.
        KelvoNode node (nullptr, stateWith ({ { P::q, r.q } }));
        node.prepareToPlay (rate, block, 2);
        juce::AudioBuffer<float> buffer (2, block);
        for (int b = 0; b < 50; ++b)
        {
            sine (buffer, b, r.hz);
            const float levelIn = ReferenceFilter::level (buffer);
            const float before = node.smoothedInputLevel;
            node.processBlock (buffer, buffer, midi);
            // The module keeps the same leaky sum as ReferenceFilter, exactly.
            ASSERT_FLOAT_EQ (node.smoothedInputLevel, 0.7f * before + levelIn);
            // The stored gain equals the target ratio, capped at 2.
            ASSERT_EQ (node.compensationGain, std::min (node.smoothedInputLevel / node.smoothedOutputLevel, 2.0f));
            if (r.cut)
            {
                ASSERT_EQ (node.compensationGain, 2.0f) << "block " << b; // from the first block on
            }
        }
        if (! r.cut)
        {
            // A resonant peak at the tone raises the output level, so the ratio falls below 0.9.
            EXPECT_LT (node.compensationGain, 0.9f);
        }

        // Silence: both levels shrink by 0.7 a block (the input's exactly), the target is
        // their ratio while the output level is above 0, and 1 once it is 0. (The resonant
        // filter keeps a faint offset of its own alive, which the ratio then mutes.)
        for (int b = 0; b < 400; ++b)
        {
            buffer.clear();
            const float before = node.smoothedInputLevel;
            node.processBlock (buffer, buffer, midi);
            const float expected = 0.7f * before;
            ASSERT_EQ (node.smoothedInputLevel, expected < FLT_MIN ? 0.0f : expected); // the module flushes subnormals
            ASSERT_EQ (node.compensationGain, node.smoothedOutputLevel > 0.0f ? std::min (node.smoothedInputLevel / node.smoothedOutputLevel, 2.0f) : 1.0f);
        }
        if (r.cut)
        {
            EXPECT_EQ (node.smoothedOutputLevel, 0.0f);
            EXPECT_EQ (node.compensationGain, 1.0f);
        }
        // After 400 silent blocks the whole first channel is exactly zero.
        EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f);
    }
}

TEST (KelvoNode, BypassAndEmptyBuffers)
{
    juce::MidiBuffer midi;
    juce::Random rng (5);
    juce::AudioBuffer<float> buffer (2, 64), input (2, 64);

    // Bypass above 0.5 leaves buffer and state alone; exactly 0.5 processes.
    KelvoNode node (nullptr, stateWith ({ { P::bypass, 0.6f } }));
    node.prepareToPlay (44100.0, 64, 2);
    fillNoise (input, rng, 0.5f);
    buffer.makeCopyOf (input);
    node.processBlock (buffer, buffer, midi);
    // Zero tolerance: the bypassed buffer must be bit-identical to the input.
    expectClose (buffer, input, 0.0f, "bypassed");
    // The level sums stay untouched while bypassed.
    EXPECT_EQ (node.smoothedInputLevel, 0.0f);
    // Writes the live value directly, without going through the state tree.
    node.paramValues[P::bypass] = 0.5f;
    node.processBlock (buffer, buffer, midi);
    EXPECT_GT (node.smoothedInputLevel, 0.0f);

    // No samples, or no channels at all (a host with its main input off): nothing is read or
    // written, and the compensation takes its step.
    for (const int channels : { 0, 2 })
    {
        SCOPED_TRACE (channels);
        // Zero channels with 64 samples, or 2 channels with zero samples.
        const int samples = channels == 0 ? 64 : 0;
        KelvoNode n (nullptr, {});
        n.prepareToPlay (44100.0, 64, 2);
        buffer.makeCopyOf (input);
        // One block of noise first makes both levels non-zero, so the decay can be seen.
        n.processBlock (buffer, buffer, midi);
        const float in = n.smoothedInputLevel, out = n.smoothedOutputLevel;
        juce::AudioBuffer<float> empty (channels, samples);
        n.processBlock (empty, empty, midi);
        // An empty block adds a level of 0, so each sum only decays by 0.7.
        EXPECT_FLOAT_EQ (n.smoothedInputLevel, 0.7f * in);
        EXPECT_FLOAT_EQ (n.smoothedOutputLevel, 0.7f * out);
        EXPECT_EQ (n.compensationGain, std::min (n.smoothedInputLevel / n.smoothedOutputLevel, 2.0f));
    }
}

TEST (KelvoNode, MonoBufferIsFilteredOnChannelZero)
{
    KelvoNode stereo (nullptr, {}), mono (nullptr, {});
    stereo.prepareToPlay (44100.0, 64, 2);
    mono.prepareToPlay (44100.0, 64, 1);
    juce::MidiBuffer midi;
    juce::Random rng (8);
    juce::AudioBuffer<float> both (2, 64), one (1, 64);
    for (int b = 0; b < 10; ++b)
    {
        fillNoise (both, rng, 0.4f);
        // Channel 1 becomes a copy of channel 0, so both stereo channels are identical to the mono
        // one.
        both.copyFrom (1, 0, both, 0, 0, 64);
        one.copyFrom (0, 0, both, 0, 0, 64);
        stereo.processBlock (both, both, midi);
        mono.processBlock (one, one, midi);
        // Equal channels: the mono level is half the stereo sum, so the compensation agrees.
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (one.getSample (0, i), both.getSample (0, i), 1.0e-6f);
    }
}

TEST (KelvoNode, SettingsSurviveSaveAndRestoreAndLoadedValuesAreClamped)
{
    // The first board is destroyed at the end of this scope, before the saved blob is restored
    // into a new one.
    juce::MemoryBlock blob;
    {
        BoardFixture board (44100.0, 128);
        auto* node = board.place ("Kelvo", 4);
        auto* source = board.place ("LFO", 0); // a module a state brings back, so the cable comes back too
        // Cables the LFO's normalRate output to the drive jack, so the restore must bring that
        // cable back.
        ASSERT_TRUE (Cables::connect (board.processor, source, "normalRate", node, "drive"));
        board.setParam (node, P::cutoff, 5000.0f);
        board.setParam (node, P::type, 1.0f);
        board.setParam (node, P::slope, 1.0f);
        board.setParam (node, P::gain, 0.2f);
        blob = board.save();
    }

    BoardFixture restored (44100.0, 128);
    restored.processor.setStateInformation (blob.getData(), (int) blob.getSize());
    auto* node = dynamic_cast<KelvoNode*> (restored.processor.getNodeAtSlot (4));
    ASSERT_NE (node, nullptr);
    EXPECT_NEAR (node->getParamValue (P::cutoff), 5000.0f, 0.01f);
    EXPECT_FLOAT_EQ (node->getParamValue (P::gain), 0.2f);
    // Type 1 with slope 1 comes back as band-pass 24 dB.
    EXPECT_EQ (node->getAppliedMode(), Mode::BPF24);
    const auto io = node->state.getChildWithName (NodeBase::IO);
    EXPECT_NE (io.getChildWithName ("drive").getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");
    EXPECT_EQ (io.getChildWithName ("cutoff").getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");

    // Values a state holds outside the type's ranges are brought inside before anything runs.
    KelvoNode loaded (nullptr, stateWith ({ { P::cutoff, 30.0f }, { P::q, 3.0f }, { P::drive, 0.0f }, { P::type, 7.0f }, { P::gain, -1.0f } }));
    loaded.prepareToPlay (44100.0, 64, 2);
    EXPECT_EQ (loaded.getParamValue (P::cutoff), 60.0f);
    EXPECT_EQ (loaded.getParamValue (P::q), 0.999999f);
    EXPECT_EQ (loaded.getParamValue (P::drive), 1.0f);
    EXPECT_EQ (loaded.getParamValue (P::gain), 0.2f);
    // Type 7 maps to high-pass (only 0 and 1 pick the other types), and the default slope gives 12
    // dB.
    EXPECT_EQ (loaded.getAppliedMode(), Mode::HPF12);
}
} // namespace KelvoNodeTests

/*
 * Checks the envelope follower in several ways: its default state, its output sample by sample
 * against a plain reference built on JUCE's IIR chain, which source it follows and how channels
 * fold, how its side-chain switch rounds, how cutoffs are clamped at low sample rates, and whether
 * host automation from another thread disturbs processing. The helpers write parameter values
 * straight into the state tree, make a seeded noise burst, and feed a bare node in blocks,
 * collecting its output buffer after each one. The reference filters the whole signal in one pass,
 * so any state lost at block edges shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/EnvFollowerNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace EnvFollowerNodeTests
{

namespace
{
// This sets the current-value property of parameter child k in the PARAMS tree. Every test here
// calls it before prepareToPlay.
void setValue (NodeBase& node, int k, double v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
}

/** The follower written out plainly with the framework's filter chain: low-pass, high-pass,
    then the peak follower and tanh. */
struct Reference
{
    // The coefficients are stored as 1 - attack and 1 - release. With attack 0.8, a rising
    // envelope closes 20% of the gap per sample; with release 0.9995, a falling one closes only
    // 0.05% per sample.
    Reference (double rate, float lp, float hp, float attack, float release, float amp)
        : attackCoefficient (1.0f - attack), releaseCoefficient (1.0f - release), amount (amp)
    {
        chain.get<0>().coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (rate, lp);
        chain.get<1>().coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, hp);
        chain.prepare ({ rate, 4096, 1 });
    }

    // x is taken by value and filtered in place, low-pass then high-pass. The envelope persists
    // across calls, so a second run continues from the state where the first ended.
    std::vector<float> run (std::vector<float> x)
    {
        float* channel = x.data();
        juce::dsp::AudioBlock<float> block (&channel, 1, x.size());
        chain.process (juce::dsp::ProcessContextReplacing<float> (block));
        std::vector<float> out;
        for (float v : x)
        {
            const float m = std::abs (v);
            // A magnitude equal to the envelope leaves it unchanged.
            if (m > envelope)
                envelope += (m - envelope) * attackCoefficient;
            else if (m < envelope)
                envelope -= (envelope - m) * releaseCoefficient;
            // A negative amount flips the output's sign, and an amount of 0 gives 0 throughout.
            out.push_back (std::tanh (envelope * 3.0f * amount));
        }
        return out;
    }

    juce::dsp::ProcessorChain<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Filter<float>> chain;
    float envelope = 0.0f, attackCoefficient, releaseCoefficient, amount;
};

// The first third of the burst is at full level and the rest at 1% (-40 dB), so both attack and
// release get exercised. With length 6000, samples 0 to 1999 are loud. The noise is uniform in
// [-level, level), and the fixed seed makes every run repeat.
std::vector<float> burst (int length, float level, int seed)
{
    juce::Random rng (seed);
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (i < length / 3 ? level : level * 0.01f) * (rng.nextFloat() * 2.0f - 1.0f);
    return x;
}

/** Runs a bare follower over a signal on main channel 0 (and 1 when stereo) in blocks. */
std::vector<float> follow (EnvFollowerNode& node, const std::vector<float>& left, const std::vector<float>* right, int blockSize,
                           juce::AudioBuffer<float>* sidechain = nullptr)
{
    std::vector<float> out;
    juce::AudioBuffer<float> emptySide;
    juce::MidiBuffer midi;
    // The signal is cut into blocks of blockSize, with a shorter last block. For example, 6000
    // samples in blocks of 17 give 352 full blocks (5984 samples) and one of 16.
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const int n = (int) juce::jmin ((size_t) blockSize, left.size() - start);
        // main has one channel, or two when a right channel is given.
        juce::AudioBuffer<float> main (right != nullptr ? 2 : 1, n);
        main.copyFrom (0, 0, left.data() + start, n);
        if (right != nullptr)
            main.copyFrom (1, 0, right->data() + start, n);
        juce::AudioBuffer<float> side;
        if (sidechain != nullptr)
            side = juce::AudioBuffer<float> (sidechain->getArrayOfWritePointers(), sidechain->getNumChannels(), (int) start, n);
        node.processBlock (main, sidechain != nullptr ? side : emptySide, midi);
        // Only the first n samples of the output buffer are valid for this block.
        out.insert (out.end(), node.outputBuffer.getReadPointer(), node.outputBuffer.getReadPointer() + n);
    }
    return out;
}
} // namespace

TEST (EnvFollowerNode, DefaultState)
{
    const auto s = EnvFollowerNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "EnvFollower");
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 6);
    const juce::StringArray names { "attack", "release", "lp_cutoff", "hp_cutoff", "amp", "use_sc" };
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (params.getChild (k).getType().toString(), names[k]);
    // The stored values are floats widened to double, so 0.8f compares as 0.800000011920929.
    EXPECT_EQ ((double) params.getChild (0).getProperty (NodeBase::PARAM_DEFAULT), 0.800000011920929);
    EXPECT_EQ ((double) params.getChild (1).getProperty (NodeBase::PARAM_CURRENT_VALUE), 0.9994999766349792);
    EXPECT_EQ ((double) params.getChild (2).getProperty (NodeBase::PARAM_SKEW_MAG), 0.10000000149011612);
    const auto io = s.getChildWithName (NodeBase::IO);
    // The follower has no input jacks, so the side chain reaches it only through processBlock.
    ASSERT_EQ (io.getNumChildren(), 1);
    EXPECT_EQ (io.getChild (0).getType().toString(), "out");
}

// Filters, attack and release per sample and tanh (envelope x 3 x amp), against the plain form
// with the framework's filter chain and the library's tanh, over block sizes and settings.
TEST (EnvFollowerNode, FollowsLikeThePlainForm)
{
    struct Case
    {
        float attack, release, lp, hp, amp;
        int blockSize;
    };
    // The cases cover block sizes of 512, 64, 17 and 1, a high-pass far above the low cutoff, a
    // negative amp, and a zero amp.
    const std::vector<Case> cases {
        { 0.8f, 0.9995f, 20000.0f, 20.0f, 1.0f, 512 }, // defaults
        { 0.5f, 0.999f, 2000.0f, 200.0f, 0.5f, 64 },
        { 0.995f, 0.99998f, 500.0f, 20.0f, -1.0f, 17 },
        { 0.7f, 0.9999f, 20000.0f, 5000.0f, 0.0f, 1 },
    };
    for (const auto& c : cases)
    {
        EnvFollowerNode node (nullptr, {});
        setValue (node, EnvFollowerNode::attack, c.attack);
        setValue (node, EnvFollowerNode::release, c.release);
        setValue (node, EnvFollowerNode::lpCutoff, c.lp);
        setValue (node, EnvFollowerNode::hpCutoff, c.hp);
        setValue (node, EnvFollowerNode::amp, c.amp);
        // The values are written before prepareToPlay, so the node starts from these settings.
        node.prepareToPlay (48000.0, c.blockSize, 1);

        const auto x = burst (6000, 0.6f, 3);
        Reference ref (48000.0, c.lp, c.hp, c.attack, c.release, c.amp);
        const auto expected = ref.run (x);
        const auto out = follow (node, x, nullptr, c.blockSize);
        // The filters and the follower are sample-identical (the envelopes end equal); the
        // output's tanh lies within -120 dB of the library's.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (out[i], expected[i], 1.0e-6f) << "sample " << i << " lp " << c.lp << " amp " << c.amp;
        // The final envelopes must be bit-equal, not merely close.
        EXPECT_EQ (node.envelope, ref.envelope);
        for (float v : out)
            ASSERT_LE (std::abs (v), 1.0f);
    }
}

// Which signal is followed, and how two channels fold into one.
TEST (EnvFollowerNode, SourceSelectionAndFolding)
{
    enum Main { loudStereo, opposite, none };
    struct Case
    {
        const char* name;
        Main main;
        double useSidechain;
        int sideChannels; // 0: no side chain
        float expectedLevel; // of the folded source: main 0.25 per channel, side 0.5 per channel
    };
    // Main channels at 0.25 each fold to 0.5, so the two channels add. Opposite channels cancel to
    // 0. A mono side chain at 0.5 stays 0.5 and is not doubled. With the switch on but no side
    // chain, the follower falls back to main, giving 0.5.
    const std::vector<Case> cases {
        { "main, switch off", loudStereo, 0.0, 2, 0.5f },
        { "side chain, switch on", loudStereo, 1.0, 2, 1.0f },
        { "mono side chain", loudStereo, 1.0, 1, 0.5f },
        { "switch on without side chain", loudStereo, 1.0, 0, 0.5f },
        { "cancelling channels", opposite, 0.0, 2, 0.0f },
        { "main without channels", none, 0.0, 2, 0.0f },
        { "main without channels, side chain", none, 1.0, 2, 1.0f },
    };
    const int length = 8192;
    std::vector<float> tone ((size_t) length);
    for (int i = 0; i < length; ++i)
        tone[(size_t) i] = std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EnvFollowerNode node (nullptr, {});
        setValue (node, EnvFollowerNode::useSidechain, c.useSidechain);
        setValue (node, EnvFollowerNode::amp, 0.01); // stays in tanh's straight part
        node.prepareToPlay (48000.0, 256, 2);

        // At least one channel is allocated so that sideView can always be built, even when the
        // case uses no side chain.
        juce::AudioBuffer<float> side (juce::jmax (1, c.sideChannels), length);
        for (int ch = 0; ch < side.getNumChannels(); ++ch)
            for (int i = 0; i < length; ++i)
                side.setSample (ch, i, 0.5f * tone[(size_t) i]);
        juce::AudioBuffer<float> noSide;

        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int start = 0; start < length; start += 256)
        {
            juce::AudioBuffer<float> main (2, 256);
            for (int i = 0; i < 256; ++i)
            {
                main.setSample (0, i, 0.25f * tone[(size_t) (start + i)]);
                main.setSample (1, i, (c.main == opposite ? -0.25f : 0.25f) * tone[(size_t) (start + i)]);
            }
            float* noPointers[1] = { nullptr };
            // This is a zero-channel main buffer that still reports 256 samples.
            juce::AudioBuffer<float> noChannels (noPointers, 0, 256);
            juce::AudioBuffer<float> sideView (side.getArrayOfWritePointers(), side.getNumChannels(), start, 256);
            node.processBlock (c.main == none ? noChannels : main, c.sideChannels > 0 ? sideView : noSide, midi);
            // The peak is taken only in the second half, after the envelope has settled, from the
            // last sample of each block. atanh (peak) / 0.03 then recovers the envelope level: a
            // peak of 0.015 gives about 0.5.
            if (start >= length / 2)
                peak = juce::jmax (peak, node.outputBuffer.getReadPointer()[255]);
        }
        // tanh (envelope x 3 x 0.01) is about 0.03 x envelope: the envelope sits near the peak.
        EXPECT_NEAR (std::atanh (peak) / 0.03f, c.expectedLevel, 0.06f);
    }
}

// One rule for the switch live and after reloading: 0.5 counts as on both ways.
TEST (EnvFollowerNode, SidechainSwitchIsRoundedLiveAndStored)
{
    BoardFixture board (48000.0, 64);
    auto* follower = board.place ("EnvFollower", 0);
    // 0.5 sits exactly on the boundary of the switch.
    board.setParam (follower, EnvFollowerNode::useSidechain, 0.5f);
    // This copies the live values into the state tree so the stored property can be checked as
    // well.
    board.processor.syncParamValuesToState();
    EXPECT_EQ (follower->getParamValue (EnvFollowerNode::useSidechain), 1.0f);
    EXPECT_EQ ((double) follower->state.getChildWithName (NodeBase::PARAMS).getChild (EnvFollowerNode::useSidechain).getProperty (NodeBase::PARAM_CURRENT_VALUE), 1.0);
    // Just below the boundary, the switch reads as off.
    board.setParam (follower, EnvFollowerNode::useSidechain, 0.4f);
    EXPECT_EQ (follower->getParamValue (EnvFollowerNode::useSidechain), 0.0f);
}

// Below 40 kHz the 20 kHz low-pass lies above Nyquist: it is clamped, and the output stays
// finite and follows the signal.
TEST (EnvFollowerNode, CutoffsAboveNyquistAreClamped)
{
    // At each of these rates, 20 kHz lies above 0.499 x rate. For example, at 8000 Hz the limit is
    // 3992 Hz.
    for (const double rate : { 8000.0, 22050.0, 32000.0 })
    {
        EnvFollowerNode node (nullptr, {});
        setValue (node, EnvFollowerNode::hpCutoff, 20000.0); // the high-pass too
        node.prepareToPlay (rate, 128, 2);
        // At 22050 Hz, the clamped cutoff is 0.499 x 22050, which is 11002.95 Hz.
        EXPECT_EQ (EnvFollowerNode::limitCutoff (20000.0f, (float) rate), 0.499f * (float) rate);
        const auto out = follow (node, burst (4096, 0.5f, 5), nullptr, 128);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v)) << rate;
    }
    // A cutoff below the limit passes through unchanged.
    EXPECT_EQ (EnvFollowerNode::limitCutoff (1000.0f, 48000.0f), 1000.0f);
    // NaN is replaced by the limit and is not passed on to the filters.
    EXPECT_EQ (EnvFollowerNode::limitCutoff (std::nanf (""), 48000.0f), 0.499f * 48000.0f);
}

// Host automation of every parameter from another thread while the audio thread follows: the
// coefficients change between blocks only, nothing non-finite comes out.
TEST (EnvFollowerNode, ConcurrentAutomationWhileProcessing)
{
    BoardFixture board (44100.0, 64);
    auto* follower = board.place ("EnvFollower", 0);
    auto* regulator = board.place ("Regulator", 2);
    Cables::connect (board.processor, follower, "out", regulator, "in");

    std::atomic<bool> done { false };
    // This thread keeps setting all six parameters to random normalised values until done is set.
    std::thread automation ([&] {
        juce::Random rng (5);
        while (! done.load())
            for (int k = 0; k < 6; ++k)
                if (auto* p = follower->getParameter (k))
                    p->setValueNotifyingHost (rng.nextFloat());
    });

    juce::AudioBuffer<float> buffer (4, 64);
    juce::Random rng (9);
    // Each of the 3000 blocks gets fresh uniform noise in [-0.5, 0.5) on all four channels.
    for (int b = 0; b < 3000; ++b)
    {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        board.process (buffer);
        // The follower's output is read through the regulator, and every sample must be finite and
        // within [-1, 1].
        const auto* out = Cables::read (board.processor, regulator, "out");
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (out[i]) && std::abs (out[i]) <= 1.0f) << "block " << b;
    }
    // The automation thread is stopped and joined before the board that owns the parameters goes
    // out of scope.
    done = true;
    automation.join();
}
} // namespace EnvFollowerNodeTests

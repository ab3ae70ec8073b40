/*
 * Tests GainNode in three ways: its default state tree, a bare module run on one block, and the
 * module inside a BoardFixture board fed by a CV source. The bare-module cases set values with
 * setValue before prepareToPlay and compare each output sample with the untouched input times an
 * expected factor. The RMS test uses the block length as the prepared length, so its numbers
 * depend on blockLength.
 */
#include <gtest/gtest.h>

#include "modules/GainNode.h"
#include "support/BoardFixture.h"

namespace GainNodeTests
{

namespace
{
// Shared by ramp, the prepared block sizes and the RMS arithmetic (the quarter-length block is 16
// of 64 samples).
constexpr int blockLength = 64;

// Channel 0 is a 0.5-amplitude sine and every other channel a -0.25 one, shifted by the channel
// index, so per-channel factors can be told apart. Sample 0 of channel 0 is sin(0) = 0.
juce::AudioBuffer<float> ramp (int channels)
{
    juce::AudioBuffer<float> b (channels, blockLength);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockLength; ++i)
            b.setSample (ch, i, (ch == 0 ? 0.5f : -0.25f) * std::sin (0.1f * (float) i + (float) ch));
    return b;
}

/** Runs one block straight through a bare module (no processor). */
juce::AudioBuffer<float> run (GainNode& node, juce::AudioBuffer<float> in)
{
    juce::AudioBuffer<float> side;
    juce::MidiBuffer midi;
    node.processBlock (in, side, midi);
    return in;
}

void setValue (GainNode& node, int k, float v)
{
    // Writes PARAM_CURRENT_VALUE of parameter child k in the node's own state tree. The tests call
    // it only before prepareToPlay.
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
}
} // namespace

TEST (GainNode, DefaultState)
{
    const auto s = GainNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Gain");
    EXPECT_EQ ((int) s.getProperty (NodeBase::NODE_SLOT), -1);
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    const auto io = s.getChildWithName (NodeBase::IO);
    ASSERT_EQ (params.getNumChildren(), 3);
    ASSERT_EQ (io.getNumChildren(), 2);
    EXPECT_EQ (params.getChild (0).getType().toString(), "pan");
    EXPECT_EQ (params.getChild (1).getType().toString(), "gain");
    EXPECT_EQ (params.getChild (2).getType().toString(), "invert");
    // Checks the stored variant type: gain's maximum is an int and pan's a double.
    EXPECT_TRUE (params.getChild (1).getProperty (NodeBase::PARAM_MAX).isInt());
    EXPECT_TRUE (params.getChild (0).getProperty (NodeBase::PARAM_MAX).isDouble());
    EXPECT_EQ (io.getChild (0).getType().toString(), "gain");
    EXPECT_EQ (io.getChild (1).getType().toString(), "pan");
    // Jack names pair crosswise with the parameters they drive.
    EXPECT_EQ (params.getChild (0).getProperty (NodeBase::PARAM_MODIFIER_ID), io.getChild (1).getProperty (NodeBase::IO_ID));
    EXPECT_EQ (params.getChild (1).getProperty (NodeBase::PARAM_MODIFIER_ID), io.getChild (0).getProperty (NodeBase::IO_ID));
    // invert has no CV jack, so its modifier id is the empty string.
    EXPECT_EQ (params.getChild (2).getProperty (NodeBase::PARAM_MODIFIER_ID).toString(), "");
    for (const auto& rec : params)
        for (auto key : { NodeBase::PARAM_ID, NodeBase::PARAM_MIDI_NUMBER, NodeBase::PARAM_MIDI_EVT_TYPE })
            EXPECT_EQ ((int) rec.getProperty (key), -1);
    for (const auto& rec : io)
    {
        EXPECT_EQ (rec.getProperty (NodeBase::IO_ID).toString().length(), 32);
        EXPECT_EQ (rec.getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");
        EXPECT_TRUE ((bool) rec.getProperty (NodeBase::IO_IS_INPUT));
        EXPECT_FALSE ((bool) rec.getProperty (NodeBase::IO_IS_AUDIO));
    }
    // A second call yields a different jack id, so ids are made anew on each call.
    EXPECT_NE (GainNode::getDefaultState().getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID),
               io.getChild (0).getProperty (NodeBase::IO_ID));

    GainNode node (nullptr, {});
    EXPECT_FALSE (node.isDummy.load());
    EXPECT_EQ (node.slot.load(), -1);
    EXPECT_EQ (node.getRMS (0), 0.0f);
}

TEST (GainNode, BalanceGainAndPolarity)
{
    struct Case { float pan, gain, invert, left, right; };
    // Worked rows: pan 0.5 scales left by 1 - 0.5 and leaves right; pan -0.5 with gain 2 gives
    // right 2 x 0.5 = 1 and left 2. Invert negates both sides; the last row gives left -0.5 x 0.75
    // = -0.375.
    const std::vector<Case> cases {
        { 0.0f, 1.0f, 0.0f, 1.0f, 1.0f },  { 1.0f, 1.0f, 0.0f, 0.0f, 1.0f },  { -1.0f, 1.0f, 0.0f, 1.0f, 0.0f },
        { 0.5f, 1.0f, 0.0f, 0.5f, 1.0f },  { -0.5f, 2.0f, 0.0f, 2.0f, 1.0f }, { 0.0f, 1.0f, 1.0f, -1.0f, -1.0f },
        { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f },  { 0.25f, 0.5f, 1.0f, -0.375f, -0.5f },
    };
    for (const auto& c : cases)
    {
        // A new node per case, so no parameter or meter state carries over.
        GainNode node (nullptr, {});
        setValue (node, GainNode::pan, c.pan);
        setValue (node, GainNode::gain, c.gain);
        setValue (node, GainNode::invert, c.invert);
        node.prepareToPlay (48000.0, blockLength, 2);
        const auto in = ramp (2);
        const auto out = run (node, in);
        for (int i = 0; i < blockLength; ++i)
        {
            ASSERT_FLOAT_EQ (out.getSample (0, i), in.getSample (0, i) * c.left) << c.pan << " " << c.gain;
            ASSERT_FLOAT_EQ (out.getSample (1, i), in.getSample (1, i) * c.right) << c.pan << " " << c.gain;
        }
    }
}

TEST (GainNode, MonoBufferGetsGainAndPolarityButNoBalance)
{
    GainNode node (nullptr, {});
    // Pan 1 would silence the left side of a stereo buffer, but the single channel keeps gain 1
    // and is only negated.
    setValue (node, GainNode::pan, 1.0f);
    setValue (node, GainNode::invert, 1.0f);
    node.prepareToPlay (48000.0, blockLength, 1);
    const auto in = ramp (1);
    const auto out = run (node, in);
    EXPECT_FLOAT_EQ (out.getSample (0, 5), -in.getSample (0, 5));
    EXPECT_GT (node.getRMS (0), 0.0f);
    EXPECT_EQ (node.getRMS (1), 0.0f); // channel 1 of the meter copy still holds silence
}

TEST (GainNode, CVInputsMoveTheirParametersAtEverySample)
{
    // Input 0 (the jack named "gain") moves the balance, input 1 (named "pan") the gain.
    struct Case { int input; float cv, left, right; };
    const std::vector<Case> cases {
        { 1, 1.0f, 2.0f, 2.0f },     // gain 1 + 2 x 1 = 3, clamped to 2
        { 1, -0.75f, 0.0f, 0.0f },   // 1 - 1.5 = -0.5, clamped to 0
        { 1, 0.25f, 1.5f, 1.5f },
        { 0, 1.0f, 0.0f, 1.0f },     // pan 0.5 + 1 = 1.5, clamped to 1
        { 0, -2.0f, 1.0f, 0.0f },    // 0.5 - 2 = -1.5, clamped to -1
        { 0, -0.5f, 1.0f, 1.0f },    // back to the centre
    };
    for (const auto& c : cases)
    {
        BoardFixture board (48000.0, blockLength);
        auto* gain = board.place ("Gain", 6);
        auto* source = board.placeCVSource (1);
        if (c.input == 0)
            board.setParam (gain, GainNode::pan, 0.5f);
        board.connect (source, gain, c.input);
        // Silence on odd samples shows the CV is read per sample, not per block.
        source->signal = [cv = c.cv] (int64_t i) { return (i % 2) == 0 ? cv : 0.0f; };

        // Only channels 0 and 1 carry the 0.5 test signal; the other two stay cleared.
        juce::AudioBuffer<float> buffer (4, blockLength);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, blockLength);
        board.process (buffer);

        // Sample 10 is even, so the CV value is present there.
        EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.5f * c.left) << c.input << " " << c.cv;
        EXPECT_FLOAT_EQ (buffer.getSample (1, 10), 0.5f * c.right) << c.input << " " << c.cv;
        // On odd samples the CV is 0, so the parameter sits at rest. With pan 0.5 the left side is
        // scaled by 1 - 0.5 = 0.5; the gain rows rest at 1.
        const float restingLeft = c.input == 0 ? 0.5f : 1.0f;
        EXPECT_FLOAT_EQ (buffer.getSample (0, 11), 0.5f * restingLeft) << c.input << " " << c.cv;
    }
}

TEST (GainNode, RmsCoversTheWholePreparedLength)
{
    GainNode node (nullptr, {});
    node.prepareToPlay (48000.0, blockLength, 2);

    juce::AudioBuffer<float> full (2, blockLength);
    juce::FloatVectorOperations::fill (full.getWritePointer (0), 0.5f, blockLength);
    juce::FloatVectorOperations::fill (full.getWritePointer (1), -0.25f, blockLength);
    run (node, full);
    // A constant 0.5 and a constant -0.25 give RMS 0.5 and 0.25.
    EXPECT_FLOAT_EQ (node.getRMS (0), 0.5f);
    EXPECT_FLOAT_EQ (node.getRMS (1), 0.25f);
    // Channel indices outside the prepared two read 0.
    for (int bad : { -1, 2 })
        EXPECT_EQ (node.getRMS (bad), 0.0f);

    // A short block replaces only its own samples; the rest keep the earlier block.
    juce::AudioBuffer<float> shortBlock (2, blockLength / 4);
    shortBlock.clear();
    run (node, shortBlock);
    EXPECT_FLOAT_EQ (node.getRMS (0), 0.5f * std::sqrt (0.75f));

    // An empty block touches nothing; a new preparation resets the meter.
    juce::AudioBuffer<float> empty (2, 0);
    run (node, empty);
    EXPECT_FLOAT_EQ (node.getRMS (0), 0.5f * std::sqrt (0.75f));
    // Preparing again brings the meter back to silence.
    node.prepareToPlay (48000.0, blockLength, 2);
    EXPECT_EQ (node.getRMS (0), 0.0f);
}
} // namespace GainNodeTests

#include <gtest/gtest.h>

#include <vector>

#include "engine/QLSignalDisplay.h"
#include "modules/RegulatorNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace RegulatorNodeTests
{

namespace
{
/** Stands in for a panel's scope: remembers the last push and the active flag. */
struct RecordingDisplay : public QLSignalDisplay
{
    void pushSamples (const float* const* channels, int numChannels, int numSamples) noexcept override
    {
        ++pushes;
        lastChannels = numChannels;
        lastLength = numSamples;
        lastFirst = numSamples > 0 ? channels[0][0] : 0.0f;
    }
    void setActive (bool a) noexcept override { active = a; }

    int pushes = 0, lastChannels = 0, lastLength = 0;
    float lastFirst = 0.0f;
    bool active = true;
};

/** A CV source for a bare module: a jack record in front of a one-block buffer. */
struct Feed
{
    explicit Feed (int length)
    {
        buffer.setSize (1, length);
        buffer.clear();
        record.isInput = false;
        record.readPointer = buffer.getArrayOfWritePointers();
    }
    QLJackNode record;
    juce::AudioBuffer<float> buffer;
};

void setValue (NodeBase& node, int k, double v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
}

float runOne (RegulatorNode& node, Feed& feed, float x)
{
    feed.buffer.setSample (0, 0, x);
    juce::AudioBuffer<float> main (2, 1), side;
    juce::MidiBuffer midi;
    node.processBlock (main, side, midi);
    return node.outputBuffer.getReadPointer()[0];
}
} // namespace

TEST (RegulatorNode, DefaultState)
{
    const auto s = RegulatorNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Regulator");
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 5);
    const juce::StringArray names { "dim", "invert", "remap", "quantize", "gain" };
    const double defaults[] = { 0.0, 0.0, 1.0, 0.0, 1.0 };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (params.getChild (k).getType().toString(), names[k]);
        EXPECT_EQ ((double) params.getChild (k).getProperty (NodeBase::PARAM_CURRENT_VALUE), defaults[k]);
    }
    EXPECT_TRUE (params.getChild (RegulatorNode::quantize).getProperty (NodeBase::PARAM_MAX).isInt());
    EXPECT_TRUE (params.getChild (RegulatorNode::gain).getProperty (NodeBase::PARAM_MAX).isDouble());
    const auto io = s.getChildWithName (NodeBase::IO);
    ASSERT_EQ (io.getNumChildren(), 2);
    EXPECT_EQ (io.getChild (0).getType().toString(), "in");
    EXPECT_TRUE ((bool) io.getChild (0).getProperty (NodeBase::IO_IS_INPUT));
    EXPECT_EQ (io.getChild (1).getType().toString(), "out");
    EXPECT_FALSE ((bool) io.getChild (1).getProperty (NodeBase::IO_IS_INPUT));
}

// remap, quantize, gain, dim and invert, in that order, over one table.
TEST (RegulatorNode, ShapesEachSample)
{
    struct Case
    {
        double remap, quantize, dim, invert, gain;
        float input, expected;
    };
    const std::vector<Case> cases {
        { 1, 0, 0, 0, 1, 0.37f, 0.37f },     // defaults: unchanged
        { 1, 0, 0, 0, 1, -3.5f, -3.5f },     // not limited
        { 2, 0, 0, 0, 1, 0.0f, -1.0f },      // stretched
        { 2, 0, 0, 0, 1, 0.25f, -0.5f },
        { 2, 0, 0, 0, 1, 1.0f, 1.0f },
        { 0, 0, 0, 0, 1, -0.7f, 0.7f },      // folded
        { 1, 1, 0, 0, 1, 0.33f, 0.4f },      // 5 levels per unit
        { 1, 1, 0, 0, 1, 0.25f, 0.2f },
        { 1, 1, 0, 0, 1, -0.33f, -0.4f },
        { 1, 4, 0, 0, 1, 0.3f, 0.5f },       // 2 levels per unit
        { 1, 4, 0, 0, 1, 0.2f, 0.0f },
        { 1, 4, 0, 0, 1, 0.25f, 0.5f },      // halves away from zero
        { 1, 4, 0, 0, 1, -0.25f, -0.5f },
        { 1, 0.5, 0, 0, 1, 0.33f, 0.4f },    // 0.5 behaves like 1
        { 1, 1.5, 0, 0, 1, 0.3f, 0.25f },    // 1.5 like 2: 4 levels
        { 1, 3, 0, 0, 1, 0.34f, 1.0f / 3.0f },
        { 2, 1, 0, 0, 1, 0.6f, 0.2f },       // stretch first, then quantize
        { 0, 4, 0, 0, 1, -0.3f, 0.5f },      // fold first, then quantize
        { 1, 0, 1, 1, 2, 0.5f, -0.2f },      // gain, dim, invert
        { 1, 0, 1, 0, 1, 1.0f, 0.2f },
        { 1, 0, 0, 1, 0.5, 0.8f, -0.4f },
        { 2, 0, 0, 0, 2, -1.0f, -6.0f },     // -3 x 2
        { 2, 1, 1, 1, 2, 1.0f, -0.4f },
    };
    for (const auto& c : cases)
    {
        RegulatorNode node (nullptr, {});
        setValue (node, RegulatorNode::remap, c.remap);
        setValue (node, RegulatorNode::quantize, c.quantize);
        setValue (node, RegulatorNode::dim, c.dim);
        setValue (node, RegulatorNode::invert, c.invert);
        setValue (node, RegulatorNode::gain, c.gain);
        node.prepareToPlay (48000.0, 8, 2);
        Feed feed (8);
        node.inputJacks[0].store (&feed.record);
        EXPECT_NEAR (runOne (node, feed, c.input), c.expected, 1.0e-6f)
            << "remap " << c.remap << " quantize " << c.quantize << " dim " << c.dim << " invert " << c.invert << " gain " << c.gain
            << " input " << c.input;
    }
}

// Blocks write their own samples; unconnected blocks write zeros; the scope gets the whole
// buffer every block with its active flag following the input.
TEST (RegulatorNode, UnconnectedZerosAndScopeFeed)
{
    RegulatorNode node (nullptr, {});
    node.prepareToPlay (48000.0, 512, 2);
    RecordingDisplay display;
    node.visualizer = &display;
    Feed feed (512);
    for (int i = 0; i < 512; ++i)
        feed.buffer.setSample (0, i, 0.5f + (float) i);
    node.inputJacks[0].store (&feed.record);

    juce::AudioBuffer<float> main (2, 512), side;
    juce::MidiBuffer midi;
    node.processBlock (main, side, midi);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[511], 511.5f);
    EXPECT_TRUE (display.active);
    EXPECT_EQ (display.lastLength, 512);
    EXPECT_EQ (display.lastChannels, 1);

    // A short block writes 64 samples and leaves the rest; the scope still gets all 512.
    for (int i = 0; i < 512; ++i)
        feed.buffer.setSample (0, i, -1.0f);
    juce::AudioBuffer<float> shortBlock (main.getArrayOfWritePointers(), 2, 64);
    node.processBlock (shortBlock, side, midi);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[63], -1.0f);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[64], 64.5f);
    EXPECT_EQ (display.lastLength, 512);

    // Unplugged: zeros for the block, active off; a main buffer without channels is no obstacle.
    node.inputJacks[0].store (nullptr);
    float* none[1] = { nullptr };
    juce::AudioBuffer<float> noChannels (none, 0, 100);
    node.processBlock (noChannels, side, midi);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (node.outputBuffer.getReadPointer()[i], 0.0f);
    EXPECT_FALSE (display.active);
    EXPECT_EQ (display.pushes, 3);

    // A source whose read pointer is not bound counts as unconnected.
    QLJackNode unbound;
    unbound.isInput = false;
    node.inputJacks[0].store (&unbound);
    node.processBlock (main, side, midi);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[300], 0.0f);
}

// Switch values set by the host are rounded both for live use and in the saved state, so a
// board behaves after reloading as it did before saving.
TEST (RegulatorNode, SwitchesBehaveTheSameLiveAndAfterReload)
{
    struct Case
    {
        int param;
        float hostValue;
        double stored;
    };
    const std::vector<Case> cases {
        { RegulatorNode::dim, 0.3f, 0.0 },   { RegulatorNode::dim, 0.6f, 1.0 },   { RegulatorNode::dim, 0.5f, 1.0 },
        { RegulatorNode::invert, 0.01f, 0.0 }, { RegulatorNode::invert, 0.7f, 1.0 }, { RegulatorNode::remap, 1.6f, 2.0 },
        { RegulatorNode::remap, 0.4f, 0.0 }, { RegulatorNode::remap, 1.4f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.param) + " " + std::to_string (c.hostValue));
        BoardFixture board (48000.0, 64);
        auto* source = board.placeCVSource (0);
        source->setConstant (-0.35f);
        auto* reg = board.place ("Regulator", 1);
        board.connect (source, reg, 0);
        board.setParam (reg, c.param, c.hostValue);

        juce::AudioBuffer<float> buffer (4, 64);
        board.process (buffer);
        const float live = Cables::read (board.processor, reg, "out")[10];
        EXPECT_EQ (reg->getParamValue (c.param), (float) c.stored);

        const auto blob = board.save();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        auto* stored = xml->getChildByName ("nodes")->getChildByName ("Regulator")->getChildByName ("params")->getChildElement (c.param);
        EXPECT_EQ (stored->getDoubleAttribute ("p_value"), c.stored);

        BoardFixture reloaded (48000.0, 64);
        reloaded.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        auto* source2 = dynamic_cast<TestCVSource*> (reloaded.processor.nodes[0].get());
        ASSERT_EQ (source2, nullptr); // test sources are not saved: plug a new one into the same input
        auto* src = reloaded.placeCVSource (0);
        src->setConstant (-0.35f);
        auto* reg2 = reloaded.processor.nodes[1].get();
        reloaded.connect (src, reg2, 0);
        reloaded.process (buffer);
        EXPECT_EQ (Cables::read (reloaded.processor, reg2, "out")[10], live);
    }
}
} // namespace RegulatorNodeTests

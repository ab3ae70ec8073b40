/*
 * Checks that the dispatcher copies one input unchanged to four outputs, both on a board fixture
 * and as a bare node. When its input cable is pulled, the next block is zeroed once. When its
 * input names its own output, the buffer is left as it is. It has no parameters, so host parameter
 * numbering and saved state skip it. Modules are placed at slot indices and joined by jack name,
 * and each output buffer is read back after every process call.
 */
#include <gtest/gtest.h>

#include "modules/DispatcherNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace DispatcherNodeTests
{

namespace
{
// These are the output jack names in the order the default state lists them after "in". Index k
// also pairs each output with readers[k].
const juce::StringArray outputs { "out1", "out2", "out3", "out4" };
}

TEST (DispatcherNode, FourIdenticalOutputs)
{
    BoardFixture board (48000.0, 64);
    auto* source = board.placeCVSource (0);
    // The signal depends on the absolute sample index, so block b, sample i must equal sin (0.003
    // x (64b + i)). For example, b = 2 and i = 5 gives sin (0.003 x 133).
    source->signal = [] (int64_t i) { return std::sin (0.003f * (float) i); };
    auto* dispatcher = board.place ("Dispatcher", 1);
    board.connect (source, dispatcher, 0);
    // Four readers, two before the dispatcher and two after it.
    NodeBase* readers[] = { board.place ("Regulator", 2), board.place ("Regulator", 4), board.place ("Regulator", 10), board.place ("Regulator", 12) };
    for (int k = 0; k < 4; ++k)
        Cables::connect (board.processor, dispatcher, outputs[k], readers[k], "in");

    juce::AudioBuffer<float> buffer (4, 64);
    for (int b = 0; b < 5; ++b)
    {
        board.process (buffer);
        for (int k = 0; k < 4; ++k)
        {
            const auto* out = Cables::read (board.processor, dispatcher, outputs[k]);
            const auto* reader = Cables::read (board.processor, readers[k], "out");
            for (int i = 0; i < 64; ++i)
            {
                // Exact equality holds because the dispatcher copies samples without any
                // arithmetic.
                ASSERT_EQ (out[i], std::sin (0.003f * (float) (64 * b + i))) << k;
                // Each reader's output must match the dispatcher's in the same block, whichever
                // slot the reader sits in.
                ASSERT_EQ (reader[i], out[i]) << k;
            }
        }
    }
}

TEST (DispatcherNode, PullingTheCableZeroesTheNextBlockOnce)
{
    BoardFixture board (48000.0, 64);
    auto* source = board.placeCVSource (0);
    source->setConstant (0.75f);
    auto* dispatcher = dynamic_cast<DispatcherNode*> (board.place ("Dispatcher", 1));
    board.connect (source, dispatcher, 0);

    juce::AudioBuffer<float> buffer (4, 64);
    board.process (buffer);
    EXPECT_EQ (Cables::read (board.processor, dispatcher, "out3")[63], 0.75f);
    // After a copy, the dispatcher's buffer no longer reports itself as clear.
    EXPECT_FALSE (dispatcher->outputBuffer.isClear());

    // A shorter block keeps the older tail samples.
    source->setConstant (0.25f);
    // This is a 16-sample view over the same channel memory, so the dispatcher writes only indices
    // 0 to 15.
    juce::AudioBuffer<float> shortBlock (buffer.getArrayOfWritePointers(), 4, 16);
    board.process (shortBlock);
    // Index 15 holds the new 0.25, while index 16 still holds 0.75 from the first 64-sample block.
    EXPECT_EQ (dispatcher->outputBuffer.getReadPointer()[15], 0.25f);
    EXPECT_EQ (dispatcher->outputBuffer.getReadPointer()[16], 0.75f);

    // After the unplug, all 64 samples of every output must read zero and the clear flag must be
    // set.
    Cables::unplug (board.processor, dispatcher, "in");
    board.process (buffer);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (Cables::read (board.processor, dispatcher, "out1")[i], 0.0f);
    EXPECT_TRUE (dispatcher->outputBuffer.isClear());

    // Plugged in again: the next block copies again.
    board.connect (source, dispatcher, 0);
    // The source still holds the 0.25 set before the short block, so sample 0 shows that the copy
    // has resumed.
    board.process (buffer);
    EXPECT_EQ (Cables::read (board.processor, dispatcher, "out4")[0], 0.25f);
}

// The cable layer plugs no cable between two jacks of one module, but a saved state can name
// one: a dispatcher fed by its own output leaves its buffer as it is.
TEST (DispatcherNode, FedByItsOwnOutputKeepsItsBuffer)
{
    // This is a bare node with no processor and no board, prepared for 64-sample blocks.
    DispatcherNode node (nullptr, {});
    node.prepareToPlay (48000.0, 64, 2);
    QLJackNode own;
    own.name = "out2";
    own.isInput = false;
    // The jack gets its read pointer from the node under the name out2.
    node.assignReadPointerToJack (&own);
    node.outputBuffer.markNotClear();
    juce::FloatVectorOperations::fill (node.outputBuffer.getWritePointer(), 0.5f, 64);
    // Input jack 0 is pointed at the node's own output jack.
    node.inputJacks[0].store (&own);

    juce::AudioBuffer<float> main (2, 64), side;
    juce::MidiBuffer midi;
    // After three blocks, both ends of the buffer must still hold 0.5, so no pass cleared or
    // rewrote it.
    for (int b = 0; b < 3; ++b)
        node.processBlock (main, side, midi);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[0], 0.5f);
    EXPECT_EQ (node.outputBuffer.getReadPointer()[63], 0.5f);
}

// No "params" child, no host parameter: the next module takes the host parameters from where
// the dispatcher's predecessor left off. Cables survive saving and loading.
TEST (DispatcherNode, HasNoParametersAndSavesOnlyItsJacks)
{
    const auto s = DispatcherNode::getDefaultState();
    EXPECT_FALSE (s.getChildWithName (NodeBase::PARAMS).isValid());
    // The io tree is the state's only child.
    EXPECT_EQ (s.getNumChildren(), 1);
    const auto io = s.getChildWithName (NodeBase::IO);
    // The five jacks are "in" followed by the four outputs.
    ASSERT_EQ (io.getNumChildren(), 5);
    EXPECT_EQ (io.getChild (0).getType().toString(), "in");
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (io.getChild (k + 1).getType().toString(), outputs[k]);

    BoardFixture board (48000.0, 64);
    auto* lfo = board.place ("LFO", 0);
    auto* dispatcher = board.place ("Dispatcher", 2);
    auto* reg = board.place ("Regulator", 3);
    Cables::connect (board.processor, lfo, "normalRate", dispatcher, "in");
    Cables::connect (board.processor, dispatcher, "out2", reg, "in");
    EXPECT_EQ (dispatcher->getNumOfParamsNeeded(), 0);
    EXPECT_EQ (reg->firstParamIndex.load(), 3); // right after the LFO's three
    // Host index 3 is the regulator's first parameter, so the dispatcher in slot 2 adds no
    // entries.
    EXPECT_EQ (board.processor.getSlotParameter (3)->getName (100), "slot4 - dim");

    const auto blob = board.save();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    // In the saved XML, the dispatcher node carries an io child and no params child.
    auto* saved = xml->getChildByName ("nodes")->getChildByName ("Dispatcher");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildByName ("params"), nullptr);
    EXPECT_NE (saved->getChildByName ("io"), nullptr);

    BoardFixture reloaded (48000.0, 64);
    reloaded.processor.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::AudioBuffer<float> buffer (4, 64);
    reloaded.process (buffer);
    auto* lfo2 = reloaded.processor.nodes[0].get();
    auto* reg2 = reloaded.processor.nodes[3].get();
    EXPECT_EQ (reloaded.processor.nodes[2]->typeName, "Dispatcher");
    // A nonzero LFO sample keeps the comparison below from passing trivially on all-zero buffers.
    EXPECT_NE (Cables::read (reloaded.processor, lfo2, "normalRate")[40], 0.0f);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (Cables::read (reloaded.processor, reg2, "out")[i], Cables::read (reloaded.processor, lfo2, "normalRate")[i]);
}
} // namespace DispatcherNodeTests

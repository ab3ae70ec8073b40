/*
 * Checks that processing with every module type on the board allocates nothing on the heap.
 * AllocationCounter scopes wrap each block and the parameter changes made on another thread. A
 * second test checks that the counter sees malloc, new and HeapBlock allocations, so that a zero
 * count means something. Both tests skip when counting is unavailable.
 */
#include <gtest/gtest.h>

#include <thread>

#include "modules/AdsrNode.h"
#include "modules/CVWriterNode.h"
#include "modules/GainNode.h"
#include "modules/LFONode.h"
#include "support/AllocationCounter.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace RealtimeSafetyTests
{

namespace
{
// Returns the first node of the given type on the board, or null if there is none.
NodeBase* findNode (BoardFixture& board, const juce::String& type)
{
    for (auto& node : board.processor.nodes)
        if (node->typeName == type)
            return node.get();
    return nullptr;
}
} // namespace

// Every module type that can be placed runs through a few blocks of the real processor while
// the heap is watched: processing must never allocate.
TEST (RealtimeSafety, ProcessingNeverAllocates)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    BoardFixture board (48000.0, 256);
    // One CV source at slot 0 feeds every jack of every module placed after it.
    auto* source = board.placeCVSource (0);
    // A slow sine of the sample index, so the modules see changing control input.
    source->signal = [] (int64_t i) { return std::sin (0.01f * (float) i); };

    int slot = 1;
    for (const auto& type : Quillet::orderedUnitNames)
    {
        auto* node = board.place (type, slot);
        if (node == nullptr)
            continue;
        // Connects the source to each of the module's jack records, by index.
        for (int n = 0; n < node->state.getChildWithName (NodeBase::IO).getNumChildren(); ++n)
            board.connect (source, node, n);
        slot += Quillet::getUnitWidth (type);
    }

    // Control modules cabled into each other and into an effect's CV input.
    auto* lfo = findNode (board, "LFO");
    auto* dispatcher = findNode (board, "Dispatcher");
    auto* regulator = findNode (board, "Regulator");
    auto* saturator = findNode (board, "Fendra");
    // Rewired only when all four types exist, so the loop still runs if one is missing.
    if (lfo != nullptr && dispatcher != nullptr && regulator != nullptr && saturator != nullptr)
    {
        // Unplugged first, so each input holds only its new cable.
        Cables::unplug (board.processor, dispatcher, "in");
        Cables::unplug (board.processor, regulator, "in");
        Cables::unplug (board.processor, saturator, "drive");
        Cables::connect (board.processor, lfo, "normalRate", dispatcher, "in");
        Cables::connect (board.processor, dispatcher, "out1", regulator, "in");
        Cables::connect (board.processor, regulator, "out", saturator, "drive");
    }

    juce::AudioBuffer<float> buffer (4, 1000); // longer than prepared: processed in chunks
    juce::Random rng (3);
    auto* adsr = dynamic_cast<AdsrNode*> (findNode (board, "Adsr"));
    auto* writer = dynamic_cast<CVWriterNode*> (findNode (board, "CVWriter"));
    if (writer != nullptr)
        writer->setWriting (true);
    for (int block = 0; block < 8; ++block)
    {
        // Switching the LFO to its random waveform half way through covers that processing path as
        // well.
        if (block == 4 && lfo != nullptr)
            board.setParam (lfo, LFONode::waveform, (float) LFONode::random);

        // Automation as VST3 and LV2 hosts deliver it, on the audio thread itself: the envelope's
        // new tables are built elsewhere and, once built, taken up by a block start.
        if (block == 2 && adsr != nullptr)
        {
            size_t allocations = 0;
            NodeBase* others[] = { findNode (board, "EnvFollower"), findNode (board, "Regulator"), lfo };
            // Automation on another thread: the parameter changes themselves must allocate
            // nothing.
            std::thread host ([&] {
                AllocationCounter::Scope scope;
                for (const int k : { (int) AdsrNode::attack, (int) AdsrNode::curve })
                    adsr->getParameter (k)->setValueNotifyingHost (0.3f);
                for (auto* node : others)
                    if (node != nullptr)
                        node->getParameter (1)->setValueNotifyingHost (0.7f);
                allocations = scope.count();
            });
            host.join();
            EXPECT_EQ (allocations, 0u) << "parameter changes";
        }
        // Waits up to about 2 seconds for the envelope's rebuilt table to be pending. Block 3 then
        // takes it up under the counter.
        if (block == 3 && adsr != nullptr)
            for (int wait = 0; wait < 2000 && ! adsr->getAttackDecayTable().hasPending(); ++wait)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);

        // Counts only the allocations made while this block is processed.
        AllocationCounter::Scope scope;
        board.process (buffer);
        EXPECT_EQ (scope.count(), 0u) << "block " << block;
    }
}

TEST (RealtimeSafety, AllocationCounterSeesEveryKindOfAllocation)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    juce::AudioBuffer<float> buffer (2, 64);
    {
        AllocationCounter::Scope scope;
        buffer.setSize (2, 4096); // the framework's buffers allocate with malloc
        EXPECT_GT (scope.count(), 0u);
    }
    {
        AllocationCounter::Scope scope;
        auto owned = std::make_unique<std::vector<int>> (100);
        EXPECT_GT (scope.count(), 0u);
        EXPECT_EQ (owned->size(), 100u);
    }
    {
        AllocationCounter::Scope scope;
        juce::HeapBlock<float> block;
        // calloc then realloc: at least two allocations are counted.
        block.calloc (512);
        block.realloc (1024);
        EXPECT_GE (scope.count(), 2u);
    }
}
} // namespace RealtimeSafetyTests

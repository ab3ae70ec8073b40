#include <gtest/gtest.h>

#include "modules/GainNode.h"
#include "support/AllocationCounter.h"
#include "support/BoardFixture.h"

// Every module type that can be placed runs through a few blocks of the real processor while
// the heap is watched: processing must never allocate.
TEST (RealtimeSafety, ProcessingNeverAllocates)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    BoardFixture board (48000.0, 256);
    auto* source = board.placeCVSource (0);
    source->signal = [] (int64_t i) { return std::sin (0.01f * (float) i); };

    int slot = 1;
    for (const auto& type : Quillet::orderedUnitNames)
    {
        auto* node = board.place (type, slot);
        if (node == nullptr)
            continue;
        for (int n = 0; n < node->state.getChildWithName (NodeBase::IO).getNumChildren(); ++n)
            board.connect (source, node, n);
        slot += Quillet::getUnitWidth (type);
    }

    juce::AudioBuffer<float> buffer (4, 1000); // longer than prepared: processed in chunks
    juce::Random rng (3);
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);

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
        block.calloc (512);
        block.realloc (1024);
        EXPECT_GE (scope.count(), 2u);
    }
}

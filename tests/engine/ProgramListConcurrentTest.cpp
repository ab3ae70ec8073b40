/*
 * Runs a thread that keeps selecting programs while the main thread lists them. Each listing must
 * see the same two factory and two user patches, and the last valid selection must stand. The
 * patches are real files in PresetFolders' folders, and each listing scans them again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/BoardFixture.h"
#include "support/PresetFolders.h"

namespace ProgramListConcurrentTests
{

TEST (ProgramsConcurrent, ListingWhileAHostThreadSelects)
{
    // The board menu and the host list the programs (each listing scans the folders again)
    // while an LV2 host thread selects programs. Run under ThreadSanitizer in CI.
    PresetFolders folders;
    // Each patch is a board with one module at its own slot, so the loaded patch can be told by
    // which slot is filled.
    const auto writeBoard = [] (const juce::File& file, const juce::String& type, int slot)
    {
        BoardFixture board;
        board.place (type, slot);
        const auto blob = board.save();
        ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
    };
    writeBoard (PresetFolders::factory().getChildFile ("init.qlpat"), "Gain", 1);
    writeBoard (PresetFolders::factory().getChildFile ("second.qlpat"), "LFO", 2);
    writeBoard (PresetFolders::user().getChildFile ("mine.qlpat"), "Gain", 3);
    writeBoard (PresetFolders::user().getChildFile ("other.qlpat"), "Regulator", 4);

    BoardFixture board (48000.0, 64);
    auto& p = board.processor;
    // Only the two factory files count as programs; user patches are listed separately.
    ASSERT_EQ (p.getNumPrograms(), 2);

    // Factory indices are 0 and 1 and user indices start at 1000. 5 and 1002 name nothing and are
    // ignored.
    const int programs[] { 0, 1000, 1, 1001, 5, 1002 };
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        // 60 rounds over six entries: round 59 picks 1002 and round 58 picks 5, both ignored. So
        // round 57's 1001 is the last selection that takes.
        for (int round = 0; round < 60; ++round)
            p.setCurrentProgram (programs[round % (int) std::size (programs)]);
        done = true;
    });

    int listings = 0;
    // Keeps listing until the host thread is done, and lists at least once even if that thread
    // finishes first.
    while (! done.load() || listings == 0)
    {
        EXPECT_EQ (p.getNumPrograms(), 2);
        EXPECT_EQ (p.getProgramName (1), "second");
        const auto list = p.getProgramList();
        EXPECT_EQ (list.factory.size(), 2u);
        EXPECT_EQ (list.user.size(), 2u);
        for (const auto& entry : list.user)
            EXPECT_TRUE (entry.name == "mine" || entry.name == "other") << entry.name;
        ++listings;
    }
    host.join();

    // The last selection that named a program (1001) stands.
    const auto selected = p.getCurrentProgram();
    EXPECT_EQ (selected, 1001);
    // The order of user entries is not pinned here, so the expected slot follows whichever name
    // program 1001 carries.
    const auto expectedSlot = p.getProgramName (selected) == "mine" ? 3 : 4;
    EXPECT_NE (p.getNodeAtSlot (expectedSlot), nullptr);
}
} // namespace ProgramListConcurrentTests

#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "panels/ScopeDisplay.h"

#include <thread>

namespace PanelsConcurrentTests
{

using namespace PanelTestKit;

namespace
{
/** Stops and joins a thread however the test ends. */
struct Joined
{
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joined()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

// With the editor open and audio running, a host thread loads states again and again while a
// cable modulates a knob, the meters tick and the board rebuilds: panels are only ever built
// from whole slot arrays, nothing reads a module that a load replaced, and at the end every
// panel is attached to the module in its slot.
TEST (PanelsConcurrent, StateLoadsWhileCablesModulateAndMetersTick)
{
    EditorFixture ef (256);
    auto& processor = ef.processor();
    auto* lfo = ef.fixture.place ("LFO", 0); // the CV source
    auto* fendra = ef.fixture.place ("Fendra", 2);
    ef.fixture.place ("Gain", 5);
    ef.fixture.place ("Vantor", 7);
    ef.fixture.place ("Quindle", 10);
    ASSERT_TRUE (processor.connectJacks (Cables::jackId (fendra, "drive"), Cables::jackId (lfo, "normalRate")));
    const auto withCable = ef.fixture.save();
    processor.disconnectJack (Cables::jackId (fendra, "drive"));
    const auto without = ef.fixture.save();
    ASSERT_TRUE (processor.loadState (withCable.getData(), (int) withCable.getSize()));
    ef.board().refresh();

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        while (! stop)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, 0.3f * std::sin ((float) i * 0.05f));
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
            ef.fixture.process (buffer);
            std::this_thread::yield();
        }
    });
    const Joined audioEnds { stop, audio };
    std::atomic<int> loads { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < 30; ++i)
        {
            const auto& blob = (i % 3 == 2) ? without : withCable;
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            ++loads;
            juce::Thread::sleep (7);
        }
    });
    std::atomic<bool> unused { false };
    const Joined hostEnds { unused, host };

    // The message thread: rebuilds when asked, timers (modulation, meters, knobs) as they come.
    while (loads.load() < 30)
    {
        EditorFixture::pump (3);
        for (auto& panel : ef.board().panels)
        {
            panel->timerCallback (QLPanel::modulationTimer);
            panel->timerCallback (QLPanel::animationTimer);
        }
    }
    host.join();
    ASSERT_TRUE (processor.loadState (withCable.getData(), (int) withCable.getSize()));
    ASSERT_TRUE (ef.waitFor ([&] { return ! ef.board().isTimerRunning(); }));

    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        EXPECT_EQ (ef.board().panels.size(), 5u);
        for (auto& panel : ef.board().panels)
        {
            EXPECT_FALSE (panel->isDetached());
            EXPECT_EQ (panel->getNode(), processor.nodes[(size_t) panel->getSlot()].get());
        }
        auto* drivePanel = panelAt (ef, 2);
        ASSERT_NE (drivePanel, nullptr);
        EXPECT_TRUE (drivePanel->isTimerRunning (QLPanel::modulationTimer));
    }

    // The window closes while the audio keeps running.
    ef.editor.reset();
    juce::Thread::sleep (20);
}

// With the audio running and every scope fed, scope modules are removed from their panels, the
// board is loaded over and rebuilt (also without a graph change), and at last the window closes:
// each display link ends before its module or its panel goes, so no block is ever pushed into a
// ring that has gone (AddressSanitizer sees it) and no module keeps pointing at a display.
TEST (PanelsConcurrent, ScopeLinksEndBeforeTheirModulesOrPanelsGo)
{
    EditorFixture ef (64);
    auto& processor = ef.processor();
    auto* lfo = ef.fixture.place ("LFO", 0);
    const int slots[] = { 2, 4, 6 };
    ef.fixture.place ("EnvFollower", slots[0]);
    auto* adsr = ef.fixture.place ("Adsr", slots[1]);
    auto* regulator = ef.fixture.place ("Regulator", slots[2]);
    ASSERT_TRUE (Cables::connect (processor, lfo, "normalRate", adsr, "in"));
    ASSERT_TRUE (Cables::connect (processor, lfo, "doubleRate", regulator, "in"));
    const auto full = ef.fixture.save();
    ef.board().refresh();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        while (! stop)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, 0.5f * std::sin ((float) i * 0.1f));
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
            ef.fixture.process (buffer);
            ++blocks;
            std::this_thread::yield();
        }
    });
    const Joined audioEnds { stop, audio };

    // Waits for some blocks to pass, the panels' animation ticks running meanwhile when there
    // still is a board.
    const auto runFor = [&] (int blockCount, bool tickPanels = true)
    {
        const int until = blocks.load() + blockCount;
        while (blocks.load() < until)
        {
            if (tickPanels)
                for (auto& panel : ef.board().panels)
                    panel->timerCallback (QLPanel::animationTimer);
            std::this_thread::yield();
        }
    };

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        // Removed from its panel, as the Delete key does.
        auto* panel = panelAt (ef, slots[round % 3]);
        ASSERT_NE (panel, nullptr);
        panel->removeModule();
        runFor (3);
        ef.board().refresh();

        // A rebuild with no graph change in between deletes panels whose modules live on.
        runFor (3);
        ef.board().refresh();
        for (const int slot : slots)
            if (auto* scoped = panelAt (ef, slot))
            {
                const StateLock::ScopedLockType sl (processor.getStateLock());
                EXPECT_EQ (scoped->getNode()->visualizer.load(), &scoped->scopeDisplay()->ring);
            }

        // The whole board loaded over its panels.
        runFor (3);
        ASSERT_TRUE (processor.loadState (full.getData(), (int) full.getSize()));
        runFor (3);
        ef.board().refresh();
    }
    for (const int slot : slots)
        EXPECT_NE (panelAt (ef, slot), nullptr) << slot;

    // The window closes while the audio keeps running.
    runFor (3);
    ef.editor.reset();
    runFor (3, false);
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        for (auto& node : processor.nodes)
            EXPECT_EQ (node->visualizer.load(), nullptr) << node->typeName;
    }
}
} // namespace PanelsConcurrentTests

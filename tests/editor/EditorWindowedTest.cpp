#include <gtest/gtest.h>

#include "support/EditorFixture.h"
#include "support/WindowedTestKit.h"

#include <atomic>
#include <thread>

namespace EditorWindowedTests
{

/* These tests need a real window (the framework's drag and drop follows the pointer of a real
   peer): they run under Xvfb with a window manager, from their own step of the test script, and
   are skipped elsewhere. */

namespace
{
using namespace WindowedTestKit;

void pointer (juce::Component& topLevel, juce::Point<int> p, juce::ModifierKeys mods)
{
    pointerEvent (topLevel, p, mods);
}

/** Runs 64-sample blocks through the processor on a thread of its own while it lives. */
struct AudioThread
{
    explicit AudioThread (BoardFixture& fixture)
        : thread ([this, &fixture]
                  {
                      juce::AudioBuffer<float> buffer (2, 64);
                      while (! stop.load())
                      {
                          buffer.clear();
                          fixture.process (buffer);
                          ++blocks;
                      }
                  })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

const juce::ModifierKeys leftDown { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys noButton {};

struct CountingContainer : juce::Component, juce::DragAndDropContainer
{
    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails& d) override
    {
        ++started;
        description = d.description.toString();
    }
    int started = 0;
    juce::String description;
};
} // namespace

TEST (EditorWindowed, ShowsTakesADropAndClosesWhileAudioRuns)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    EditorFixture ef (64);
    AudioThread audio (ef.fixture);

    auto& editor = *ef.editor;
    ASSERT_TRUE (EditorFixture::putOnDesktop (editor)) << "the window was never mapped";
    EXPECT_TRUE (editor.isShowing());
    EXPECT_EQ (editor.uiScale, 0.75f); // the virtual screen is 1920 wide

    // A real drag of the Tarrow tile from the browser onto column 2 of row 0.
    auto& tile = *editor.unitListWrapper.container.list.tiles[0];
    ASSERT_EQ (tile.getName(), "Tarrow");
    const auto start = editor.getLocalPoint (&tile, tile.getLocalBounds().getCentre());
    const auto target = editor.getLocalPoint (&editor.board, ef.cellPixel (2, 0));
    pointer (editor, start, noButton);
    pointer (editor, start, leftDown);
    for (int step = 1; step <= 10; ++step)
        pointer (editor, start + (target - start) * step / 10, leftDown);
    EXPECT_EQ (editor.board.hoverSlot, juce::Point<int> (2, 0));
    pointer (editor, target, noButton);

    EXPECT_TRUE (EditorFixture::waitFor ([&] { return ef.typeAt (2) == "Tarrow"; }));
    EXPECT_EQ (editor.board.hoverSlot, juce::Point<int> (-1, -1));
    const int before = editor.board.getRebuildCount();
    EXPECT_TRUE (ef.waitForRebuild (before - 1));

    // A right-button release on the board itself opens the board menu and returns at once.
    const juce::ModifierKeys rightDown { juce::ModifierKeys::rightButtonModifier };
    const auto empty = editor.getLocalPoint (&editor.board, ef.cellPixel (15, 1));
    pointer (editor, empty, noButton);
    pointer (editor, empty, rightDown);
    pointer (editor, empty, noButton);
    EXPECT_TRUE (EditorFixture::waitFor ([] { return juce::PopupMenu::dismissAllActiveMenus(); }));

    // The window closes while blocks are still being processed, and the audio runs on after it.
    ef.editor.reset();
    EXPECT_EQ (ef.processor().listener.load(), nullptr);
    const int blocksBeforeClosing = audio.blocks.load();
    EXPECT_TRUE (waitFor ([&] { return audio.blocks.load() > blocksBeforeClosing + 10; })) << "the audio stopped with the window";
}

TEST (EditorWindowed, OneDragPerTilePress)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    UnitList list;
    CountingContainer window;
    window.setSize (400, 600);
    window.addAndMakeVisible (list);
    list.setBounds (0, 0, 129, list.heightForWidth (129));
    ASSERT_TRUE (EditorFixture::putOnDesktop (window)) << "the window was never mapped";

    auto& tile = *list.tiles[2];
    const auto centre = window.getLocalPoint (&tile, tile.getLocalBounds().getCentre());
    for (int press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE (press);
        pointer (window, centre, noButton);
        pointer (window, centre, leftDown);
        for (int step = 1; step <= 5; ++step)
            pointer (window, centre + juce::Point<int> (8 * step, 4 * step), leftDown);
        EXPECT_TRUE (window.isDragAndDropActive());
        EXPECT_EQ (window.started, press);
        EXPECT_EQ (window.description, "Morvex");
        pointer (window, centre + juce::Point<int> (40, 20), noButton);
        EXPECT_TRUE (EditorFixture::waitFor ([&] { return ! window.isDragAndDropActive(); }));
    }
    window.removeFromDesktop();
}
} // namespace EditorWindowedTests

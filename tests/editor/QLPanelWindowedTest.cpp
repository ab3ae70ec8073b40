#include <gtest/gtest.h>

#include "support/PatchBoard.h"
#include "support/WindowedTestKit.h"

namespace QLPanelWindowedTests
{

/* These tests need a real window (a peer with the pointer's state, keyboard focus): they run under
   Xvfb with a window manager, from their own step of the test script, and are skipped elsewhere. */

namespace
{
using namespace WindowedTestKit;

struct WindowedBoard : PatchBoard
{
    bool show() { return WindowedTestKit::show (*board); }

    /** A pointer event of the window at a board point, handled at once. */
    void pointer (juce::Point<int> boardPoint, juce::ModifierKeys mods) { pointerEvent (*board, boardPoint, mods); }

    ~WindowedBoard()
    {
        if (board != nullptr && board->isOnDesktop())
            board->removeFromDesktop();
    }
};

const juce::ModifierKeys leftDown { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys noButton {};
} // namespace

TEST (QLPanelWindowed, LongPressPicksUpAndMoves)
{
    enum class Press { held, releasedEarly, leftThePanel };
    for (auto press : { Press::held, Press::releasedEarly, Press::leftThePanel })
    {
        SCOPED_TRACE ((int) press);
        WindowedBoard wb;
        auto* node = wb.place (3);
        wb.open();
        if (! hasDisplay())
            GTEST_SKIP() << "no display";
        ASSERT_TRUE (wb.show()) << "the window was never mapped";

        auto& panel = wb.panel (3);
        const auto inside = wb.board->getLocalPoint (&panel, juce::Point<int> (34, 20));
        wb.pointer (inside, noButton);
        wb.pointer (inside, leftDown);
        if (press == Press::releasedEarly)
            wb.pointer (inside, noButton);
        if (press == Press::leftThePanel)
            wb.pointer (inside + juce::Point<int> (200, 0), leftDown);
        // A held press picks the panel up when its delay has passed; the others never do, and
        // their verdict is in once that delay is over (the timer stopped or fired).
        if (press == Press::held)
            EXPECT_TRUE (waitFor ([&panel] { return panel.pickedUp; })) << "the held press never picked the panel up";
        else
            EXPECT_TRUE (waitFor ([&panel] { return ! panel.isTimerRunning (QLPanel::pickUpTimer); }));

        EXPECT_EQ (panel.pickedUp, press == Press::held);
        EXPECT_EQ (panel.getAlpha(), press == Press::held ? 0.8f : 1.0f);
        if (press != Press::held)
        {
            wb.pointer (inside, noButton);
            continue;
        }

        // Held: the drags after the pick-up move it, and the release commits the slot.
        const auto target = TestBoard::cellOrigin (8, 0) + juce::Point<int> (20, 20);
        wb.pointer (target, leftDown);
        EXPECT_EQ (panel.column, 8);
        wb.pointer (target, noButton);
        EXPECT_EQ (wb.processor().nodes[8].get(), node);
        EXPECT_FALSE (panel.pickedUp);
        EXPECT_EQ (panel.getAlpha(), 1.0f);
    }
}

TEST (QLPanelWindowed, SelectedPanelTakesFocusAndDeletesItsModule)
{
    WindowedBoard wb;
    wb.place (3);
    auto* b = wb.place (7);
    wb.open();
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE (WindowedTestKit::show (*wb.board, true)) << "the window was never mapped and focused";

    auto& panel = wb.panel (3);
    const auto inside = wb.board->getLocalPoint (&panel, juce::Point<int> (34, 20));
    wb.pointer (inside, leftDown);
    wb.pointer (inside, noButton);
    ASSERT_TRUE (panel.isSelected());
    ASSERT_TRUE (waitFor ([&panel] { return panel.hasKeyboardFocus (false); })) << "the selected panel never took the keyboard";

    // Another key passes by; Delete removes the module.
    EXPECT_FALSE (wb.board->getPeer()->handleKeyPress (juce::KeyPress ('x')));
    EXPECT_FALSE (wb.processor().nodes[3]->isDummy.load());
    EXPECT_TRUE (wb.board->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (wb.processor().nodes[3]->isDummy.load());
    EXPECT_EQ (wb.processor().nodes[7].get(), b);
}

TEST (QLPanelWindowed, SocketLightsUnderThePointer)
{
    WindowedBoard wb;
    wb.place (3);
    wb.open();
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE (wb.show()) << "the window was never mapped";

    auto& socket = wb.panel (3).output;
    const auto probe = [&] { return WidgetTest::snapshot (socket); };
    // Hover reads the system pointer's live position: the pointer itself goes there, and each
    // verdict waits until the framework has handled its motion.
    ASSERT_TRUE (movePointer (*wb.board, { 5, 5 })) << "the pointer's motion was never handled";
    ASSERT_FALSE (socket.isMouseOver());
    const auto dark = probe();
    ASSERT_TRUE (movePointer (*wb.board, wb.centreOnBoard (socket))) << "the pointer's motion was never handled";
    EXPECT_TRUE (socket.isMouseOver());
    EXPECT_FALSE (WidgetTest::sameImage (probe(), dark));
}
} // namespace QLPanelWindowedTests

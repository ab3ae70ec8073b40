#include <gtest/gtest.h>

#include "support/PatchBoard.h"

namespace QLPanelWindowedTests
{

/* These tests need a real window (a peer with the pointer's state, keyboard focus): they run under
   Xvfb with a window manager, from their own step of the test script, and are skipped elsewhere. */

namespace
{
struct WindowedBoard : PatchBoard
{
    bool show()
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return false;
        // The system pointer waits off the window, so that none of its own events reach it.
        juce::Desktop::setMousePosition ({ 1915, 1075 });
        board->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        board->setTopLeftPosition (0, 0);
        board->setVisible (true);
        pump (200);
        return board->getPeer() != nullptr;
    }

    /** A pointer event at a board point. With `hover` set the system pointer goes there first
        (hover reads its live position) and its motion event is handled before; presses stay
        synthetic, since the system pointer's own events carry no button and would end them. */
    void pointer (juce::Point<int> boardPoint, juce::ModifierKeys mods, bool hover = false)
    {
        if (hover && ! mods.isAnyMouseButtonDown())
        {
            juce::Desktop::setMousePosition (board->localPointToGlobal (boardPoint));
            pump (30);
        }
        board->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, boardPoint.toFloat(), mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        pump (1);
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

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
        if (! wb.show())
            GTEST_SKIP() << "no display";

        auto& panel = wb.panel (3);
        const auto inside = wb.board->getLocalPoint (&panel, juce::Point<int> (34, 20));
        wb.pointer (inside, noButton);
        wb.pointer (inside, leftDown);
        if (press == Press::releasedEarly)
            wb.pointer (inside, noButton);
        if (press == Press::leftThePanel)
            wb.pointer (inside + juce::Point<int> (200, 0), leftDown);
        WindowedBoard::pump (250);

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
    if (! wb.show())
        GTEST_SKIP() << "no display";

    auto& panel = wb.panel (3);
    const auto inside = wb.board->getLocalPoint (&panel, juce::Point<int> (34, 20));
    wb.pointer (inside, leftDown);
    wb.pointer (inside, noButton);
    WindowedBoard::pump (50);
    ASSERT_TRUE (panel.isSelected());
    EXPECT_TRUE (panel.hasKeyboardFocus (false));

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
    if (! wb.show())
        GTEST_SKIP() << "no display";

    auto& socket = wb.panel (3).output;
    const auto probe = [&] { return WidgetTest::snapshot (socket); };
    wb.pointer ({ 5, 5 }, noButton, true);
    const auto dark = probe();
    wb.pointer (wb.centreOnBoard (socket), noButton, true);
    EXPECT_TRUE (socket.isMouseOver());
    EXPECT_FALSE (WidgetTest::sameImage (probe(), dark));
}
} // namespace QLPanelWindowedTests

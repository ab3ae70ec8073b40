#include <gtest/gtest.h>

#include "PanelTestKit.h"

namespace PanelRebuildTests
{

using namespace PanelTestKit;

// Slot to (column, row), in slot order, one panel per placed module of the table.
TEST (PanelRebuild, SlotsBecomeColumnsAndRows)
{
    const PlainPanelFor oneSlot ("Dispatcher");
    EditorFixture ef;
    const std::pair<int, juce::Point<int>> rows[] = { { 20, { 20, 0 } }, { 21, { 0, 1 } }, { 41, { 20, 1 } } };
    for (const auto& [slot, cell] : rows)
        ef.fixture.place ("Dispatcher", slot);
    ef.fixture.place ("Fendra", 3);
    ef.board().refresh();

    ASSERT_EQ (ef.board().panels.size(), 4u);
    EXPECT_EQ (ef.board().panels[0]->getSlot(), 3);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& panel = *ef.board().panels[i + 1];
        EXPECT_EQ (juce::Point<int> (panel.column, panel.row), rows[i].second) << rows[i].first;
        EXPECT_TRUE (panel.isVisible());
        EXPECT_EQ (panel.getParentComponent(), &ef.board());
    }
}

// What gets no panel: an empty board, a type outside the table, a module without host
// parameters; every other module still gets its own.
TEST (PanelRebuild, ModulesWithoutAPanel)
{
    {
        EditorFixture ef;
        ef.board().refresh();
        EXPECT_TRUE (ef.board().panels.empty());
        EXPECT_TRUE (ef.board().patchSurface.connections.empty());
    }

    EditorFixture ef;
    ef.fixture.place ("Gain", 0);
    auto node = std::make_unique<TestPatchNode> (&ef.processor()); // a type the table does not know
    node->setSlot (4);
    ef.processor().placeNode (std::move (node));
    ef.fixture.place ("Vantor", 6);
    auto* unassigned = ef.fixture.place ("Quindle", 10);
    {
        const StateLock::ScopedLockType sl (ef.processor().getStateLock());
        unassigned->paramsAssigned = false;
    }
    ef.board().refresh();

    ASSERT_EQ (ef.board().panels.size(), 2u);
    EXPECT_EQ (ef.board().panels[0]->getName(), "Gain");
    EXPECT_EQ (ef.board().panels[1]->getName(), "Vantor");
}
} // namespace PanelRebuildTests

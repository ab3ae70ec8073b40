#include <gtest/gtest.h>

#include "panels/ModulePanel.h"
#include "support/Cables.h"
#include "support/EditorFixture.h"
#include "support/WindowedTestKit.h"

namespace PatchingWindowedTests
{

/* Patching and turning a knob on the real editor with a real pointer: the editor sits in a window
   under Xvfb with a window manager (the test script's windowed step) and is skipped elsewhere. */

namespace
{
/** A press at the first point, drags through the points between and a release at the last, all
    as events of the editor's window. */
void dragThrough (juce::Component& window, const std::vector<juce::Point<int>>& points)
{
    const auto send = [&window] (juce::Point<int> p, juce::ModifierKeys mods) { WindowedTestKit::pointerEvent (window, p, mods); };
    const juce::ModifierKeys leftDown { juce::ModifierKeys::leftButtonModifier };
    send (points.front(), {});
    send (points.front(), leftDown);
    for (size_t k = 1; k < points.size(); ++k)
        send (points[k], leftDown);
    send (points.back(), {});
}

ModulePanel* panelOf (Board& board, NodeBase* node)
{
    for (auto& panel : board.panels)
        if (panel->getNode() == node)
            return dynamic_cast<ModulePanel*> (panel.get());
    return nullptr;
}

/** Points from a to b in ten even steps. */
std::vector<juce::Point<int>> path (juce::Point<int> a, juce::Point<int> b)
{
    std::vector<juce::Point<int>> points { a };
    for (int step = 1; step <= 10; ++step)
        points.push_back (a + (b - a) * step / 10);
    return points;
}
} // namespace

TEST (PatchingWindowed, CableFromLFOToFilterCutoffThenKnobTurn)
{
    EditorFixture ef;
    auto* lfo = ef.fixture.place ("LFO", 0);
    auto* kelvo = ef.fixture.place ("Kelvo", 4);
    ef.board().refresh();
    auto& editor = *ef.editor;
    if (! WindowedTestKit::hasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE (EditorFixture::putOnDesktop (editor)) << "the window was never mapped";
    ASSERT_TRUE (ef.waitForSettledBoard());

    auto& p = ef.processor();
    auto* lfoPanel = panelOf (ef.board(), lfo);
    auto* kelvoPanel = panelOf (ef.board(), kelvo);
    ASSERT_NE (lfoPanel, nullptr);
    ASSERT_NE (kelvoPanel, nullptr);
    auto* output = lfoPanel->jackAt (1);   // the normal-rate output
    auto* cutoff = kelvoPanel->jackAt (0); // the cutoff CV input
    ASSERT_NE (output, nullptr);
    ASSERT_NE (cutoff, nullptr);
    ASSERT_EQ (output->jackId, Cables::jackId (lfo, "normalRate"));
    ASSERT_EQ (cutoff->jackId, Cables::jackId (kelvo, "cutoff"));

    // A cable dragged from the LFO's output to the cutoff socket connects the two jack records.
    const auto centreIn = [&editor] (juce::Component& c) { return editor.getLocalPoint (&c, c.getLocalBounds().getCentre()); };
    dragThrough (editor, path (centreIn (*output), centreIn (*cutoff)));
    {
        const StateLock::ScopedLockType sl (p.getStateLock());
        auto* from = p.findJack (Cables::jackId (lfo, "normalRate"));
        auto* to = p.findJack (Cables::jackId (kelvo, "cutoff"));
        ASSERT_NE (from, nullptr);
        ASSERT_NE (to, nullptr);
        EXPECT_EQ (from->connectedTo, to);
        EXPECT_EQ (to->connectedTo, from);
    }
    EXPECT_TRUE (EditorFixture::waitFor ([&] { return ef.board().patchSurface.connections.size() == 1; }));

    // Turning the resonance knob clockwise (from its top round to its right) raises the host
    // parameter the module's "q" record names, and no other host parameter moves.
    auto* knob = kelvoPanel->knobFor ("q");
    ASSERT_NE (knob, nullptr);
    const int index = kelvo->state.getChildWithName (NodeBase::PARAMS).getChildWithName ("q")[NodeBase::PARAM_ID];
    auto* q = p.getSlotParameter (index);
    ASSERT_NE (q, nullptr);
    std::vector<float> before;
    for (auto* parameter : p.getParameters())
        before.push_back (parameter->getValue());

    const auto c = knob->getLocalBounds().getCentre();
    const int r = knob->getHeight() / 3;
    std::vector<juce::Point<int>> turn;
    for (auto offset : std::initializer_list<juce::Point<int>> { { 0, -r }, { r / 2, -r }, { r, -r / 2 }, { r, 0 } })
        turn.push_back (editor.getLocalPoint (knob, c + offset));
    dragThrough (editor, turn);
    const auto* turned = static_cast<juce::AudioProcessorParameter*> (q);
    EXPECT_GT (turned->getValue(), before[(size_t) turned->getParameterIndex()] + 0.2f);
    for (auto* parameter : p.getParameters())
    {
        if (parameter != turned)
            EXPECT_EQ (parameter->getValue(), before[(size_t) parameter->getParameterIndex()]) << parameter->getName (40);
    }
}
} // namespace PatchingWindowedTests

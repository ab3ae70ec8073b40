#include <gtest/gtest.h>

#include "PanelTestKit.h"

namespace PanelCablesTests
{

using namespace PanelTestKit;

// The cable offer at the editor's scale (0.75): a dragged output lights only a free input of
// the same kind under the pointer; the release turns every light off.
TEST (PanelCables, DestinationTableAtTheEditorsScale)
{
    const TestPatchPanels standIns;
    EditorFixture ef;
    ASSERT_EQ (ef.editor->uiScale, 0.75f);
    placeSource (ef, 0, 0.5f);
    auto* b = placeSource (ef, 2, 0.5f);
    ef.fixture.place ("Fendra", 5);
    ef.processor().connectJacks (Cables::jackId (ef.processor().nodes[5].get(), "warmth"), b->jackId ("out"));
    ef.board().refresh();

    auto& fendra = *panelAt (ef, 5);
    auto& source = *panelAt<TestPanel> (ef, 0);
    auto& both = *panelAt<TestPanel> (ef, 2); // an input and an output on one panel
    auto& drive = *fendra.jackAt (0);
    auto& warmth = *fendra.jackAt (1);
    auto& sag = *fendra.jackAt (2);

    // The point a dragged socket asks with: the board pixel divided by the scale.
    const auto asked = [&ef] (juce::Component& widget, juce::Point<int> nudge = {})
    {
        const auto pixel = ef.board().getLocalPoint (&widget, widget.getLocalBounds().getCentre() + nudge);
        return juce::Point<int> ((int) ((float) pixel.x / 0.75f), (int) ((float) pixel.y / 0.75f));
    };

    struct Row
    {
        const char* what;
        QLPanel& over;
        KTJack& dragged;
        juce::Point<int> point;
        bool done;
        KTJack* expected;
        std::vector<std::pair<KTJack*, bool>> lights;
    };
    const Row rows[] = {
        { "output over a free input", fendra, source.output, asked (drive), false, &drive, { { &drive, true }, { &sag, false } } },
        { "edge of the input still counts", fendra, source.output, asked (drive, { -13, -13 }), false, &drive, { { &drive, true } } },
        { "off every jack", fendra, source.output, asked (drive, { 0, 60 }), false, nullptr, { { &drive, false } } },
        { "over an input that has a cable", fendra, source.output, asked (warmth), false, nullptr, { { &warmth, false } } },
        { "an input dragged over inputs", fendra, source.input, asked (sag), false, nullptr, { { &sag, false } } },
        { "over the other sag", fendra, source.output, asked (sag), false, &sag, { { &sag, true }, { &drive, false } } },
        { "released over a free input", fendra, source.output, asked (sag), true, &sag, { { &sag, false }, { &drive, false } } },
        { "output over a panel's input", both, source.output, asked (both.input), false, &both.input, { { &both.input, true } } },
        { "output over a panel's output", both, source.output, asked (both.output), false, nullptr, { { &both.output, false } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (row.over.getPatchCableDestination (&row.dragged, row.point, row.done), row.expected);
        for (const auto& [jack, lit] : row.lights)
            EXPECT_EQ (jack->highlighted, lit) << jack->getName();
    }
}

// A constant CV into "drive_cv" shows on the drive knob as the mean of the first samples times
// half the knob's maximum; unplugging takes the pointer away, a rebuild with the cable in place
// brings it back; the green pointer is drawn only while a cable is in.
TEST (PanelCables, ModulationLifecycleOnAKnob)
{
    const TestPatchPanels standIns;
    EditorFixture ef;
    auto* source = placeSource (ef, 0, 0.5f);
    auto* fendra = ef.fixture.place ("Fendra", 5);
    auto& processor = ef.processor();
    const auto driveId = Cables::jackId (fendra, "drive");
    ASSERT_TRUE (processor.connectJacks (driveId, source->jackId ("out")));
    ef.board().refresh();

    const auto tick = [&ef] (ModulePanel& panel)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        ef.fixture.process (buffer);
        panel.timerCallback (QLPanel::modulationTimer);
    };

    auto* panel = panelAt (ef, 5);
    ASSERT_TRUE (panel->isTimerRunning (QLPanel::modulationTimer));
    tick (*panel);
    auto* drive = panel->knobFor ("drive");
    EXPECT_FLOAT_EQ (drive->modulationOffset, 0.5f * 64.0f * 0.5f);
    EXPECT_GT (greenPixels (*drive), 0);
    EXPECT_EQ (panel->knobFor ("warmth")->modulationOffset, KTKnob::noModulation);

    processor.disconnectJack (driveId);
    EXPECT_EQ (drive->modulationOffset, KTKnob::noModulation);
    EXPECT_FALSE (panel->isTimerRunning (QLPanel::modulationTimer));
    EXPECT_EQ (greenPixels (*drive), 0);

    ASSERT_TRUE (processor.connectJacks (driveId, source->jackId ("out")));
    ef.board().refresh();
    panel = panelAt (ef, 5);
    drive = panel->knobFor ("drive");
    ASSERT_TRUE (panel->isTimerRunning (QLPanel::modulationTimer));
    tick (*panel);
    EXPECT_FLOAT_EQ (drive->modulationOffset, 16.0f);
    EXPECT_GT (greenPixels (*drive), 0);

    // The gain panel draws its CV at the module's full scale.
    auto* gain = ef.fixture.place ("Gain", 10);
    ASSERT_TRUE (processor.connectJacks (Cables::jackId (gain, "gain"), source->jackId ("out")));
    ef.board().refresh();
    auto* gainPanel = panelAt (ef, 10);
    tick (*gainPanel);
    EXPECT_FLOAT_EQ (gainPanel->knobFor ("pan")->modulationOffset, 0.5f); // io record 0 drives pan
    EXPECT_EQ (gainPanel->knobFor ("gain")->modulationOffset, KTKnob::noModulation);
}

// The display follows the source record's buffer: when the source has none any more, the
// pointer goes instead of showing what a released buffer held.
TEST (PanelCables, ModulationStopsWhenTheSourceGoes)
{
    const TestPatchPanels standIns;
    EditorFixture ef;
    auto* source = placeSource (ef, 0, 0.5f);
    auto* fendra = ef.fixture.place ("Fendra", 5);
    ASSERT_TRUE (ef.processor().connectJacks (Cables::jackId (fendra, "sag"), source->jackId ("out")));
    ef.board().refresh();
    auto* panel = panelAt (ef, 5);
    panel->timerCallback (QLPanel::modulationTimer);
    ASSERT_NE (panel->knobFor ("sag")->modulationOffset, KTKnob::noModulation);

    {
        const StateLock::ScopedLockType sl (ef.processor().getStateLock());
        ef.processor().findJack (source->jackId ("out"))->readPointer = nullptr;
    }
    panel->timerCallback (QLPanel::modulationTimer);
    EXPECT_EQ (panel->knobFor ("sag")->modulationOffset, KTKnob::noModulation);
}
} // namespace PanelCablesTests

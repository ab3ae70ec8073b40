#include <gtest/gtest.h>

#include "PanelTestKit.h"

namespace PanelBindingTests
{

using namespace PanelTestKit;

// A knob takes the host parameter its record's "p_id" names (not its position), follows the
// host, and lets go of it on detach; so do the switches.
TEST (PanelBinding, ControlsFollowTheParameterTheirRecordNamesUntilDetached)
{
    EditorFixture ef;
    ef.fixture.place ("Gain", 0);
    auto* node = ef.fixture.place ("Fendra", 5);
    ef.board().refresh();
    auto* panel = panelAt (ef, 5);
    ASSERT_NE (panel, nullptr);
    auto& processor = ef.processor();

    auto* drive = hostParameter (processor, *node, "drive");
    auto* bypass = hostParameter (processor, *node, "bypass");
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (drive, processor.getSlotParameter (3)); // after the gain module's three
    auto& knob = *panel->knobFor ("drive");
    auto& bypassSwitch = *panel->switchFor ("bypass");
    EXPECT_EQ (knob.parameter, drive);
    EXPECT_EQ (knob.value, 3.0f);
    EXPECT_EQ (panel->knobFor ("gain")->getName(), "volume");

    hostSets (*drive, (10.0f - 1.0f) / 63.0f);
    knob.timerCallback (KTKnob::hostTimer);
    EXPECT_NEAR (knob.value, 10.0f, 1.0e-4f);

    hostSets (*bypass, 1.0f);
    bypassSwitch.timerCallback (KTStateButton::hostTimer);
    EXPECT_EQ (bypassSwitch.currentState, 1);

    detachAll (ef);
    hostSets (*drive, 1.0f);
    knob.timerCallback (KTKnob::hostTimer);
    EXPECT_NEAR (knob.value, 10.0f, 1.0e-4f);
    hostSets (*bypass, 0.0f);
    bypassSwitch.timerCallback (KTStateButton::hostTimer);
    EXPECT_EQ (bypassSwitch.currentState, 1);

    // A click on the old switch reaches no parameter.
    const auto centre = bypassSwitch.getLocalBounds().getCentre();
    bypassSwitch.mouseUp (WidgetTest::mouse (bypassSwitch, centre, centre, WidgetTest::none));
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (bypass)->getValue(), 0.0f);
}

// Switches show the state their module acts on: bypass, invert and the band shapes are on above
// 0.5, the compressor's side chain and detector filter for any value but 0.
TEST (PanelBinding, SwitchesShowWhatTheModuleDoes)
{
    struct Row
    {
        const char* type;
        const char* record;
        float value;
        bool on;
    };
    const Row rows[] = {
        { "Fendra", "bypass", 0.5f, false }, { "Fendra", "bypass", 0.7f, true },   { "Gain", "invert", 0.49f, false },
        { "Gain", "invert", 0.51f, true },   { "Vantor", "sidechain", 0.3f, true }, { "Vantor", "use_lpf", 0.0f, false },
        { "Vantor", "bypass", 0.5f, false }, { "Quindle", "low_type", 0.3f, false }, { "Quindle", "high_type", 0.6f, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.type) + " " + row.record + " " + juce::String (row.value));
        EditorFixture ef;
        auto* panel = placeWithPanel (ef, row.type, 0);
        ASSERT_NE (panel, nullptr);
        auto* host = hostParameter (ef.processor(), *ef.processor().nodes[0], row.record);
        ASSERT_NE (host, nullptr);

        // At attach and from the host.
        static_cast<juce::AudioProcessorParameter*> (host)->setValue (row.value);
        ef.board().refresh();
        panel = panelAt (ef, 0);
        const auto shown = [&]
        {
            if (auto* s = panel->switchFor (row.record))
                return s->currentState == 1;
            return panel->toggleFor (row.record)->currentState;
        };
        EXPECT_EQ (shown(), row.on);

        hostSets (*host, row.on ? 0.0f : 1.0f);
        hostSets (*host, row.value);
        if (auto* s = panel->switchFor (row.record))
            s->timerCallback (KTStateButton::hostTimer);
        else
            panel->toggleFor (row.record)->timerCallback();
        EXPECT_EQ (shown(), row.on);
    }
}

// A damaged module state: a missing record or an index outside the slot parameters leaves its
// control unbound and disabled (never another module's parameter); a missing io record leaves
// its jack unbound, makes no record and takes no cable.
TEST (PanelBinding, MissingRecordsLeaveTheirControlsUnbound)
{
    struct Row
    {
        const char* what;
        std::function<void (juce::ValueTree params, juce::ValueTree io)> damage;
        const char* record; // the control that loses its binding, or none for the jack
    };
    const Row rows[] = {
        { "no record", [] (juce::ValueTree p, juce::ValueTree) { p.removeChild (p.getChildWithName ("sag"), nullptr); }, "sag" },
        { "index past the slots", [] (juce::ValueTree p, juce::ValueTree) { p.getChildWithName ("warmth").setProperty (NodeBase::PARAM_ID, 300, nullptr); }, "warmth" },
        { "negative index", [] (juce::ValueTree p, juce::ValueTree) { p.getChildWithName ("mix").setProperty (NodeBase::PARAM_ID, -1, nullptr); }, "mix" },
        { "index not a number", [] (juce::ValueTree p, juce::ValueTree) { p.getChildWithName ("gain").setProperty (NodeBase::PARAM_ID, "x", nullptr); }, "gain" },
        { "no index", [] (juce::ValueTree p, juce::ValueTree) { p.getChildWithName ("bypass").removeProperty (NodeBase::PARAM_ID, nullptr); }, "bypass" },
        { "no io record", [] (juce::ValueTree, juce::ValueTree io) { io.removeChild (2, nullptr); }, nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const TestPatchPanels standIns;
        EditorFixture ef;
        placeSource (ef, 0, 0.5f);
        auto* node = ef.fixture.place ("Fendra", 3);
        auto& processor = ef.processor();
        size_t records = 0;
        {
            const StateLock::ScopedLockType sl (processor.getStateLock());
            row.damage (node->state.getChildWithName (NodeBase::PARAMS), node->state.getChildWithName (NodeBase::IO));
            records = processor.jacks.size();
        }
        ef.board().refresh();
        auto* panel = panelAt (ef, 3);
        ASSERT_NE (panel, nullptr);

        for (const auto& b : panel->getWidgets())
        {
            const bool damaged = row.record != nullptr ? juce::String (b.row.record) == row.record
                                                       : b.row.kind == PanelLayout::Kind::jack && b.row.ioIndex == 2;
            if (b.row.kind == PanelLayout::Kind::knob)
            {
                auto* knob = static_cast<KTKnob*> (b.component);
                EXPECT_EQ (knob->parameter == nullptr, damaged) << b.row.record;
                EXPECT_EQ (knob->isEnabled(), ! damaged) << b.row.record;
                EXPECT_NE (knob->parameter, processor.getSlotParameter (0)); // never the source's
            }
            else if (b.row.kind == PanelLayout::Kind::lever)
            {
                auto* button = static_cast<KTStateButton*> (b.component);
                EXPECT_EQ (button->parameter == nullptr, damaged);
                EXPECT_EQ (button->isEnabled(), ! damaged);
            }
            else if (b.row.kind == PanelLayout::Kind::jack)
            {
                EXPECT_EQ (static_cast<KTJack*> (b.component)->jackNode == nullptr, damaged) << b.row.name;
            }
        }

        // No record is made for a missing io record, and no cable can end on its jack.
        auto* sag = panel->jackAt (2);
        {
            const StateLock::ScopedLockType sl (processor.getStateLock());
            EXPECT_EQ (processor.jacks.size(), records);
            EXPECT_EQ (processor.jacks.count (juce::String()), 0u);
        }
        auto* out = panelAt<TestPanel> (ef, 0);
        ASSERT_NE (out, nullptr);
        auto* offered = panel->getPatchCableDestination (&out->output, designCentre (*panel, *sag), false);
        EXPECT_EQ (offered == nullptr, row.record == nullptr);
    }
}
} // namespace PanelBindingTests

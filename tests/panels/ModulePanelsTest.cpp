#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "modules/MorvexNode.h"
#include "panels/CVWriterPanel.h"
#include "panels/GainPanel.h"
#include "panels/QuindlePanel.h"
#include "panels/ScopeDisplay.h"
#include "panels/TablePanel.h"
#include "panels/VantorPanel.h"

#include <functional>
#include <set>

namespace ModulePanelsTests
{

using namespace PanelTestKit;

namespace
{
struct Text
{
    const char* record;
    const char* shown;
};

struct Typed
{
    const char* record;
    const char* text;
    float value;
};

struct Anchor
{
    const char* record; // a knob's or switch's parameter record, "#k" for jack k, or "scope"
    juce::Rectangle<int> bounds;
};

juce::Component* widgetFor (ModulePanel& panel, const juce::String& key)
{
    if (key.startsWith ("#"))
        return panel.jackAt (key.substring (1).getIntValue());
    if (key == "scope")
        return panel.scopeDisplay();
    if (auto* knob = panel.knobFor (key))
        return knob;
    if (auto* s = panel.switchFor (key))
        return s;
    if (auto* t = panel.toggleFor (key))
        return t;
    for (const auto& b : panel.getWidgets()) // a switch bound to no parameter, by name
        if (b.row.kind == PanelLayout::Kind::lever && key == b.row.name)
            return b.component;
    return nullptr;
}

/** Each panel's value texts at the module's defaults, typed values, and where its anchor
    widgets stand at its nominal size. */
void checkPanel (const char* type, std::initializer_list<Text> texts, std::initializer_list<Typed> typed,
                 juce::Rectangle<int> nominal, std::initializer_list<Anchor> anchors)
{
    SCOPED_TRACE (type);
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, type, 0);
    ASSERT_NE (panel, nullptr);

    for (const auto& t : texts)
        EXPECT_EQ (panel->knobFor (t.record)->formatValue(), juce::String (t.shown)) << t.record;

    for (const auto& t : typed)
    {
        auto& knob = *panel->knobFor (t.record);
        typeInto (knob, t.text);
        EXPECT_NEAR (knob.value, t.value, 1.0e-4f) << t.record << " " << t.text;
        const auto& host = *knob.parameter;
        EXPECT_NEAR (host.min + (host.max - host.min) * static_cast<const juce::AudioProcessorParameter&> (host).getValue(),
                     t.value, 1.0e-3f);
        EXPECT_EQ (knob.label->getText(), knob.formatValue());
    }

    panel->setSize (nominal.getWidth(), nominal.getHeight());
    for (const auto& a : anchors)
    {
        auto* widget = widgetFor (*panel, a.record);
        ASSERT_NE (widget, nullptr) << a.record;
        EXPECT_EQ (widget->getBounds(), a.bounds) << a.record;
    }
}
} // namespace

TEST (ModulePanels, Fendra)
{
    checkPanel ("Fendra",
                { { "drive", "3%" }, { "warmth", "80%" }, { "sag", "17%" }, { "gain", "100%" }, { "mix", "100%" } },
                { { "drive", "50", 32.5f }, { "gain", "150%", 1.2f }, { "mix", "1e39", 1.0f }, { "mix", "-1e39", 0.0f } },
                { 0, 0, 208, 371 },
                { { "#1", { 88, 14, 32, 32 } }, { "#0", { 18, 14, 32, 32 } }, { "#2", { 157, 14, 32, 32 } },
                  { "drive", { 72, 147, 64, 64 } }, { "warmth", { 21, 66, 64, 64 } }, { "sag", { 122, 66, 64, 64 } },
                  { "gain", { 21, 209, 64, 64 } }, { "mix", { 122, 209, 64, 64 } }, { "bypass", { 76, 287, 55, 40 } } });

    // On the board the panel may be a pixel wider and is 370 or 372 high: the formulas follow.
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Fendra", 0);
    panel->setSize (209, 372);
    EXPECT_EQ (panel->knobFor ("drive")->getBounds(), juce::Rectangle<int> (72, 148, 64, 64));
    EXPECT_EQ (panel->knobFor ("mix")->getBounds(), juce::Rectangle<int> (123, 210, 64, 64));
    EXPECT_EQ (panel->knobFor ("mix")->label->getBounds(), juce::Rectangle<int> (123, 269, 64, 21)); // follows its knob, 5 over its edge
    EXPECT_EQ (panel->knobFor ("gain")->label->getText(), "volume");
}

TEST (ModulePanels, Gain)
{
    checkPanel ("Gain", { { "pan", "0%" }, { "gain", "100%" } },
                { { "pan", "50", 0.5f }, { "gain", "150", 1.5f }, { "gain", "900", 2.0f } }, { 0, 0, 139, 371 },
                { { "#0", { 26, 16, 32, 32 } }, { "#1", { 79, 16, 32, 32 } }, { "pan", { 37, 71, 64, 64 } },
                  { "gain", { 37, 150, 64, 64 } }, { "invert", { 57, 237, 24, 24 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel<GainPanel> (ef, "Gain", 0);
    panel->setSize (139, 371);
    EXPECT_EQ (panel->meter.getBounds(), juce::Rectangle<int> (19, 290, 100, 18));
    EXPECT_FALSE (panel->meter.vertical);
    EXPECT_EQ (panel->knobFor ("pan")->modulationScale, 1.0f);
}

TEST (ModulePanels, Vantor)
{
    checkPanel ("Vantor",
                { { "threshold", "-12db" }, { "ratio", "4:1" }, { "attack", "5ms" }, { "release", "30ms" }, { "makeup", "0db" },
                  { "mix", "100%" } },
                { { "mix", "50", 0.5f }, { "release", "30", 30.0f }, { "ratio", "1.5", 1.5f }, { "threshold", "-99", -60.0f } },
                { 0, 0, 208, 371 },
                { { "threshold", { 18, 24, 64, 64 } }, { "ratio", { 125, 24, 64, 64 } }, { "release", { 125, 106, 64, 64 } },
                  { "mix", { 125, 188, 64, 64 } }, { "bypass", { 76, 285, 55, 40 } }, { "sidechain", { 34, 284, 32, 36 } },
                  { "use_lpf", { 141, 284, 32, 36 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel<VantorPanel> (ef, "Vantor", 0);
    panel->setSize (208, 371);
    EXPECT_EQ (panel->meter.getBounds(), juce::Rectangle<int> (93, 24, 22, 254));
    EXPECT_TRUE (panel->switchFor ("sidechain")->dragSwitch);
    EXPECT_TRUE (panel->switchFor ("bypass")->blink);
}

TEST (ModulePanels, Quindle)
{
    checkPanel ("Quindle",
                { { "lcf_freq", "20hz" }, { "low_freq", "60hz" }, { "low_gain", "0db" }, { "high_mid_freq", "1.5khz" },
                  { "high_freq", "5khz" }, { "hcf_freq", "20khz" }, { "makeup", "0db" } },
                { { "high_mid_freq", "2.5", 2500.0f }, { "hcf_freq", "18", 18000.0f }, { "low_freq", "250", 250.0f },
                  { "low_gain", "-6", -6.0f } },
                { 0, 0, 347, 371 },
                { { "high_freq", { 95, 21, 64, 64 } }, { "high_gain", { 186, 21, 64, 64 } }, { "low_freq", { 95, 249, 64, 64 } },
                  { "lcf_freq", { 15, 73, 64, 64 } }, { "hcf_freq", { 15, 197, 64, 64 } }, { "makeup", { 266, 19, 64, 64 } },
                  { "low_type", { 161, 272, 24, 24 } }, { "high_type", { 161, 44, 24, 24 } }, { "bypass", { 145, 324, 55, 40 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel<QuindlePanel> (ef, "Quindle", 0);
    panel->setSize (347, 371);
    EXPECT_EQ (panel->meter.getBounds(), juce::Rectangle<int> (287, 112, 24, 234));
    // Band knobs show their value from attach on; makeup shows its caption.
    EXPECT_EQ (panel->knobFor ("lcf_freq")->label->getText(), "20hz");
    EXPECT_EQ (panel->knobFor ("makeup")->label->getText(), "makeup");
    EXPECT_FALSE (panel->switchFor ("bypass")->blink);

    // A click on the low band toggle makes it a bell and sets "low_type" to its top.
    auto& toggle = *panel->toggleFor ("low_type");
    const auto centre = toggle.getLocalBounds().getCentre();
    toggle.mouseUp (WidgetTest::mouse (toggle, centre, centre, WidgetTest::none));
    EXPECT_TRUE (toggle.currentState);
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (toggle.parameter)->getValue(), 1.0f);
}

TEST (ModulePanels, Lumaro)
{
    checkPanel ("Lumaro",
                { { "pre_delay", "30ms" }, { "decay", "3s" }, { "reverse", "25%" }, { "vibe", "78%" }, { "damping", "0%" },
                  { "low_cut", "20hz" }, { "high_cut", "20000hz" }, { "mix", "25%" } },
                { { "pre_delay", "120", 120.0f }, { "decay", "2.5", 2.5f }, { "vibe", "50", 0.75f }, { "low_cut", "5000", 1500.0f },
                  { "mix", "40%", 0.4f } },
                { 0, 0, 347, 371 },
                { { "pre_delay", { 53, 10, 120, 120 } }, { "decay", { 173, 10, 120, 120 } }, { "reverse", { 55, 136, 64, 64 } },
                  { "vibe", { 113, 100, 120, 120 } }, { "damping", { 226, 136, 64, 64 } }, { "low_cut", { 55, 221, 64, 64 } },
                  { "mix", { 141, 229, 64, 64 } }, { "high_cut", { 226, 221, 64, 64 } }, { "bypass", { 145, 310, 55, 40 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Lumaro", 0);
    panel->setSize (347, 371);
    // The large knobs' labels overlap them further (vibe's a little less), each clear of its
    // knob's end captions; the vibe knob only captions its ends.
    EXPECT_EQ (panel->knobFor ("decay")->label->getY(), 111);
    EXPECT_EQ (panel->knobFor ("vibe")->label->getY(), 204);
    EXPECT_EQ (panel->knobFor ("reverse")->label->getY(), 195);
    const auto& vibe = *panel->knobFor ("vibe");
    EXPECT_EQ (vibe.numTicks, 7);
    EXPECT_EQ (vibe.tickCaptions.front(), "plate");
    EXPECT_EQ (vibe.tickCaptions.back(), "hall");
    EXPECT_TRUE (vibe.darkText);
    EXPECT_FALSE (vibe.stepped);
    EXPECT_TRUE (panel->switchFor ("bypass")->blink);
}

// A real click on the upper left of the reverb's decay label text, where the vibe knob's bounds
// reach over the label, opens the label's text field. Needs a real window (Xvfb).
TEST (ModulePanelsWindowed, ReverbDecayLabelOpensFromAClickOverItsText)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    EditorFixture ef;
    const int since = ef.board().getRebuildCount();
    ef.fixture.place ("Lumaro", 0);
    auto& editor = *ef.editor;
    ASSERT_TRUE (EditorFixture::putOnDesktop (editor));
    ASSERT_TRUE (ef.waitForRebuild (since));
    auto* panel = panelAt (ef, 0);
    ASSERT_NE (panel, nullptr);

    juce::Component::SafePointer<KTLabel> decay (panel->knobFor ("decay")->label);
    auto* vibe = panel->knobFor ("vibe");
    // Over the text's first letters, in its upper half.
    const juce::Point<int> onText (decay->getWidth() / 2 - 15, 5);
    ASSERT_TRUE (vibe->getBoundsInParent().contains (decay->getPosition() + onText));
    const auto at = editor.getLocalPoint (decay.getComponent(), onText);
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
    {
        editor.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        EditorFixture::pump (1);
    }
    EXPECT_TRUE (EditorFixture::waitFor ([&] { return decay != nullptr && decay->getCurrentTextEditor() != nullptr; }));
    editor.removeFromDesktop();
}

namespace
{
/** Sweeps a pressed knob's pointer around its arc, from one angle to another, calling back
    after every drag step. */
void sweep (KTKnob& knob, float fromAngle, float toAngle, const std::function<void()>& afterStep)
{
    const juce::Point<int> centre (knob.getWidth() / 2, knob.getHeight() / 2), down (centre.x, 10);
    const float radius = (float) knob.getWidth() * 0.4f;
    knob.mouseDown (WidgetTest::mouse (knob, down, down, WidgetTest::left));
    for (int step = 0; step <= 60; ++step)
    {
        const float a = fromAngle + (toAngle - fromAngle) * (float) step / 60.0f;
        const juce::Point<int> at (centre.x + juce::roundToInt (radius * std::sin (a)), centre.y - juce::roundToInt (radius * std::cos (a)));
        knob.mouseDrag (WidgetTest::mouse (knob, at, down, WidgetTest::left, true));
        afterStep();
    }
    knob.mouseUp (WidgetTest::mouse (knob, down, down, WidgetTest::none, true));
}

/** The module's range of the band count in a state loaded with its record's range changed. */
void loadBandRange (EditorFixture& ef, float lo, float hi)
{
    juce::MemoryBlock blob;
    ef.processor().getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);
    int changed = 0;
    std::function<void (juce::ValueTree)> visit = [&] (juce::ValueTree t)
    {
        if (t.hasType ("num_bands") && t.hasProperty (NodeBase::PARAM_MIN))
        {
            t.setProperty (NodeBase::PARAM_MIN, lo, nullptr);
            t.setProperty (NodeBase::PARAM_MAX, hi, nullptr);
            ++changed;
        }
        for (auto child : t)
            visit (child);
    };
    visit (tree);
    ASSERT_EQ (changed, 1);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), edited);
    const int since = ef.board().getRebuildCount();
    ef.processor().setStateInformation (edited.getData(), (int) edited.getSize());
    ASSERT_TRUE (ef.waitForRebuild (since));
}
} // namespace

TEST (ModulePanels, Morvex)
{
    // The band count reads back its own texts, and any other number (or none) picks 32 bands.
    checkPanel ("Morvex",
                { { "num_bands", "32 bands" }, { "clarity", "0%" }, { "nasal", "4%" }, { "formant", "0%" }, { "mix", "100%" },
                  { "attack", "22%" }, { "release", "30%" }, { "carrier_gain", "200%" }, { "low_gain", "100%" },
                  { "mid_gain", "100%" }, { "high_gain", "100%" } },
                { { "num_bands", "16", 2.0f }, { "num_bands", "20", 4.0f }, { "num_bands", "8 bands", 0.0f },
                  { "num_bands", "eight", 0.0f }, { "num_bands", "12", 1.0f }, { "num_bands", "0", 4.0f },
                  { "clarity", "0", 12.5f }, { "clarity", "-100", 6.0f }, { "nasal", "50", 3.4f }, { "formant", "100%", 1.6f },
                  { "carrier_gain", "150", 1.5f } },
                { 0, 0, 417, 371 },
                { { "num_bands", { 148, 21, 120, 120 } }, { "clarity", { 139, 146, 64, 64 } }, { "nasal", { 212, 146, 64, 64 } },
                  { "formant", { 139, 229, 64, 64 } }, { "mix", { 212, 229, 64, 64 } }, { "attack", { 35, 146, 64, 64 } },
                  { "release", { 35, 229, 64, 64 } }, { "carrier_gain", { 318, 16, 64, 64 } }, { "low_gain", { 318, 99, 64, 64 } },
                  { "mid_gain", { 318, 182, 64, 64 } }, { "high_gain", { 318, 265, 64, 64 } }, { "#0", { 23, 18, 32, 32 } },
                  { "#1", { 79, 18, 32, 32 } }, { "retro", { 23, 82, 32, 36 } }, { "source", { 79, 82, 32, 36 } },
                  { "bypass", { 180, 320, 55, 40 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Morvex", 0);
    panel->setSize (417, 371);
    EXPECT_EQ (panel->knobFor ("num_bands")->label->getY(), 125);
    EXPECT_EQ (panel->knobFor ("carrier_gain")->label->getY(), 78);
    EXPECT_EQ (panel->knobFor ("carrier_gain")->getName(), "gain");
    EXPECT_EQ (panel->knobModulatedBy ("nasal_cv"), panel->knobFor ("nasal"));
    EXPECT_EQ (panel->knobModulatedBy ("formant_cv"), panel->knobFor ("formant"));
    EXPECT_TRUE (panel->switchFor ("retro")->dragSwitch);
    EXPECT_FALSE (panel->switchFor ("retro")->blink);
    EXPECT_TRUE (panel->switchFor ("bypass")->blink);
}

// The band knob rests only on the five band counts, also when a loaded state gives its record
// another range: the knob keeps the module's 0 to 4 and its label one of the five counts.
TEST (ModulePanels, MorvexBandKnobLandsOnlyOnTheBandCounts)
{
    const juce::StringArray counts { "8 bands", "12 bands", "16 bands", "24 bands", "32 bands" };
    struct Range
    {
        float lo, hi;
    };
    for (const auto range : { Range { 0.0f, 4.0f }, Range { -2.0f, 10.0f }, Range { 0.0f, 40.0f } })
    {
        SCOPED_TRACE (testing::Message() << "record range " << range.lo << " to " << range.hi);
        EditorFixture ef;
        placeWithPanel (ef, "Morvex", 0);
        loadBandRange (ef, range.lo, range.hi);
        auto* panel = panelAt (ef, 0);
        ASSERT_NE (panel, nullptr);
        auto& knob = *panel->knobFor ("num_bands");
        auto& host = *knob.parameter;
        EXPECT_EQ (knob.minValue, 0.0f);
        EXPECT_EQ (knob.maxValue, 4.0f);

        std::set<float> landed;
        const auto check = [&]
        {
            ASSERT_EQ (knob.value, std::round (knob.value));
            ASSERT_TRUE (knob.value >= 0.0f && knob.value <= 4.0f) << knob.value;
            ASSERT_TRUE (counts.contains (knob.label->getText())) << knob.label->getText();
            landed.insert (knob.value);
        };
        // Each sweep starts on the arc (a grab in the gap waits for it) and runs past the far end.
        sweep (knob, 2.5f, -2.7f, check);
        sweep (knob, -2.5f, 2.7f, check);
        EXPECT_EQ (landed.size(), 5u);

        // From the host, the whole record range: the knob stays on the band counts.
        for (const float n : { 0.0f, 0.3f, 1.0f })
        {
            hostSets (host, n);
            knob.timerCallback (KTKnob::hostTimer);
            knob.displayValueOnLabel();
            check();
        }
    }
}

TEST (ModulePanels, Kelvo)
{
    checkPanel ("Kelvo", { { "cutoff", "2000hz" }, { "q", "5%" }, { "drive", "0%" }, { "gain", "100%" } },
                { { "q", "50", 0.5f }, { "q", "100", 0.999999f }, { "drive", "50", 2.5f }, { "gain", "150", 1.5f },
                  { "cutoff", "1000", 1000.0f } },
                { 0, 0, 208, 371 },
                { { "cutoff", { 29, 64, 64, 64 } }, { "q", { 114, 64, 64, 64 } }, { "drive", { 29, 151, 64, 64 } },
                  { "gain", { 114, 151, 64, 64 } }, { "#0", { 18, 14, 32, 32 } }, { "#1", { 88, 14, 32, 32 } },
                  { "#2", { 157, 14, 32, 32 } }, { "type", { 25, 258, 32, 36 } }, { "slope", { 150, 258, 32, 36 } },
                  { "bypass", { 86, 275, 55, 40 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Kelvo", 0);
    panel->setSize (208, 371);
    EXPECT_EQ (panel->knobFor ("cutoff")->label->getY(), 123);
    EXPECT_EQ (panel->knobFor ("q")->getName(), "resonance");
    EXPECT_EQ (panel->knobModulatedBy ("resonance_cv"), panel->knobFor ("q"));
    EXPECT_EQ (panel->knobModulatedBy ("drive_cv"), panel->knobFor ("drive"));
    EXPECT_EQ (panel->switchFor ("type")->getNumStates(), 3);
    EXPECT_TRUE (panel->switchFor ("type")->dragSwitch);
}

// The levers show the filter the module runs: low-pass only at a type of exactly 0, band-pass
// only at exactly 1, high-pass otherwise; 12 dB only at a slope of exactly 0. Clicks step the
// type through low-, band- and high-pass and back.
TEST (ModulePanels, KelvoLeversShowTheFilterTheModuleRuns)
{
    struct Row
    {
        const char* record;
        float normalised;
        int state;
    };
    const Row rows[] = { { "type", 0.0f, 0 }, { "type", 0.5f, 1 }, { "type", 1.0f, 2 }, { "type", 0.25f, 2 },
                         { "type", 0.75f, 2 }, { "slope", 0.0f, 0 }, { "slope", 0.3f, 1 }, { "slope", 1.0f, 1 } };
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Kelvo", 0);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->switchFor ("type")->currentState, 0); // a new module: low-pass, 12 dB
    EXPECT_EQ (panel->switchFor ("slope")->currentState, 0);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.record) + " " + juce::String (row.normalised));
        auto& lever = *panel->switchFor (row.record);
        hostSets (*lever.parameter, row.normalised);
        lever.timerCallback (KTStateButton::hostTimer);
        EXPECT_EQ (lever.currentState, row.state);
    }

    auto& type = *panel->switchFor ("type");
    hostSets (*type.parameter, 0.0f);
    type.timerCallback (KTStateButton::hostTimer);
    const auto centre = type.getLocalBounds().getCentre();
    for (const float expected : { 0.5f, 1.0f, 0.0f })
    {
        type.mouseUp (WidgetTest::mouse (type, centre, centre, WidgetTest::none));
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (type.parameter)->getValue(), expected);
    }
}

TEST (ModulePanels, Tarrow)
{
    checkPanel ("Tarrow", { { "delay", "400ms" }, { "feedback", "5%" }, { "focus", "20%" }, { "mix", "15%" }, { "gain", "100%" } },
                { { "delay", "250", 0.25f }, { "delay", "2000", 1.5f }, { "delay", "0", 0.0005f }, { "feedback", "100", 0.99f },
                  { "gain", "30", 0.4f } },
                { 0, 0, 208, 371 },
                { { "#0", { 18, 14, 32, 32 } }, { "#1", { 88, 14, 32, 32 } }, { "#2", { 157, 14, 32, 32 } },
                  { "delay", { 44, 48, 120, 120 } }, { "feedback", { 24, 157, 64, 64 } }, { "focus", { 120, 157, 64, 64 } },
                  { "mix", { 24, 234, 64, 64 } }, { "gain", { 120, 234, 64, 64 } }, { "bypass", { 76, 291, 55, 40 } } });

    // The large knob's label hangs 17 pixels over its bottom edge (its values keep clear of the
    // next row's tick dots); the next row stands on it.
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Tarrow", 0);
    panel->setSize (209, 372);
    EXPECT_EQ (panel->knobFor ("delay")->label->getBounds(), juce::Rectangle<int> (44, 151, 120, 21));
    EXPECT_EQ (panel->knobFor ("focus")->getBounds(), juce::Rectangle<int> (120, 157, 64, 64));
}

TEST (ModulePanels, LFO)
{
    checkPanel ("LFO", { { "rate", "3hz" }, { "amp", "50%" } },
                { { "rate", "2.5", 2.5f }, { "rate", "20", 10.0f }, { "amp", "50", 0.5f } }, { 0, 0, 139, 371 },
                { { "waveform", { 9, 0, 120, 120 } }, { "rate", { 9, 108, 120, 120 } }, { "amp", { 37, 230, 64, 64 } },
                  { "#0", { 10, 307, 32, 32 } }, { "#1", { 53, 307, 32, 32 } }, { "#2", { 95, 307, 32, 32 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel<LFOPanel> (ef, "LFO", 0);
    panel->setSize (139, 371);
    EXPECT_EQ (panel->knobFor ("rate")->label->getBounds(), juce::Rectangle<int> (9, 209, 120, 21));

    // The waveform knob shows no value and keeps to the five whole waveforms, also for a host
    // value between two of them.
    auto& waveform = *panel->knobFor ("waveform");
    EXPECT_EQ (waveform.label, nullptr);
    hostSets (*waveform.parameter, 0.6f);
    waveform.timerCallback (KTKnob::hostTimer);
    EXPECT_EQ (waveform.value, 2.0f);
}

// A stepped knob shows the step its module runs for any host value, between steps too: the LFO
// rounds its waveform, the vocoder takes the whole part of its band count.
TEST (ModulePanels, SteppedKnobsShowTheStepTheirModuleRuns)
{
    struct Row
    {
        const char* type;
        const char* record;
        std::function<float (NodeBase&)> runs;
    };
    const Row rows[] {
        { "LFO", "waveform", [] (NodeBase& n) { return (float) (int) n.getParamValue (0); } },
        { "Morvex", "num_bands", [] (NodeBase& n) { return (float) MorvexNode::bandCountIndex (n.getParamValue (0)); } },
    };
    for (const auto& row : rows)
    {
        EditorFixture ef;
        auto* node = ef.fixture.place (row.type, 0);
        ef.board().refresh();
        auto& knob = *panelAt (ef, 0)->knobFor (row.record);
        for (float n : { 0.0f, 0.1f, 0.124f, 0.125f, 0.2f, 0.37f, 0.6f, 0.62f, 0.63f, 0.874f, 0.875f, 0.9f, 0.99f, 1.0f })
        {
            SCOPED_TRACE (juce::String (row.type) + " at " + juce::String (n));
            hostSets (*knob.parameter, n);
            knob.timerCallback (KTKnob::hostTimer);
            EXPECT_EQ (knob.value, row.runs (*node)) << "host change";
            knob.attachTo (knob.parameter);
            EXPECT_EQ (knob.value, row.runs (*node)) << "attach";
        }
    }
}

TEST (ModulePanels, Dispatcher)
{
    checkPanel ("Dispatcher", {}, {}, { 0, 0, 69, 371 },
                { { "#0", { 18, 30, 32, 32 } }, { "#1", { 18, 105, 32, 32 } }, { "#2", { 18, 156, 32, 32 } },
                  { "#3", { 18, 207, 32, 32 } }, { "#4", { 18, 258, 32, 32 } } });
}

TEST (ModulePanels, EnvFollower)
{
    checkPanel ("EnvFollower",
                { { "attack", "61%" }, { "release", "51%" }, { "hp_cutoff", "20hz" }, { "lp_cutoff", "20000hz" }, { "amp", "100%" } },
                { { "attack", "61", 0.80195f }, { "release", "50", 0.99949f }, { "attack", "150", 0.995f },
                  { "hp_cutoff", "1000", 1000.0f }, { "hp_cutoff", "5", 20.0f }, { "amp", "-50", -0.5f } },
                { 0, 0, 139, 371 },
                { { "scope", { 7, 20, 125, 76 } }, { "attack", { 5, 98, 64, 64 } }, { "release", { 69, 98, 64, 64 } },
                  { "hp_cutoff", { 5, 174, 64, 64 } }, { "lp_cutoff", { 69, 174, 64, 64 } }, { "amp", { 37, 246, 64, 64 } },
                  { "#0", { 53, 321, 32, 32 } }, { "use_sc", { 100, 310, 32, 36 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "EnvFollower", 0);
    panel->setSize (139, 371);
    EXPECT_EQ (panel->knobFor ("hp_cutoff")->label->getText(), "low_cut");
    // Under its knob, wide enough for "100%" typed into its edit box.
    EXPECT_EQ (panel->knobFor ("amp")->label->getBounds(), juce::Rectangle<int> (37, 305, 64, 17));
    EXPECT_TRUE (panel->switchFor ("use_sc")->dragSwitch);
    EXPECT_FALSE (panel->switchFor ("use_sc")->blink);
}

TEST (ModulePanels, Adsr)
{
    checkPanel ("Adsr",
                { { "threshold", "0.5" }, { "attack", "100ms" }, { "decay", "400ms" }, { "sustain", "100%" }, { "release", "800ms" },
                  { "curve", "5" } },
                { { "attack", "250", 250.0f }, { "sustain", "50", 0.5f }, { "threshold", "0.75", 0.75f }, { "curve", "20", 10.0f } },
                { 0, 0, 139, 371 },
                { { "#0", { 53, 0, 32, 32 } }, { "threshold", { 5, 35, 64, 64 } }, { "curve", { 69, 35, 64, 64 } },
                  { "scope", { 7, 111, 125, 64 } }, { "attack", { 5, 175, 64, 64 } }, { "decay", { 69, 175, 64, 64 } },
                  { "sustain", { 5, 251, 64, 64 } }, { "release", { 69, 251, 64, 64 } }, { "#1", { 53, 321, 32, 32 } } });

    // The output keeps its distance from the bottom edge: higher in the bottom row.
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Adsr", 0);
    for (const auto& [height, y] : { std::pair { 372, 322 }, std::pair { 370, 320 } })
    {
        panel->setSize (139, height);
        EXPECT_EQ (panel->jackAt (1)->getY(), y) << height;
    }
    EXPECT_TRUE (panel->scopeDisplay()->icon.isValid());
}

TEST (ModulePanels, Regulator)
{
    checkPanel ("Regulator", { { "quantize", "0%" }, { "gain", "100%" } },
                { { "quantize", "50", 2.0f }, { "gain", "150", 1.5f } }, { 0, 0, 139, 371 },
                { { "#0", { 53, 0, 32, 32 } }, { "scope", { 7, 45, 125, 115 } }, { "dim", { 6, 183, 32, 36 } },
                  { "remap", { 53, 183, 32, 36 } }, { "invert", { 98, 183, 32, 36 } }, { "quantize", { 5, 237, 64, 64 } },
                  { "gain", { 69, 237, 64, 64 } }, { "#1", { 53, 321, 32, 32 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Regulator", 0);
    EXPECT_EQ (panel->switchFor ("dim")->currentState, 0);
    EXPECT_EQ (panel->switchFor ("invert")->currentState, 0);

    // The remap lever: clicks go up, wrap to the bottom and come back to the middle; drags step
    // one position per 12 pixels and stop at the ends. Each position reaches the host, and the
    // module acts on it.
    auto& remap = *panel->switchFor ("remap");
    auto* regulator = ef.processor().nodes[0].get();
    const auto click = [&remap]
    {
        remap.mouseDown (WidgetTest::mouse (remap, { 16, 18 }, { 16, 18 }, WidgetTest::left));
        remap.mouseUp (WidgetTest::mouse (remap, { 16, 18 }, { 16, 18 }, WidgetTest::none));
    };
    const auto drag = [&remap] (std::initializer_list<int> ys)
    {
        remap.mouseDown (WidgetTest::mouse (remap, { 16, 18 }, { 16, 18 }, WidgetTest::left));
        for (int y : ys)
            remap.mouseDrag (WidgetTest::mouse (remap, { 16, y }, { 16, 18 }, WidgetTest::left, true));
        remap.mouseUp (WidgetTest::mouse (remap, { 16, ys.end()[-1] }, { 16, 18 }, WidgetTest::none, true));
    };
    struct Step
    {
        std::function<void()> act;
        int state; // 0 rectify (down), 1 through, 2 bipolar (up)
    };
    const Step steps[] = {
        { [] {}, 1 },                                  // the module's default: middle
        { click, 2 },                                  // bipolar
        { click, 0 },                                  // rectify
        { click, 1 },                                  // back to the middle
        { [&] { drag ({ 18, 5 }); }, 2 },              // 13 px up: one step
        { [&] { drag ({ 18, 5, -8, -40 }); }, 2 },     // already up: stays
        { [&] { drag ({ 18, 31, 44 }); }, 0 },         // 26 px down: two steps
        { [&] { drag ({ 18, 28 }); }, 1 },             // 10 px: no step, so the release clicks
        { [&] { drag ({ 18, 5 }); }, 2 },
    };
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        steps[i].act();
        EXPECT_EQ (remap.currentState, steps[i].state) << "step " << i;
        EXPECT_EQ (regulator->getParamValue (2), (float) steps[i].state) << "step " << i;
    }

    // A host value between positions shows the position the module rounds it to.
    for (const auto& [value, state] : { std::pair { 1.7f, 2 }, std::pair { 1.4f, 1 }, std::pair { 0.5f, 1 }, std::pair { 0.2f, 0 } })
    {
        hostSets (*remap.parameter, value / 2.0f);
        remap.timerCallback (KTStateButton::hostTimer);
        EXPECT_EQ (remap.currentState, state) << value;
        EXPECT_EQ ((int) regulator->getParamValue (2), state) << value;
    }
}

TEST (ModulePanels, CVWriter)
{
    // No knobs: nothing to show or type. The jacks and the write switch where the panel's
    // halves put them, at both widths the board gives a one-slot panel and in both rows.
    checkPanel ("CVWriter", {}, {}, { 0, 0, 69, 372 },
                { { "#0", { 18, 28, 32, 32 } }, { "#1", { 18, 81, 32, 32 } }, { "#2", { 18, 134, 32, 32 } },
                  { "#3", { 18, 188, 32, 32 } }, { "write", { 9, 272, 49, 46 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel<CVWriterPanel> (ef, "CVWriter", 0);
    ASSERT_NE (panel, nullptr);
    panel->setSize (70, 370);
    EXPECT_EQ (panel->jackAt (3)->getBounds(), juce::Rectangle<int> (19, 188, 32, 32));
    EXPECT_EQ (panel->writeSwitch().getBounds(), juce::Rectangle<int> (10, 270, 49, 46));

    // Each caption names its jack and spans the panel just under it; the switch switches on
    // clicks only and does not blink.
    std::vector<const ModulePanel::Built*> captions;
    for (const auto& b : panel->getWidgets())
        if (b.row.kind == PanelLayout::Kind::caption)
            captions.push_back (&b);
    ASSERT_EQ (captions.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        const auto& label = *static_cast<KTLabel*> (captions[(size_t) k]->component);
        EXPECT_EQ (label.getText(), "cv" + juce::String (k + 1));
        EXPECT_EQ (panel->jackAt (k)->getName(), label.getText());
        EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, panel->jackAt (k)->getBottom() - 2, 70, 17));
    }
    EXPECT_FALSE (panel->writeSwitch().dragSwitch);
    EXPECT_FALSE (panel->writeSwitch().blink);
    EXPECT_EQ (panel->writeSwitch().getNumStates(), 2);
}
} // namespace ModulePanelsTests

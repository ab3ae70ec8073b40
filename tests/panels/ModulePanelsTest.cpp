#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "panels/CVWriterPanel.h"
#include "panels/FendraPanel.h"
#include "panels/GainPanel.h"
#include "panels/QuindlePanel.h"
#include "panels/VantorPanel.h"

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
    const char* record; // a knob's or switch's parameter record, or "#k" for jack k
    juce::Rectangle<int> bounds;
};

juce::Component* widgetFor (ModulePanel& panel, const juce::String& key)
{
    if (key.startsWith ("#"))
        return panel.jackAt (key.substring (1).getIntValue());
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
                { { "drive", "50", 32.5f }, { "gain", "150%", 1.2f }, { "mix", "1e39", 1.0f }, { "mix", "-1e39", 1.0f } },
                { 0, 0, 208, 371 },
                { { "#1", { 88, 14, 32, 32 } }, { "#0", { 18, 14, 32, 32 } }, { "#2", { 157, 14, 32, 32 } },
                  { "drive", { 72, 147, 64, 64 } }, { "warmth", { 21, 66, 64, 64 } }, { "sag", { 122, 66, 64, 64 } },
                  { "gain", { 21, 221, 64, 64 } }, { "mix", { 122, 221, 64, 64 } }, { "bypass", { 76, 285, 55, 40 } } });

    // On the board the panel may be a pixel wider and is 370 or 372 high: the formulas follow.
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Fendra", 0);
    panel->setSize (209, 372);
    EXPECT_EQ (panel->knobFor ("drive")->getBounds(), juce::Rectangle<int> (72, 148, 64, 64));
    EXPECT_EQ (panel->knobFor ("mix")->getBounds(), juce::Rectangle<int> (123, 222, 64, 64));
    EXPECT_EQ (panel->knobFor ("mix")->label->getBounds(), juce::Rectangle<int> (123, 278, 64, 21)); // follows its knob
    EXPECT_EQ (panel->knobFor ("gain")->label->getText(), "volume");
}

TEST (ModulePanels, Gain)
{
    checkPanel ("Gain", { { "pan", "0%" }, { "gain", "100%" } },
                { { "pan", "50", 0.5f }, { "gain", "150", 1.5f }, { "gain", "900", 2.0f } }, { 0, 0, 139, 371 },
                { { "#0", { 26, 16, 32, 32 } }, { "#1", { 79, 16, 32, 32 } }, { "pan", { 37, 73, 64, 64 } },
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
                  { "low_type", { 161, 272, 24, 24 } }, { "high_type", { 161, 44, 24, 24 } }, { "bypass", { 145, 310, 55, 40 } } });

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

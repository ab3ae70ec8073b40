#include <gtest/gtest.h>

#include <functional>

#include "PanelTestKit.h"
#include "panels/FendraPanel.h"
#include "panels/GainPanel.h"
#include "panels/QuindlePanel.h"
#include "panels/ScopeDisplay.h"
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
    return panel.toggleFor (key);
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

TEST (ModulePanels, EnvFollower)
{
    checkPanel ("EnvFollower",
                { { "attack", "61%" }, { "release", "51%" }, { "hp_cutoff", "20hz" }, { "lp_cutoff", "20000hz" }, { "amp", "100%" } },
                { { "attack", "61", 0.80195f }, { "release", "50", 0.99949f }, { "attack", "150", 0.995f },
                  { "hp_cutoff", "1000", 1000.0f }, { "hp_cutoff", "5", 20.0f }, { "amp", "-50", -0.5f } },
                { 0, 0, 139, 371 },
                { { "scope", { 7, 20, 125, 76 } }, { "attack", { 5, 98, 64, 64 } }, { "release", { 69, 98, 64, 64 } },
                  { "hp_cutoff", { 5, 174, 64, 64 } }, { "lp_cutoff", { 69, 174, 64, 64 } }, { "amp", { 37, 252, 64, 64 } },
                  { "#0", { 53, 326, 32, 32 } }, { "use_sc", { 100, 310, 32, 36 } } });

    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "EnvFollower", 0);
    panel->setSize (139, 371);
    EXPECT_EQ (panel->knobFor ("hp_cutoff")->label->getText(), "low_cut");
    EXPECT_EQ (panel->knobFor ("amp")->label->getBounds(), juce::Rectangle<int> (37, 308, 64, 20));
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
                  { "sustain", { 5, 251, 64, 64 } }, { "release", { 69, 251, 64, 64 } }, { "#1", { 53, 325, 32, 32 } } });

    // The output keeps its distance from the bottom edge: higher in the bottom row.
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Adsr", 0);
    for (const auto& [height, y] : { std::pair { 372, 326 }, std::pair { 370, 324 } })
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
                  { "remap", { 53, 183, 32, 36 } }, { "invert", { 100, 183, 32, 36 } }, { "quantize", { 5, 237, 64, 64 } },
                  { "gain", { 69, 237, 64, 64 } }, { "#1", { 53, 325, 32, 32 } } });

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

#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "editor/PanelFactory.h"

#include <cmath>

namespace PanelKnobDragTests
{

using namespace PanelTestKit;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float arcEnd = KTKnob::arcStart + KTKnob::arcSpan;
/** A grab this far from the pointer, towards the far end of the arc: more than half a turn
    away from a pointer near either end. */
constexpr float farSide = 3.5f;

std::vector<KTKnob*> boundKnobs (ModulePanel& panel)
{
    std::vector<KTKnob*> knobs;
    for (const auto& b : panel.getWidgets())
        if (b.row.kind == PanelLayout::Kind::knob)
            if (auto* knob = static_cast<KTKnob*> (b.component); knob->parameter != nullptr)
                knobs.push_back (knob);
    return knobs;
}

/** The pixel at an angle (0 at twelve o'clock, clockwise) and radius about the knob's centre. */
juce::Point<int> pixelAt (const KTKnob& knob, float angle, float radius)
{
    return { knob.getWidth() / 2 + juce::roundToInt (radius * std::sin (angle)),
             knob.getHeight() / 2 - juce::roundToInt (radius * std::cos (angle)) };
}

float angleOf (const KTKnob& knob, juce::Point<int> pixel)
{
    return (float) std::atan2 ((double) (pixel.x - knob.getWidth() / 2), (double) (knob.getHeight() / 2 - pixel.y));
}

/** Grabs the knob at an angle and turns it from there: a quick first turn, a step back, then on
    in steps past the far end of the arc (never across the gap at the bottom). After every event
    the pointer is drawn where the mouse is (at the nearer end of the arc while the mouse is past
    one, within half a tick on a stepped knob), and the drag guard's reference is the pointer. */
void grabAndTurn (KTKnob& knob, float grab)
{
    const float direction = grab < 0.0f ? 1.0f : -1.0f;
    const float radius = 0.3f * (float) juce::jmin (knob.getWidth(), knob.getHeight());
    const float tolerance = knob.stepped ? 0.5f * KTKnob::arcSpan / (float) juce::jmax (1, knob.numTicks - 1) + 0.01f : 0.01f;

    const auto down = pixelAt (knob, grab, radius);
    knob.mouseDown (WidgetTest::mouse (knob, down, down, WidgetTest::left));
    for (const float turn : { 0.0f, 1.2f, 0.8f, 1.6f, 2.4f, 3.2f, 4.0f, 4.8f, 5.6f, 6.4f })
    {
        const float angle = juce::jlimit (-pi + 0.05f, pi - 0.05f, grab + direction * turn);
        const auto at = pixelAt (knob, angle, radius + 3.0f);
        knob.mouseDrag (WidgetTest::mouse (knob, at, down, WidgetTest::left, true));

        const float drawn = knob.angleForValue (knob.value);
        EXPECT_NEAR (drawn, juce::jlimit (KTKnob::arcStart, arcEnd, angleOf (knob, at)), tolerance) << "turned " << turn;
        EXPECT_EQ (knob.referenceAngle, drawn) << "turned " << turn;
    }
    knob.mouseUp (WidgetTest::mouse (knob, down, down, WidgetTest::none, true));

    const auto& host = *knob.parameter;
    EXPECT_NEAR (host.min + (host.max - host.min) * static_cast<const juce::AudioProcessorParameter&> (host).getValue(),
                 knob.value, 1e-4f * (host.max - host.min));
}
} // namespace

// Every knob of every panel type, on a panel built at the module's defaults and at a few host
// values: its reference is where its pointer is drawn, and grabbed at the pointer, a radian
// either side of it or on the far side, it turns the way the mouse goes.
TEST (PanelKnobDrag, EveryKnobTurnsFromWhereverItIsGrabbed)
{
    ASSERT_FALSE (PanelFactory::rows().empty());
    for (const auto& row : PanelFactory::rows())
    {
        SCOPED_TRACE (row.typeName);
        EditorFixture ef;
        ef.fixture.place (row.typeName, 0);
        ef.board().refresh();
        auto* panel = panelAt (ef, 0);
        ASSERT_NE (panel, nullptr);

        std::vector<juce::AudioProcessorParameter*> hosts;
        std::vector<float> defaults;
        for (auto* knob : boundKnobs (*panel))
        {
            hosts.push_back (knob->parameter);
            defaults.push_back (hosts.back()->getValue());
        }

        for (const float hostValue : { -1.0f, 0.03f, 0.3f, 0.97f }) // -1: the defaults
            for (const float grab : { 0.0f, 1.0f, -1.0f, farSide })
            {
                SCOPED_TRACE (testing::Message() << "host " << hostValue << " grabbed " << grab << " rad from the pointer");
                for (size_t i = 0; i < hosts.size(); ++i)
                    hostSets (*hosts[i], hostValue < 0.0f ? defaults[i] : hostValue);
                ef.board().refresh();
                panel = panelAt (ef, 0);
                ASSERT_NE (panel, nullptr);

                for (auto* knob : boundKnobs (*panel))
                {
                    SCOPED_TRACE (knob->getName());
                    const float pointer = knob->angleForValue (knob->value);
                    EXPECT_EQ (knob->referenceAngle, pointer);
                    const float offset = grab == farSide && pointer > 0.0f ? -farSide : grab;
                    grabAndTurn (*knob, juce::jlimit (-pi + 0.05f, pi - 0.05f, pointer + offset));
                }
            }
    }
}
} // namespace PanelKnobDragTests

#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "editor/PanelFactory.h"

#include <cmath>
#include <optional>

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

bool onArc (float angle) { return angle >= KTKnob::arcStart && angle <= arcEnd; }

/** How far a drawn pointer may lie from the mouse: half a tick on a stepped knob. */
float pointerTolerance (const KTKnob& knob)
{
    return knob.stepped ? 0.5f * KTKnob::arcSpan / (float) juce::jmax (1, knob.numTicks - 1) + 0.01f : 0.01f;
}

/** Grabs the knob at an angle and turns it from there: a quick first turn, a step back, then on
    in steps past the far end of the arc (never across the gap at the bottom). A grab in the gap
    moves nothing until the mouse reaches the arc; from then on, after every event the pointer is
    drawn where the mouse is (at the nearer end of the arc while the mouse is past one, within
    half a tick on a stepped knob). */
void grabAndTurn (KTKnob& knob, float grab)
{
    const float direction = grab < 0.0f ? 1.0f : -1.0f;
    const float radius = 0.3f * (float) juce::jmin (knob.getWidth(), knob.getHeight());
    const float tolerance = pointerTolerance (knob);
    const float grabbedAt = knob.value;
    bool caught = false;

    const auto down = pixelAt (knob, grab, radius);
    knob.mouseDown (WidgetTest::mouse (knob, down, down, WidgetTest::left));
    for (const float turn : { 0.0f, 1.2f, 0.8f, 1.6f, 2.4f, 3.2f, 4.0f, 4.8f, 5.6f, 6.4f })
    {
        const float angle = juce::jlimit (-pi + 0.05f, pi - 0.05f, grab + direction * turn);
        const auto at = pixelAt (knob, angle, radius + 3.0f);
        knob.mouseDrag (WidgetTest::mouse (knob, at, down, WidgetTest::left, true));

        caught = caught || onArc (angleOf (knob, at));
        if (caught)
            EXPECT_NEAR (knob.angleForValue (knob.value), juce::jlimit (KTKnob::arcStart, arcEnd, angleOf (knob, at)), tolerance)
                << "turned " << turn;
        else
            EXPECT_EQ (knob.value, grabbedAt) << "turned " << turn << " in the gap";
    }
    EXPECT_TRUE (caught);
    knob.mouseUp (WidgetTest::mouse (knob, down, down, WidgetTest::none, true));

    const auto& host = *knob.parameter;
    EXPECT_NEAR (host.min + (host.max - host.min) * static_cast<const juce::AudioProcessorParameter&> (host).getValue(),
                 knob.value, 1e-4f * (host.max - host.min));
}
} // namespace

// Every knob of every panel type, on a panel built at the module's defaults and at a few host
// values: grabbed at the pointer, a radian either side of it or on the far side, it turns the
// way the mouse goes.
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
                    const float offset = grab == farSide && pointer > 0.0f ? -farSide : grab;
                    grabAndTurn (*knob, juce::jlimit (-pi + 0.05f, pi - 0.05f, pointer + offset));
                }
            }
    }
}

// A knob grabbed at its centre or in the gap below its arc moves nothing (no value, no label, no
// gesture with the host) until the mouse reaches the arc away from the centre; from that event
// on the pointer follows the mouse. A plain, a skewed and a stepped knob, and two whose ranges
// do not start at 0, at their defaults and at a few host values.
TEST (PanelKnobDrag, AKnobGrabbedAtItsCentreOrInItsGapWaitsForTheArc)
{
    struct Knob
    {
        const char* type;
        const char* record;
    };
    const Knob knobs[] = {
        { "LFO", "rate" },          // plain, 120 px
        { "Quindle", "high_freq" }, // skewed
        { "LFO", "waveform" },      // stepped, 120 px
        { "Gain", "pan" },          // -1..1
        { "Quindle", "high_gain" }, // -16..16 dB
    };

    /** A grab: where the press lands, then pointer positions that must move nothing (offsets
        from the knob's centre in pixels, or angles in the gap at a fraction of the knob's size),
        and the angle on the arc the mouse goes to at last (none: released before). */
    struct Grab
    {
        const char* what;
        std::vector<juce::Point<float>> wait; // at the centre: pixels; in the gap: (angle, fraction)
        bool inGap;
        std::optional<float> arcAngle;
    };
    const Grab grabs[] = {
        { "centre, pulled down", { { 0, 0 }, { 0, 2 }, { 0, 4 }, { 0, 8 }, { 0, 25 } }, false, 2.3f },
        { "centre, pulled down 1 px left of the centre line", { { 0, 0 }, { -1, 2 }, { -1, 3 }, { -1, 6 }, { -1, 20 } }, false, -2.3f },
        { "centre, pulled down 1 px right of the centre line", { { 0, 0 }, { 1, 2 }, { 1, 3 }, { 1, 6 }, { 1, 20 } }, false, 2.3f },
        { "centre, pulled down and let go", { { 0, 0 }, { 0, 3 }, { 1, 5 }, { -1, 5 } }, false, std::nullopt },
        { "centre, pulled left", { { 0, 0 }, { -2, 0 }, { -4, 1 }, { -5, 0 } }, false, -1.5f },
        { "centre, pulled right", { { 0, 0 }, { 2, 0 }, { 4, -1 }, { 5, 0 } }, false, 1.5f },
        { "centre, pulled up", { { 0, 0 }, { 0, -2 }, { -1, -4 }, { 0, -5 } }, false, 0.0f },
        { "gap, left of the bottom", { { -2.85f, 0.3f }, { -2.9f, 0.2f }, { -3.05f, 0.45f }, { -2.6f, 0.4f } }, true, -2.2f },
        { "gap, right of the bottom", { { 2.85f, 0.3f }, { 2.9f, 0.2f }, { 3.05f, 0.45f }, { 2.6f, 0.4f } }, true, 2.2f },
        { "gap, across the bottom and let go", { { 2.7f, 0.3f }, { 3.1f, 0.3f }, { -3.1f, 0.3f }, { -2.7f, 0.3f } }, true, std::nullopt },
    };

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (juce::String (k.type) + " " + k.record);
        EditorFixture ef;
        auto* panel = placeWithPanel (ef, k.type, 0);
        ASSERT_NE (panel, nullptr);
        auto* knobPtr = panel->knobFor (k.record);
        ASSERT_NE (knobPtr, nullptr);
        auto& knob = *knobPtr;
        ASSERT_NE (knob.parameter, nullptr);
        auto& host = static_cast<juce::AudioProcessorParameter&> (*knob.parameter);
        const float size = (float) juce::jmin (knob.getWidth(), knob.getHeight());
        const juce::Point<int> centre (knob.getWidth() / 2, knob.getHeight() / 2);
        const float defaultValue = host.getValue();

        for (const float hostValue : { -1.0f, 0.1f, 0.3f, 0.7f }) // -1: the default
            for (const auto& grab : grabs)
            {
                SCOPED_TRACE (testing::Message() << "host " << hostValue << ", " << grab.what);
                hostSets (host, hostValue < 0.0f ? defaultValue : hostValue);
                knob.timerCallback (KTKnob::hostTimer);
                knob.timerCallback (KTKnob::captionTimer);

                const auto pixel = [&] (juce::Point<float> p)
                {
                    return grab.inGap ? pixelAt (knob, p.x, p.y * size) : centre + p.toInt();
                };
                const float before = knob.value;
                const float hostBefore = host.getValue();
                const auto labelBefore = knob.label != nullptr ? knob.label->getText() : juce::String();
                WidgetTest::ParameterRecorder recorder (host);

                const auto down = pixel (grab.wait.front());
                knob.mouseDown (WidgetTest::mouse (knob, down, down, WidgetTest::left));
                for (const auto& p : grab.wait)
                {
                    const auto at = pixel (p);
                    knob.mouseDrag (WidgetTest::mouse (knob, at, down, WidgetTest::left, true));
                    SCOPED_TRACE (testing::Message() << "at " << (at - centre).toString());
                    EXPECT_EQ (knob.value, before);
                    EXPECT_EQ (host.getValue(), hostBefore);
                    if (knob.label != nullptr)
                        EXPECT_EQ (knob.label->getText(), labelBefore);
                    EXPECT_EQ (recorder.begins, 0);
                    EXPECT_EQ (recorder.changes, 0);
                }

                auto last = pixel (grab.wait.back());
                if (grab.arcAngle.has_value())
                {
                    // On the arc the drag catches the knob, and from there it follows.
                    for (const float angle : { *grab.arcAngle, *grab.arcAngle * 0.5f - 0.4f })
                    {
                        last = pixelAt (knob, angle, 0.35f * size);
                        knob.mouseDrag (WidgetTest::mouse (knob, last, down, WidgetTest::left, true));
                        EXPECT_NEAR (knob.angleForValue (knob.value), angleOf (knob, last), pointerTolerance (knob)) << "at " << angle;
                        if (! knob.stepped) // a stepped knob sends nothing while it stays on its tick
                            EXPECT_NEAR (host.getValue(), (knob.value - knob.parameter->min) / (knob.parameter->max - knob.parameter->min), 1e-5f);
                    }
                    EXPECT_EQ (recorder.begins, 1);
                }
                knob.mouseUp (WidgetTest::mouse (knob, last, down, WidgetTest::none, true));
                EXPECT_EQ (recorder.ends, recorder.begins.load());
                EXPECT_FALSE (knob.isBeingDragged());
            }
    }
}

// A knob whose record the module's state lacks is bound to nothing: press, drag, command-click,
// right-click and double-click leave its value and its label alone, and open no editor (a knob
// that is bound opens one).
TEST (PanelKnobDrag, AKnobBoundToNothingIgnoresThePointer)
{
    struct Clicks : KTKnob::Listener
    {
        void knobValueChanged (KTKnob*) override { ++changed; }
        void knobDragStarted (KTKnob*) override { ++started; }
        void knobRightClicked (KTKnob*) override { ++rightClicks; }
        int changed = 0, started = 0, rightClicks = 0;
    };
    Clicks clicks; // outlives the panels
    EditorFixture ef;
    auto* node = ef.fixture.place ("Fendra", 0);
    {
        const StateLock::ScopedLockType sl (ef.processor().getStateLock());
        auto params = node->state.getChildWithName (NodeBase::PARAMS);
        params.removeChild (params.getChildWithName ("sag"), nullptr);
    }
    ef.board().refresh();
    auto* panel = panelAt (ef, 0);
    ASSERT_NE (panel, nullptr);
    auto& knob = *panel->knobFor ("sag");
    ASSERT_EQ (knob.parameter, nullptr);
    ASSERT_NE (knob.label, nullptr);

    knob.addListener (&clicks);

    const float before = knob.value;
    const auto labelBefore = knob.label->getText();
    const juce::Point<int> centre (knob.getWidth() / 2, knob.getHeight() / 2);
    const auto top = pixelAt (knob, 0.0f, 0.35f * (float) knob.getWidth());

    knob.mouseDown (WidgetTest::mouse (knob, top, top, WidgetTest::left));
    for (const float angle : { 0.0f, 0.5f, 1.5f, 2.4f, 2.0f, -1.0f })
        knob.mouseDrag (WidgetTest::mouse (knob, pixelAt (knob, angle, 0.35f * (float) knob.getWidth()), top, WidgetTest::left, true));
    knob.mouseUp (WidgetTest::mouse (knob, top, top, WidgetTest::none, true));
    EXPECT_EQ (knob.value, before);
    knob.mouseDown (WidgetTest::mouse (knob, centre, centre, WidgetTest::commandLeft));
    knob.mouseDown (WidgetTest::mouse (knob, centre, centre, WidgetTest::right));
    knob.mouseDoubleClick (WidgetTest::mouse (knob, centre, centre, WidgetTest::left));

    EXPECT_EQ (knob.value, before);
    EXPECT_EQ (knob.label->getText(), labelBefore);
    EXPECT_EQ (knob.label->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (clicks.changed + clicks.started + clicks.rightClicks, 0);
    EXPECT_FALSE (knob.isBeingDragged());

    auto& bound = *panel->knobFor ("drive");
    bound.mouseDoubleClick (WidgetTest::mouse (bound, centre, centre, WidgetTest::left));
    EXPECT_NE (bound.label->getCurrentTextEditor(), nullptr);
}
} // namespace PanelKnobDragTests

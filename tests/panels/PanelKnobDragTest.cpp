#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "editor/PanelFactory.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PanelKnobDragTests
{

using namespace PanelTestKit;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;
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

/** The arc is drawn this far from the knob's centre; the pointer turns the knob from two thirds
    of that out. */
constexpr float arcRadius = 23.833f;
constexpr float ring = arcRadius * 2.0f / 3.0f;

/** An offset from the centre at an angle (0 at twelve o'clock, clockwise) and a radius. */
juce::Point<float> polar (float angle, float radius)
{
    return { radius * std::sin (angle), -radius * std::cos (angle) };
}

float angleOf (juce::Point<float> fromCentre)
{
    return std::atan2 (fromCentre.x, -fromCentre.y);
}

/** How far a drawn pointer may lie from the mouse: half a tick on a stepped knob. */
float pointerTolerance (const KTKnob& knob)
{
    return knob.stepped ? 0.5f * KTKnob::arcSpan / (float) juce::jmax (1, knob.numTicks - 1) + 0.01f : 0.01f;
}

/** The knob shows what its parameter holds (the step its module runs, on a stepped knob). */
void expectShowsTheHost (KTKnob& knob)
{
    const auto& p = *knob.parameter;
    const float held = p.min + (p.max - p.min) * static_cast<const juce::AudioProcessorParameter&> (p).getValue();
    EXPECT_NEAR (knob.stepped ? std::round (held) : held, knob.value, 1e-4f * (p.max - p.min));
}

/** What a drag's event does to the knob: the pointer goes where the mouse is, the value stays,
    the value goes to an end of the range; or, right at an end of the arc, either. */
enum Expect
{
    follows,
    holds,
    toMax,
    toMin,
    any
};

struct Step
{
    juce::Point<float> at; // from the knob's centre
    Expect expect;
};

/** One drag event to a point of the knob, and the check of what it did. */
void drag (KTKnob& knob, juce::Point<float> at, juce::Point<float> pressedAt, Expect expect, const juce::String& where)
{
    SCOPED_TRACE ("at " + where);
    const float before = knob.value;
    knob.mouseDrag (WidgetTest::mouseAt (knob, at, pressedAt, WidgetTest::left, true));
    const juce::Point<float> centre (0.5f * (float) knob.getWidth(), 0.5f * (float) knob.getHeight());
    switch (expect)
    {
        case follows: EXPECT_NEAR (knob.angleForValue (knob.value), angleOf (at - centre), pointerTolerance (knob)); break;
        case holds: EXPECT_EQ (knob.value, before); break;
        case toMax: EXPECT_EQ (knob.value, knob.maxValue); break;
        case toMin: EXPECT_EQ (knob.value, knob.minValue); break;
        case any: break;
    }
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

// A knob grabbed inside its ring or in the gap below its arc moves nothing (no value, no label,
// no gesture with the host) until the mouse reaches the ring over the arc; the waits go up to the
// ring's edge. From the catch on, the pointer follows the mouse on the ring; back inside the ring
// or in the gap nothing moves, except that a sweep along the ring past an end holds that end. A
// plain, a skewed and a stepped knob, and two whose ranges do not start at 0, at their defaults
// and at a few host values.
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

    constexpr float in = ring - 0.25f;  // just inside the ring's edge
    constexpr float out = ring + 0.25f; // just on the ring
    const auto down = [] (float x, float y) { return juce::Point<float> (x, y); };

    /** A grab: where the press lands and the pointer positions that must move nothing (offsets
        from the knob's centre), then the angle on the ring's edge the mouse catches the knob at
        (none: released before). */
    struct Grab
    {
        const char* what;
        std::vector<juce::Point<float>> wait;
        std::optional<float> catchAt;
    };
    const Grab grabs[] = {
        { "centre, pulled down into the gap", { down (0, 0), down (0, 2), down (0, 8), down (0, 12), down (0, in), down (0, out), down (0, 30) }, 2.3f },
        { "centre, pulled down 1 px left of the centre line", { down (0, 0), down (-1, 2), down (-1, 3), down (-1, 12), down (-1, 15.8f), down (-1, 16.1f), down (-1, 30) }, -2.3f },
        { "centre, pulled down 1 px right of the centre line", { down (0, 0), down (1, 2), down (1, 3), down (1, 12), down (1, 15.8f), down (1, 16.1f), down (1, 30) }, 2.3f },
        { "centre, pulled down and let go", { down (0, 0), down (0, 3), down (1, 5), down (-1, 5), down (0, in) }, std::nullopt },
        { "centre, pulled left", { down (0, 0), down (-2, 0), down (-4, 1), down (-8, 0), down (-in, 0) }, -1.5f },
        { "centre, pulled right", { down (0, 0), down (2, 0), down (4, -1), down (8, 0), down (in, 0) }, 1.5f },
        { "centre, pulled up", { down (0, 0), down (0, -2), down (-1, -4), down (0, -8), down (0, -in) }, 0.0f },
        { "lower half of the cap, to the ring's edge at either end",
          { down (0, 8), down (-6, 8), down (-8, 10.7f), polar (KTKnob::arcStart, in), polar (arcEnd, in), down (0, in) }, -2.4f },
        { "gap, left of the bottom", { polar (-2.85f, out), polar (-2.9f, 22), polar (-3.05f, 30), polar (-2.6f, out), polar (-2.6f, 28) }, -2.2f },
        { "gap, right of the bottom", { polar (2.85f, out), polar (2.9f, 22), polar (3.05f, 30), polar (2.6f, out), polar (2.6f, 28) }, 2.2f },
        { "gap, across the bottom and let go", { polar (2.7f, out), polar (3.1f, 20), polar (-3.1f, 20), polar (-2.7f, 30) }, std::nullopt },
        { "gap, pushed up through the centre to the top", { down (0, 25), down (0, out), down (0, in), down (0, 8), down (0, 0), down (0, -8), down (0, -in) }, 0.0f },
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
        const juce::Point<float> centre (0.5f * (float) knob.getWidth(), 0.5f * (float) knob.getHeight());
        const float defaultValue = host.getValue();

        for (const float hostValue : { -1.0f, 0.1f, 0.3f, 0.7f }) // -1: the default
            for (const auto& grab : grabs)
            {
                SCOPED_TRACE (testing::Message() << "host " << hostValue << ", " << grab.what);
                hostSets (host, hostValue < 0.0f ? defaultValue : hostValue);
                knob.timerCallback (KTKnob::hostTimer);
                knob.timerCallback (KTKnob::captionTimer);

                const float before = knob.value;
                const float hostBefore = host.getValue();
                const auto labelBefore = knob.label != nullptr ? knob.label->getText() : juce::String();
                WidgetTest::ParameterRecorder recorder (host);

                const auto pressedAt = centre + grab.wait.front();
                knob.mouseDown (WidgetTest::mouseAt (knob, pressedAt, pressedAt, WidgetTest::left));
                for (const auto& p : grab.wait)
                {
                    knob.mouseDrag (WidgetTest::mouseAt (knob, centre + p, pressedAt, WidgetTest::left, true));
                    SCOPED_TRACE (testing::Message() << "at " << p.toString());
                    EXPECT_EQ (knob.value, before);
                    EXPECT_EQ (host.getValue(), hostBefore);
                    if (knob.label != nullptr)
                        EXPECT_EQ (knob.label->getText(), labelBefore);
                    EXPECT_EQ (recorder.begins, 0);
                    EXPECT_EQ (recorder.changes, 0);
                }

                auto last = centre + grab.wait.back();
                if (grab.catchAt.has_value())
                {
                    // The catch at the ring's edge, then on: along the ring (follows), back
                    // inside and through the centre into the gap (holds), back onto the ring
                    // from the gap (follows), a sweep past the end (its end), across the bottom
                    // (holds it), onto the ring past the other end and a sweep past that end.
                    const float a = *grab.catchAt;
                    const float b = 0.5f * a - 0.4f;
                    const Step steps[] = {
                        { polar (a, out), follows },     { polar (b, out), follows },
                        { polar (b, 30), follows },      { polar (b, in), holds },
                        { down (0, 0), holds },          { polar (pi, in), holds },
                        { polar (pi - 0.05f, 30), holds }, { polar (2.8f, 30), holds },
                        { polar (2.2f, 30), follows },   { polar (1.4f, 30), follows },
                        { polar (2.2f, 30), follows },   { polar (2.8f, 30), toMax },
                        { polar (-2.8f, 30), toMax },    { polar (-2.2f, 30), follows },
                        { polar (-1.6f, 30), follows },  { polar (-2.2f, 30), follows },
                        { polar (-2.8f, 30), toMin },    { polar (-3.1f, 22), toMin },
                    };
                    for (const auto& step : steps)
                    {
                        last = centre + step.at;
                        drag (knob, last, pressedAt, step.expect, step.at.toString());
                    }
                    EXPECT_EQ (recorder.begins, 1);
                }
                knob.mouseUp (WidgetTest::mouseAt (knob, last, pressedAt, WidgetTest::none, true));
                EXPECT_EQ (recorder.ends, recorder.begins.load());
                EXPECT_FALSE (knob.isBeingDragged());
                expectShowsTheHost (knob);
            }
    }
}

// On screen, at the editor's default scale and at the smallest it takes: the ring begins two
// thirds of the drawn arc's radius out (12 of 18 px at 0.75, 6.5 of 9.8 px at 0.41). The pointer
// moves in whole screen pixels. Knobs of 64 and 120 px: plain, skewed, stepped, and ranges that do
// not start at 0.
TEST (PanelKnobDrag, AKnobMovesOnlyWithThePointerOnItsRingAtEveryScale)
{
    struct Knob
    {
        const char* type;
        const char* record;
    };
    const Knob knobs[] = {
        { "Tarrow", "feedback" },   // plain, 64 px
        { "LFO", "rate" },          // plain, 120 px
        { "Vantor", "attack" },     // skewed, 1..120 ms
        { "Quindle", "high_freq" }, // skewed, 800..20000 Hz
        { "LFO", "waveform" },      // stepped, 120 px
        { "Quindle", "high_gain" }, // -16..16 dB
        { "Gain", "pan" },          // -1..1
    };

    /** A gesture: where the press lands (screen pixels from the knob's centre) and where the
        pointer goes, each point with what the knob does there; the gesture catches the knob or
        not. */
    struct Gesture
    {
        juce::String what;
        juce::Point<float> press;
        std::vector<Step> path;
        bool catches;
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

        for (const float scale : { QuilletEditor::defaultScale, QuilletEditor::minimumScale })
        {
            SCOPED_TRACE (testing::Message() << "scale " << scale);
            ef.editor->uiScale = scale;
            ef.board().resized();
            ASSERT_EQ (panel->getTransform(), juce::AffineTransform::scale (scale));

            const auto screenCentre = ef.editor->getLocalPoint (&knob, juce::Point<float> (0.5f * (float) knob.getWidth(), 0.5f * (float) knob.getHeight()));
            const auto toKnob = [&] (juce::Point<float> screenOffset) { return knob.getLocalPoint (ef.editor.get(), screenCentre + screenOffset); };
            const float ringOnScreen = ring * scale;
            const float arcOnScreen = arcRadius * scale;
            const int arcPixels = juce::roundToInt (arcOnScreen);
            const auto onRing = [ringOnScreen] (juce::Point<float> p) { return p.getDistanceFromOrigin() >= ringOnScreen; };

            std::vector<Gesture> gestures;

            // Pressed on the arc at 3 or 9 o'clock, dragged straight in to the centre pixel by
            // pixel (on the line through the centre and a pixel above or below it) and let go
            // there: the value is what the ring's edge gave.
            for (const int side : { 1, -1 })
                for (const int jitter : { 0, -1, 1 })
                {
                    Gesture g { juce::String (side > 0 ? "from 3" : "from 9") + " o'clock in to the centre, " + juce::String (jitter) + " px",
                                { (float) (side * arcPixels), 0.0f }, {}, true };
                    g.path.push_back ({ polar ((float) side * (halfPi + 0.3f), arcOnScreen), follows });
                    for (int x = arcPixels; x >= 0; --x)
                    {
                        const juce::Point<float> p ((float) (side * x), x == 0 ? 0.0f : (float) jitter);
                        g.path.push_back ({ p, onRing (p) ? follows : holds });
                    }
                    gestures.push_back (g);
                }

            // Grabbed on the arc at the top and pulled straight down through the centre into
            // the gap, on the centre line and a pixel either side of it: from the ring's edge
            // on nothing moves, and no end is reached.
            for (const int x : { 0, -1, 1 })
            {
                Gesture g { "pulled down from the top, " + juce::String (x) + " px", { (float) x, (float) -arcPixels }, {}, true };
                g.path.push_back ({ polar (0.3f, arcOnScreen), follows });
                bool cameInside = false;
                for (int y = -arcPixels; y <= arcPixels + 3; ++y)
                {
                    const juce::Point<float> p ((float) x, (float) y);
                    cameInside = cameInside || ! onRing (p);
                    g.path.push_back ({ p, cameInside ? holds : follows });
                }
                gestures.push_back (g);
            }

            // Pressed in the gap and pushed straight up past the top: nothing moves until the
            // pointer reaches the ring at the top, where the knob is caught and follows.
            for (const int x : { 0, -1, 1 })
            {
                Gesture g { "pushed up from the gap, " + juce::String (x) + " px", { (float) x, (float) arcPixels }, {}, true };
                for (int y = arcPixels; y >= -arcPixels - 2; --y)
                {
                    const juce::Point<float> p ((float) x, (float) y);
                    g.path.push_back ({ p, y < 0 && onRing (p) ? follows : holds });
                }
                gestures.push_back (g);
            }

            // Pressed on the lower half of the cap, 6 px below the centre, 3 px right of that
            // and at (-6, +8) px as the default scale shows them, and moved 2 to 4 px (up,
            // right, down, and 2 px to the left): nothing moves. The points are the same spots
            // on the cap at every scale; at 0.41, (-6, +8) screen pixels lie on the ring, at its
            // lower left end.
            const float design = scale / QuilletEditor::defaultScale;
            for (const auto press : { juce::Point<float> (0.0f, 6.0f), juce::Point<float> (3.0f, 6.0f), juce::Point<float> (-6.0f, 8.0f) })
                for (const auto move : { juce::Point<float> (0, -1), juce::Point<float> (1, 0), juce::Point<float> (0, 1), juce::Point<float> (-1, 0) })
                {
                    Gesture g { "pressed at " + press.toString() + ", moved " + move.toString(), press * design, {}, false };
                    for (const float by : { 2.0f, 3.0f, 4.0f })
                        if (move.x >= 0.0f || by == 2.0f)
                            g.path.push_back ({ (press + move * by) * design, holds });
                    gestures.push_back (g);
                }

            // Swept along the ring from the top past either end and on to the bottom of the
            // gap: the end holds.
            for (const float direction : { 1.0f, -1.0f })
            {
                Gesture g { direction > 0 ? "swept past the maximum" : "swept past the minimum", polar (0.0f, arcOnScreen), {}, true };
                for (float a = 0.3f; a < pi - 0.02f; a += 0.05f)
                    g.path.push_back ({ polar (direction * a, arcOnScreen), a <= arcEnd - 0.01f ? follows : a >= arcEnd + 0.01f ? (direction > 0 ? toMax : toMin) : any });
                gestures.push_back (g);
            }

            for (const auto& g : gestures)
            {
                SCOPED_TRACE (g.what);
                hostSets (host, 0.3f);
                knob.timerCallback (KTKnob::hostTimer);
                const float before = knob.value;
                WidgetTest::ParameterRecorder recorder (host);

                const auto pressedAt = toKnob (g.press);
                knob.mouseDown (WidgetTest::mouseAt (knob, pressedAt, pressedAt, WidgetTest::left));
                for (const auto& step : g.path)
                    drag (knob, toKnob (step.at), pressedAt, step.expect, step.at.toString());
                knob.mouseUp (WidgetTest::mouseAt (knob, toKnob (g.path.back().at), pressedAt, WidgetTest::none, true));

                EXPECT_EQ (recorder.begins, g.catches ? 1 : 0);
                EXPECT_EQ (recorder.ends, recorder.begins.load());
                if (! g.catches)
                    EXPECT_EQ (knob.value, before);
                expectShowsTheHost (knob);
            }
        }
    }
}

// The Gain panel's gain knob as a musician meets it in a host. A host change lands less than a
// tick before a quick turn let go within that tick: after the next tick the knob shows what its
// parameter holds, not the host's older value. A host loads a state while the knob is held: the
// gesture ends on the parameter the knob had before the loaded values come, the rest of the drag
// reaches no host parameter, every gesture begun on any parameter is ended, and the rebuilt knob
// shows what its parameter holds.
TEST (PanelKnobDrag, AQuickTurnOrAStateLoadInADragLeavesTheKnobShowingItsParameter)
{
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, "Gain", 0);
    ASSERT_NE (panel, nullptr);
    auto* knob = panel->knobFor ("gain");
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (knob->parameter, nullptr);
    auto& host = static_cast<juce::AudioProcessorParameter&> (*knob->parameter);
    const juce::Point<float> centre (0.5f * (float) knob->getWidth(), 0.5f * (float) knob->getHeight());
    const auto at = [&] (float angle) { return centre + polar (angle, 20.0f); };
    const auto press = [&] (float angle) { knob->mouseDown (WidgetTest::mouseAt (*knob, at (angle), at (angle), WidgetTest::left)); };
    const auto dragTo = [&] (float angle, float from)
    { knob->mouseDrag (WidgetTest::mouseAt (*knob, at (angle), at (from), WidgetTest::left, true)); };
    const auto release = [&] (float angle, float from)
    { knob->mouseUp (WidgetTest::mouseAt (*knob, at (angle), at (from), WidgetTest::none, true)); };

    hostSets (host, 0.2f);
    knob->timerCallback (KTKnob::hostTimer);
    hostSets (host, 0.6f); // waits for the knob's next tick
    press (0.0f);
    dragTo (0.6f, 0.0f);
    dragTo (1.5f, 0.0f);
    release (1.5f, 0.0f);
    knob->timerCallback (KTKnob::hostTimer);
    EXPECT_NEAR (knob->angleForValue (knob->value), 1.5f, 0.01f);
    expectShowsTheHost (*knob);

    const auto saved = ef.fixture.save();
    std::vector<std::unique_ptr<WidgetTest::GestureLog>> logs;
    for (int i = 0; i < Quillet::numSlotParameters; ++i)
        logs.push_back (std::make_unique<WidgetTest::GestureLog> (*ef.processor().getSlotParameter (i)));
    auto& held = *logs[(size_t) host.getParameterIndex()];

    press (0.0f);
    dragTo (-0.6f, 0.0f);
    ASSERT_EQ (held.events, "[v");
    const int since = ef.board().getRebuildCount();
    ef.processor().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (held.events.substr (0, 3), "[v]"); // ended before the loaded values came
    std::vector<std::string> loaded;
    for (const auto& log : logs)
        loaded.push_back (log->events);

    dragTo (-1.5f, 0.0f);
    dragTo (0.5f, 0.0f);
    release (0.5f, 0.0f);
    for (size_t i = 0; i < logs.size(); ++i)
    {
        EXPECT_EQ (logs[i]->events, loaded[i]) << "parameter " << i;
        EXPECT_TRUE (logs[i]->gesturesPaired()) << "parameter " << i << ": " << logs[i]->events;
    }

    ASSERT_TRUE (ef.waitForRebuild (since));
    panel = panelAt (ef, 0);
    ASSERT_NE (panel, nullptr);
    knob = panel->knobFor ("gain");
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (knob->parameter, nullptr);
    knob->timerCallback (KTKnob::hostTimer);
    expectShowsTheHost (*knob);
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

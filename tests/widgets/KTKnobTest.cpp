#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"

#include <cmath>
#include <functional>
#include <thread>

namespace KTKnobTests
{

using namespace WidgetTest;

namespace
{
struct KnobListener : KTKnob::Listener
{
    void knobValueChanged (KTKnob*) override { ++changed; }
    void knobDragStarted (KTKnob*) override { ++started; }
    void knobDragEnded (KTKnob*) override { ++ended; }
    void knobRightClicked (KTKnob*) override { ++rightClicks; }
    int changed = 0, started = 0, ended = 0, rightClicks = 0;
};

/** A 64 x 64 knob at the origin bound to host parameter 0 of a real processor. */
struct KnobFixture : ::testing::Test
{
    void bind (float min, float max, float defaultValue = 0.0f)
    {
        param = parameter (processor, 0, min, max, defaultValue);
        setFromHost (*param, 0.0f);
        knob.setBounds (0, 0, 64, 64);
        knob.attachTo (param);
        knob.addListener (&listener);
    }

    void press (juce::Point<int> at, juce::ModifierKeys mods = left)
    {
        downAt = at;
        knob.mouseDown (mouse (knob, at, at, mods));
    }
    void drag (juce::Point<int> to, juce::ModifierKeys mods = left) { knob.mouseDrag (mouse (knob, to, downAt, mods, true)); }
    void release (juce::Point<int> at) { knob.mouseUp (mouse (knob, at, downAt, none, true)); }

    QuilletAudioProcessor processor;
    QLAudioParameterFloat* param = nullptr;
    KTKnob knob;
    KnobListener listener;
    juce::Point<int> downAt;
};

float valueAtAngle (float angle) { return (angle - KTKnob::arcStart) / KTKnob::arcSpan; }
} // namespace

TEST (KTKnobSkew, CurveRoundTripsPointerAndValue)
{
    // (skew factor, skew magnitude): linear, both near-linear branches, strong skews either way.
    const std::pair<float, float> curves[] = { { 0.0f, 1.0f }, { 0.5f, 1.0f }, { 0.50001f, 0.7f }, { 0.25f, 2.0f },
                                               { 0.8f, 0.3f }, { 0.1f, 6.0f }, { 0.95f, 0.05f } };
    for (const auto& [s, m] : curves)
    {
        for (int i = 0; i <= 40; ++i)
        {
            const float p = (float) i / 40.0f;
            const float n = KTKnob::pointerToNormalised (p, s, m);
            ASSERT_TRUE (std::isfinite (n)) << s << " " << m << " " << p;
            EXPECT_NEAR (KTKnob::normalisedToPointer (n, s, m), p, 2e-4f) << "skew " << s << " mag " << m << " p " << p;
            if (s == 0.0f && m == 1.0f)
                EXPECT_NEAR (n, p, 1e-6f);
        }
        EXPECT_NEAR (KTKnob::pointerToNormalised (0.0f, s, m), 0.0f, 1e-4f);
        EXPECT_NEAR (KTKnob::pointerToNormalised (1.0f, s, m), 1.0f, 1e-4f);
    }

    // A skewed curve really bends: half the arc is not half the range.
    EXPECT_LT (KTKnob::pointerToNormalised (0.5f, 0.8f, 0.3f), 0.4f);
}

TEST_F (KnobFixture, DragStartsAfterTwoPixelsWithOneGesture)
{
    bind (0.0f, 100.0f);
    ParameterRecorder host (*param);

    press ({ 32, 10 });
    drag ({ 33, 10 });
    EXPECT_EQ (knob.value, 0.0f);
    EXPECT_EQ (host.begins, 0);

    drag ({ 34, 10 }); // 2 px: the drag starts and the value follows the angle
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (listener.started, 1);
    const float angle = std::atan2 (2.0f, 22.0f);
    EXPECT_NEAR (knob.value, 100.0f * valueAtAngle (angle), 1e-3f);
    EXPECT_NEAR (host.last, knob.value / 100.0f, 1e-6f);

    drag ({ 60, 32 }); // three o'clock
    EXPECT_NEAR (knob.value, 100.0f * valueAtAngle (juce::MathConstants<float>::halfPi), 1e-3f);
    drag ({ 60, 30 });
    release ({ 60, 30 });

    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    EXPECT_EQ (listener.ended, 1);
    EXPECT_FALSE (knob.isBeingDragged());
    EXPECT_TRUE (knob.isTimerRunning (KTKnob::captionTimer));
}

TEST_F (KnobFixture, DragPinsAtTheArcEndsAndDoesNotJumpAcrossTheGap)
{
    bind (0.0f, 100.0f);

    press ({ 32, 10 });
    drag ({ 34, 10 });
    drag ({ 60, 32 });
    drag ({ 50, 60 }); // below the right end of the arc
    EXPECT_EQ (knob.value, 100.0f);
    drag ({ 14, 60 }); // across the gap: more than half a turn from the reference angle
    EXPECT_EQ (knob.value, 100.0f);
    release ({ 14, 60 });

    press ({ 32, 10 });
    drag ({ 30, 10 });
    drag ({ 4, 32 });
    drag ({ 20, 62 }); // below the left end
    EXPECT_EQ (knob.value, 0.0f);
    release ({ 20, 62 });
}

// A knob near its minimum grabbed on the far side goes where it is grabbed; from there the drag
// follows the mouse and still does not cross the gap. Grabbed in the gap or at the centre, it
// waits for the arc, and so do the host's change gesture and the listeners' drag start.
TEST_F (KnobFixture, DragTakesThePointerWhereItFirstReachesTheArc)
{
    bind (0.0f, 100.0f);
    knob.setValue (7.0f);

    press ({ 56, 32 });
    drag ({ 60, 32 }); // three o'clock, more than half a turn from the pointer
    EXPECT_NEAR (knob.value, 100.0f * valueAtAngle (juce::MathConstants<float>::halfPi), 1e-3f);
    drag ({ 60, 12 });
    EXPECT_NEAR (knob.value, 100.0f * valueAtAngle (std::atan2 (28.0f, 20.0f)), 1e-3f);
    drag ({ 50, 60 });
    drag ({ 14, 60 });
    EXPECT_EQ (knob.value, 100.0f);
    release ({ 14, 60 });

    ParameterRecorder host (*param);
    const int started = listener.started, ended = listener.ended, changed = listener.changed;
    press ({ 26, 58 });
    drag ({ 26, 61 }); // in the gap, left of the bottom
    drag ({ 31, 36 }); // near the centre, on either side of the centre line
    drag ({ 33, 35 });
    drag ({ 27, 32 });
    EXPECT_EQ (knob.value, 100.0f);
    EXPECT_EQ (host.begins, 0);
    EXPECT_EQ (listener.started, started);
    EXPECT_EQ (listener.changed, changed);
    EXPECT_FALSE (knob.isBeingDragged());

    drag ({ 6, 50 }); // on the arc, low on the left
    EXPECT_NEAR (knob.value, 100.0f * valueAtAngle (std::atan2 (-26.0f, -18.0f)), 1e-3f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (listener.started, started + 1);
    release ({ 6, 50 });
    EXPECT_EQ (host.ends, 1);

    // A press at the centre let go before the arc leaves no gesture behind.
    press ({ 32, 32 });
    drag ({ 32, 36 });
    release ({ 32, 36 });
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    EXPECT_EQ (listener.ended, ended + 1);
}

// The drag guard's reference is where the pointer is drawn, through the skew curve: after
// attach (a fresh knob holds 0, which may lie inside the range), a host change and a change on
// the knob. A stepped knob rounds what it is attached to as it rounds host changes.
TEST_F (KnobFixture, ReferenceIsWhereThePointerIsDrawn)
{
    struct Case
    {
        float min, max, skew, mag;
        bool stepped;
        float attachedAt, expected;
    };
    const Case cases[] = {
        { -1.0f, 1.0f, 0.0f, 1.0f, false, 0.5f, 0.0f },           // 0 at twelve o'clock
        { -24.0f, 24.0f, 0.0f, 1.0f, false, 0.5f, 0.0f },
        { 20.0f, 1200.0f, 0.9f, 0.1f, false, 0.3f, 374.0f },      // a skewed frequency
        { 1.0f, 64.0f, 0.5f, 0.5f, false, 0.0f, 1.0f },
        { 0.0f, 4.0f, 0.0f, 1.0f, true, 0.6f, 2.0f },             // 2.4 rounds to the icon at 2
        { 0.0f, 4.0f, 0.0f, 1.0f, true, 0.625f, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.min << ".." << c.max << " skew " << c.skew << " at " << c.attachedAt);
        KTKnob k;
        k.stepped = c.stepped;
        k.numTicks = c.stepped ? 5 : 7;
        k.setBounds (0, 0, 64, 64);
        auto* p = parameter (processor, 1, c.min, c.max, 0.0f, c.skew, c.mag);
        setFromHost (*p, c.attachedAt);
        k.attachTo (p);
        EXPECT_NEAR (k.value, c.expected, 1e-3f);
        EXPECT_EQ (k.referenceAngle, k.angleForValue (k.value));

        setFromHost (*p, 0.55f);
        k.timerCallback (KTKnob::hostTimer);
        EXPECT_EQ (k.referenceAngle, k.angleForValue (k.value));

        k.setValue (c.min + 0.8f * (c.max - c.min));
        EXPECT_EQ (k.referenceAngle, k.angleForValue (k.value));
        k.attachTo (nullptr);
    }

    // A skewed knob drawn well away from its linear place follows a quick turn from its pointer.
    bind (20.0f, 1200.0f);
    param->skewFactor = 0.9f;
    param->skewMag = 0.1f;
    setFromHost (*param, 0.3f);
    knob.attachTo (param);
    ASSERT_NEAR (knob.angleForValue (knob.value), 1.037f, 1e-3f);
    press ({ 59, 18 });
    drag ({ 61, 17 }); // at the pointer
    drag ({ 50, 57 }); // 1.3 rad on
    EXPECT_NEAR (knob.angleForValue (knob.value), std::atan2 (18.0f, -25.0f), 2e-3f);
    release ({ 50, 57 });
}

TEST_F (KnobFixture, SteppedKnobHoldsOnlyTickValues)
{
    struct Case
    {
        float max;
        int ticks;
        float step;
    };
    // Four steps of one, four steps of a quarter, and knobs with fewer than two ticks.
    for (const auto c : { Case { 4.0f, 5, 1.0f }, Case { 1.0f, 5, 0.25f }, Case { 4.0f, 1, 4.0f }, Case { 4.0f, 0, 4.0f } })
    {
        SCOPED_TRACE (testing::Message() << "max " << c.max << " ticks " << c.ticks);
        KTKnob k;
        k.stepped = true;
        k.numTicks = c.ticks;
        k.setBounds (0, 0, 64, 64);
        k.drawOverlay();
        k.attachTo (parameter (processor, 1, 0.0f, c.max));

        k.mouseDown (mouse (k, { 32, 10 }, { 32, 10 }, left));
        for (int step = 0; step <= 36; ++step)
        {
            const float a = -2.7f + 5.4f * (float) step / 36.0f;
            const juce::Point<int> at (32 + juce::roundToInt (28.0f * std::sin (a)), 32 - juce::roundToInt (28.0f * std::cos (a)));
            k.mouseDrag (mouse (k, at, { 32, 10 }, left, true));
            ASSERT_TRUE (std::isfinite (k.value));
            EXPECT_NEAR (std::fmod (k.value, c.step), 0.0f, 1e-5f) << k.value;
        }
        k.mouseUp (mouse (k, { 32, 10 }, { 32, 10 }, none, true));
    }
}

TEST_F (KnobFixture, SteppedValueSetInCodeIsNotUndoneByItsOwnNotification)
{
    bind (0.0f, 1.0f);
    knob.stepped = true;
    knob.numTicks = 5;
    knob.setValue (0.25f);
    knob.timerCallback (KTKnob::hostTimer);
    EXPECT_EQ (knob.value, 0.25f);
}

TEST_F (KnobFixture, CommandClickResetsRightClickReports)
{
    bind (0.0f, 100.0f, 40.0f);
    ParameterRecorder host (*param);
    KTLabel label;
    label.init ("gain", 18.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);

    press ({ 32, 32 }, commandLeft);
    EXPECT_EQ (knob.value, 40.0f);
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (label.getText(), "40");

    label.setText ("gain", juce::dontSendNotification);
    press ({ 32, 32 }, commandLeft); // already at the default: nothing sent, value still shown
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (label.getText(), "40");

    press ({ 32, 32 }, right);
    EXPECT_EQ (listener.rightClicks, 1);
    drag ({ 60, 32 }, right);
    EXPECT_EQ (host.begins, 0);

    knob.setValue (70.0f);
    press ({ 32, 32 }, commandRight); // the command key wins over the button
    EXPECT_EQ (knob.value, 40.0f);
    EXPECT_EQ (listener.rightClicks, 1);
}

// Host changes are shown from the timer, once per quiet period. While the knob is held they wait,
// and the release shows what the parameter holds: the host's value when the drag wrote nothing
// after it, the drag's own when it did.
TEST_F (KnobFixture, HostChangesAreCoalescedAndShownOnceTheKnobIsLetGo)
{
    bind (0.0f, 100.0f);
    KTLabel label;
    label.init ("mix", 18.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);
    EXPECT_TRUE (knob.isTimerRunning (KTKnob::hostTimer));

    std::thread host ([this] {
        for (float v : { 0.1f, 0.2f, 0.3f })
            setFromHost (*param, v);
    });
    host.join();
    EXPECT_EQ (knob.value, 0.0f); // nothing touched off the message thread
    EXPECT_NEAR (knob.pendingValue.load(), 30.0f, 1e-4f);

    knob.timerCallback (KTKnob::hostTimer);
    EXPECT_NEAR (knob.value, 30.0f, 1e-4f);
    EXPECT_EQ (listener.changed, 0); // host changes call no knob listener

    struct Hold
    {
        const char* what;
        bool dragAfterTheHost;
        float shownAfterRelease; // -1: where the drag left it
    };
    for (const auto& hold : { Hold { "host last", false, 90.0f }, Hold { "drag last", true, -1.0f } })
    {
        SCOPED_TRACE (hold.what);
        press ({ 32, 10 });
        drag ({ 40, 10 });
        ASSERT_TRUE (knob.isBeingDragged());
        std::thread changer ([this] { setFromHost (*param, 0.9f); });
        changer.join();
        knob.timerCallback (KTKnob::hostTimer);
        const float dragged = knob.value;
        EXPECT_NEAR (dragged, 100.0f * valueAtAngle (std::atan2 (8.0f, 22.0f)), 1e-3f); // the host waits
        if (hold.dragAfterTheHost)
            drag ({ 44, 11 });
        const float held = knob.value;
        release ({ 44, 11 });

        const float expected = hold.shownAfterRelease < 0.0f ? held : hold.shownAfterRelease;
        EXPECT_NEAR (knob.value, expected, 1e-4f);
        EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (param)->getValue(), expected / 100.0f, 1e-6f);
        if (! hold.dragAfterTheHost)
            EXPECT_EQ (label.getText(), "90");
        knob.timerCallback (KTKnob::hostTimer);
        EXPECT_NEAR (knob.value, expected, 1e-4f);
        setFromHost (*param, 0.3f);
        knob.timerCallback (KTKnob::hostTimer);
    }
}

// A host change that reaches the knob less than a tick before the user's own write (a quick
// turn let go within 16 ms, a command-click, a typed value) is older than that write: the next
// tick leaves the knob where the parameter is. A host change after it is shown as usual.
TEST_F (KnobFixture, HostChangeWaitingFromBeforeTheUsersWriteIsNotShownAfterIt)
{
    bind (0.0f, 100.0f, 70.0f);
    KTLabel label;
    label.init ("gain", 18.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);

    struct Write
    {
        const char* what;
        std::function<void()> write;
    };
    const Write writes[] = {
        { "quick turn", [this] { press ({ 32, 10 }); drag ({ 40, 10 }); drag ({ 60, 32 }); release ({ 60, 32 }); } },
        { "command-click to the default", [this] { press ({ 32, 32 }, commandLeft); } },
        { "typed value", [&label] { label.setText ("12", juce::sendNotificationSync); } },
    };
    for (const auto& w : writes)
    {
        SCOPED_TRACE (w.what);
        setFromHost (*param, 0.0f);
        knob.timerCallback (KTKnob::hostTimer);

        setFromHost (*param, 0.4f); // waits for the next tick
        w.write();
        knob.timerCallback (KTKnob::hostTimer);
        const float held = 100.0f * static_cast<juce::AudioProcessorParameter*> (param)->getValue();
        EXPECT_GT (std::abs (held - 40.0f), 1.0f);
        EXPECT_NEAR (knob.value, held, 1e-4f);

        setFromHost (*param, 0.55f);
        knob.timerCallback (KTKnob::hostTimer);
        EXPECT_NEAR (knob.value, 55.0f, 1e-4f);
    }
}

// Rebound while held (a state or program load, or a board change, during a drag), the knob ends
// its gesture on the parameter it had. The new one gets nothing until the pointer catches the
// knob again on the ring: then a gesture of its own, begun before the first value and ended at
// the release. The press still starts and ends once for the knob's listeners.
TEST_F (KnobFixture, RebindWhileHeldEndsTheGestureAndWaitsForANewCatch)
{
    bind (0.0f, 100.0f);
    auto* other = parameter (processor, 1, 0.0f, 10.0f);

    for (const bool toAnother : { true, false })
    {
        SCOPED_TRACE (toAnother ? "rebound to another parameter" : "unbound");
        setFromHost (*param, 0.0f);
        setFromHost (*other, 0.25f);
        knob.attachTo (param);
        const int started = listener.started, ended = listener.ended;
        GestureLog before (*param), after (*other);

        press ({ 32, 10 });
        drag ({ 40, 10 });
        ASSERT_EQ (before.events, "[v");
        knob.attachTo (toAnother ? other : nullptr);
        EXPECT_EQ (before.events, "[v]");
        if (toAnother)
            EXPECT_EQ (knob.value, 2.5f);

        drag ({ 32, 32 }); // to the centre: no catch
        EXPECT_EQ (after.events, "");
        drag ({ 60, 32 }); // onto the ring at three o'clock: caught again
        drag ({ 60, 40 });
        release ({ 60, 40 });

        EXPECT_EQ (before.events, "[v]");
        if (toAnother)
        {
            EXPECT_EQ (after.events, "[vv]");
            EXPECT_NEAR (knob.value, 10.0f * valueAtAngle (std::atan2 (28.0f, -8.0f)), 1e-3f);
            EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (other)->getValue(), knob.value / 10.0f, 1e-6f);
        }
        else
        {
            EXPECT_EQ (after.events, "");
        }
        EXPECT_TRUE (before.gesturesPaired() && after.gesturesPaired());
        EXPECT_EQ (listener.started, started + 1);
        EXPECT_EQ (listener.ended, ended + 1);
        EXPECT_FALSE (knob.isBeingDragged());
    }
}

TEST_F (KnobFixture, AKnobDestroyedWhileHeldEndsItsGesture)
{
    bind (0.0f, 100.0f);
    GestureLog log (*param);
    {
        KTKnob held;
        held.setBounds (0, 0, 64, 64);
        held.attachTo (param);
        held.mouseDown (mouse (held, { 32, 10 }, { 32, 10 }, left));
        held.mouseDrag (mouse (held, { 40, 10 }, { 32, 10 }, left, true));
        ASSERT_EQ (log.events, "[v");
    }
    EXPECT_EQ (log.events, "[v]");
}

TEST_F (KnobFixture, TypedValuesAreClampedAndNonNumbersIgnored)
{
    bind (0.0f, 100.0f);
    KTLabel label;
    label.init ("mix", 18.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);
    EXPECT_TRUE (label.isEditableOnSingleClick());

    struct Case
    {
        const char* typed;
        bool withConverter;
        float expected;
    };
    const Case cases[] = {
        { "250", false, 100.0f }, { "42.5", false, 42.5f }, { "-3", false, 0.0f }, { "nan", false, 0.0f },
        { "12", false, 12.0f },   { "inf", false, 12.0f },  { "-inf", false, 12.0f }, { "abc", true, 12.0f },
        { "20", true, 50.0f },    { "nan", true, 50.0f },
    };
    for (const auto& c : cases)
    {
        knob.textToValue = c.withConverter ? std::function<float (float, float, float)> ([] (float t, float, float) { return t * 2.0f + 10.0f; })
                                           : nullptr;
        label.setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (knob.value, c.expected) << c.typed;
        EXPECT_EQ (label.getText(), knob.formatValue()) << c.typed; // the value is shown again
    }
}

TEST_F (KnobFixture, LabelReturnsToItsCaptionUnlessTheValueStays)
{
    bind (0.0f, 10.0f);
    KTLabel label;
    label.init ("rate", 20.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);

    knob.setValue (2.5f);
    knob.displayValueOnLabel();
    EXPECT_EQ (label.getText(), "2.5");
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 18.0f);

    knob.timerCallback (KTKnob::captionTimer);
    EXPECT_EQ (label.getText(), "rate");
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 20.0f);

    knob.showValueAlways = true;
    knob.displayValueOnLabel();
    knob.timerCallback (KTKnob::captionTimer);
    EXPECT_EQ (label.getText(), "2.5");
}

// A drag begun within a second of the last release finds the caption's timer still running: it
// must not put the caption back over the value while the knob is held.
TEST_F (KnobFixture, LabelKeepsTheValueWhileTheKnobIsHeld)
{
    bind (0.0f, 100.0f);
    KTLabel label;
    label.init ("rate", 20.0f, juce::Colours::black, 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);

    press ({ 32, 10 });
    drag ({ 60, 32 });
    release ({ 60, 32 });
    ASSERT_TRUE (knob.isTimerRunning (KTKnob::captionTimer));

    press ({ 4, 32 });
    drag ({ 4, 30 });
    const auto shown = knob.formatValue();
    EXPECT_EQ (label.getText(), shown);
    knob.timerCallback (KTKnob::captionTimer);
    EXPECT_EQ (label.getText(), shown);

    release ({ 4, 30 });
    EXPECT_TRUE (knob.isTimerRunning (KTKnob::captionTimer));
    knob.timerCallback (KTKnob::captionTimer);
    EXPECT_EQ (label.getText(), "rate");
}

TEST_F (KnobFixture, PointerSitsAtTheArcEndsAndGreenPointerOnlyWhileModulated)
{
    bind (0.0f, 100.0f);
    // The pointer bar turns about (31, 31) and runs 0.75 px right of that centre; the green bar
    // turns about (33, 33) and runs 1.25 px left of its centre.
    auto probe = [] (const juce::Image& image, juce::Point<float> centre, float across, float angle, float radius)
    {
        const float x = centre.x + across * std::cos (angle) + radius * std::sin (angle);
        const float y = centre.y + across * std::sin (angle) - radius * std::cos (angle);
        return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
    };
    auto white = [&] (const juce::Image& image, float angle) { return isWhite (probe (image, { 31.0f, 31.0f }, 0.75f, angle, 12.0f)); };
    auto green = [&] (const juce::Image& image, float angle) { return isGreen (probe (image, { 33.0f, 33.0f }, -1.25f, angle, 15.5f)); };

    for (const auto [v, angle] : { std::pair { 0.0f, KTKnob::arcStart }, std::pair { 100.0f, -KTKnob::arcStart } })
    {
        knob.setValue (v);
        const auto image = snapshot (knob);
        EXPECT_TRUE (white (image, angle)) << v;
        EXPECT_FALSE (white (image, -angle)) << v;
        EXPECT_EQ (FrameMarker::frameOf (image.getPixelAt (0, 0)), 0); // cap drawn in its normal frame
        EXPECT_EQ (countPixels (image, isGreen), 0);
    }

    knob.setValue (0.0f);
    knob.modulationOffset = 50.0f;
    auto image = snapshot (knob);
    EXPECT_TRUE (green (image, 0.0f));

    knob.modulationOffset = 500.0f; // clamped to the maximum
    image = snapshot (knob);
    EXPECT_TRUE (green (image, -KTKnob::arcStart));
    EXPECT_FALSE (green (image, 0.0f));
}

TEST (KTKnob, ConcurrentHostChangesWhilePainting)
{
    QuilletAudioProcessor processor;
    auto* p = parameter (processor, 0, 0.0f, 10.0f);
    KTKnob knob;
    knob.setBounds (0, 0, 64, 64);
    knob.attachTo (p);

    std::atomic<bool> running { true };
    std::thread host ([&] {
        for (int i = 0; running; ++i)
            setFromHost (*p, (float) (i % 100) / 100.0f);
    });
    for (int frame = 0; frame < 200; ++frame)
    {
        knob.timerCallback (KTKnob::hostTimer);
        snapshot (knob);
    }
    running = false;
    host.join();
    knob.timerCallback (KTKnob::hostTimer);
    EXPECT_GE (knob.value, 0.0f);
    EXPECT_LE (knob.value, 10.0f);
}
} // namespace KTKnobTests

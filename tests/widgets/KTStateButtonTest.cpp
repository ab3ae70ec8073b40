/*
 * Tests KTStateButton, a switch drawn from a KTArt strip of frames, along with KTDrawableButton
 * and KTDrawableComponent. A switch changes state through clicks, through vertical drags on lever
 * strips, or through host parameter values that bindTo reads on hostTimer. The tests call
 * timerCallback by hand with hostTimer or blinkTimer, so each test decides when host values are
 * read. makeSwitch sizes every switch to one frame, so the frame being drawn can be read back from
 * pixel (0, 0). The threaded tests write parameters from another thread while this thread runs the
 * timers and paints.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "widgets/KTArt.h"
#include "widgets/KTDrawableButton.h"
#include "widgets/KTDrawableComponent.h"
#include "widgets/KTStateButton.h"

#include <thread>

namespace KTStateButtonTests
{

using namespace WidgetTest;

namespace
{
/** A switch at its strip's frame size, so every paint copies one frame pixel for pixel. */
std::unique_ptr<KTStateButton> makeSwitch (const KTArt::Strip& strip)
{
    auto button = std::make_unique<KTStateButton> (strip);
    const auto image = KTArt::image (strip.resourceName);
    // Dividing the strip height by numFrames gives the height of one frame; for example, a 36 ×
    // 144 strip of 4 frames yields a 36 × 36 switch.
    button->setBounds (0, 0, image.getWidth(), image.getHeight() / strip.numFrames);
    return button;
}

// Reads the frame index back through FrameMarker::frameOf, using the colour of the snapshot's
// top-left pixel.
int drawnFrame (KTStateButton& b) { return FrameMarker::frameOf (snapshot (b).getPixelAt (0, 0)); }

// Presses and releases at the same point inside the switch, which counts as one click.
void click (KTStateButton& b, juce::Point<int> at = { 5, 5 })
{
    b.mouseDown (mouse (b, at, at, left));
    b.mouseUp (mouse (b, at, at, none));
}
} // namespace

// Only two strip shapes count as levers: 36 × 144 with 4 frames, and 32 × 216 with 6 frames. Both
// the strip's switchesOnDrag and a button built from that strip must agree with this.
TEST (KTStateButton, DragFlagMatchesTheLeverStripSizes)
{
    for (const auto* strip : { &KTArt::bypassStrip, &KTArt::toggleStrip, &KTArt::threeWayStrip, &KTArt::invertStrip,
                               &KTArt::writeStrip, &KTArt::powerStrip })
    {
        const auto image = KTArt::image (strip->resourceName);
        const bool leverStrip = (image.getWidth() == 36 && image.getHeight() == 144 && strip->numFrames == 4)
                                || (image.getWidth() == 32 && image.getHeight() == 216 && strip->numFrames == 6);
        EXPECT_EQ (strip->switchesOnDrag, leverStrip) << strip->resourceName;
        EXPECT_EQ (KTStateButton (*strip).dragSwitch, leverStrip) << strip->resourceName;
    }
}

// Each case presses at y 100 and then drags upward. A move of 12 px from the anchor does not step,
// but 13 px does: with the anchor at 99, y 87 holds state 0, y 86 gives state 1 and y 73 gives
// state 2. The first drag event only sets the anchor, and a 30 px jump steps just one state. The
// toggle cannot go past its top state, and the bypass key ignores drags.
TEST (KTStateButton, ClicksCycleAndDragsStepTwelvePixelsAState)
{
    struct Case
    {
        const KTArt::Strip* strip;
        std::vector<int> dragYs; // drag event positions after a press at y 100
        int stateAfterDrag;
    };
    const Case cases[] = {
        { &KTArt::threeWayStrip, { 99, 98, 87, 86, 74, 73, 70 }, 2 }, // anchor 99: 1 at 86 (13 px), 2 at 73
        { &KTArt::threeWayStrip, { 70 }, 0 },                         // one event sets the anchor only
        { &KTArt::threeWayStrip, { 99, 69 }, 1 },                     // a 30 px jump moves one state
        { &KTArt::toggleStrip, { 99, 80, 60 }, 1 },                   // the top state holds
        { &KTArt::bypassStrip, { 99, 80, 60 }, 0 },                   // keys do not drag
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.strip->resourceName);
        auto b = makeSwitch (*c.strip);
        int clicks = 0;
        b->onClick = [&clicks] { ++clicks; };

        b->mouseDown (mouse (*b, { 5, 100 }, { 5, 100 }, left));
        for (int y : c.dragYs)
            b->mouseDrag (mouse (*b, { 5, y }, { 5, 100 }, left, true));
        EXPECT_EQ (b->currentState, c.stateAfterDrag);

        // Released inside after a drag step: no extra switch. Released without one: a click.
        b->mouseUp (mouse (*b, { 5, 5 }, { 5, 100 }, none, true));
        // If a drag stepped, the release leaves the state as it is. Without a step, the release
        // inside counts as a click and moves state 0 to 1 % getNumStates(), which is 1 for every
        // strip here. onClick runs once either way, and the anchor goes back to −1.
        const bool stepped = c.stateAfterDrag != 0;
        EXPECT_EQ (b->currentState, stepped ? c.stateAfterDrag : 1 % b->getNumStates());
        EXPECT_EQ (clicks, 1);
        EXPECT_EQ (b->dragAnchorY, -1.0f);
    }

    // Clicking cycles through all states; a release outside runs onClick but switches nothing.
    auto three = makeSwitch (KTArt::threeWayStrip);
    std::vector<int> seen;
    // Four clicks on the three-way switch wrap from state 2 back to 0.
    for (int i = 0; i < 4; ++i)
    {
        click (*three);
        seen.push_back (three->currentState);
    }
    EXPECT_EQ (seen, (std::vector<int> { 1, 2, 0, 1 }));

    int clicks = 0;
    three->onClick = [&clicks] { ++clicks; };
    // This release is at x 500, far outside the switch, so onClick still runs once but the state
    // stays at 1.
    three->mouseDown (mouse (*three, { 5, 5 }, { 5, 5 }, left));
    three->mouseUp (mouse (*three, { 500, 5 }, { 5, 5 }, none));
    EXPECT_EQ (three->currentState, 1);
    EXPECT_EQ (clicks, 1);

    // Dragging down steps the lever down.
    three->mouseDown (mouse (*three, { 5, 5 }, { 5, 5 }, left));
    three->mouseDrag (mouse (*three, { 5, 6 }, { 5, 5 }, left, true));
    three->mouseDrag (mouse (*three, { 5, 19 }, { 5, 5 }, left, true));
    EXPECT_EQ (three->currentState, 0);
}

// Binding starts hostTimer, and a host value becomes a state only when the test calls
// timerCallback with that timer. The two-state bypass truncates: 0.7 and 0.99 both give 0, and
// only 1.0 gives 1. State n is drawn as frame 2n.
TEST (KTStateButton, HostValuesBecomeStatesOnTheTimer)
{
    QuilletAudioProcessor processor;
    auto* p = parameter (processor, 0, 0.0f, 1.0f);
    auto b = makeSwitch (KTArt::bypassStrip);
    b->bindTo (p);
    EXPECT_TRUE (b->isTimerRunning (KTStateButton::hostTimer));

    struct Case
    {
        float normalised;
        int state;
    };
    for (const auto c : { Case { 1.0f, 1 }, Case { 0.7f, 0 }, Case { 0.99f, 0 }, Case { 1.0f, 1 }, Case { 0.0f, 0 } })
    {
        // The write comes from another thread, as a host's would, and that thread is joined before
        // the timer reads the value.
        std::thread host ([p, c] { setFromHost (*p, c.normalised); });
        host.join();
        b->timerCallback (KTStateButton::hostTimer);
        EXPECT_EQ (b->currentState, c.state) << c.normalised;
        EXPECT_EQ (drawnFrame (*b), 2 * c.state);
    }

    // A three-way switch over 0..2 truncates its values as well.
    auto* three = parameter (processor, 1, 0.0f, 2.0f);
    auto lever = makeSwitch (KTArt::threeWayStrip);
    lever->bindTo (three);
    setFromHost (*three, 0.74f); // 1.48
    lever->timerCallback (KTStateButton::hostTimer);
    // The value 1.48 truncates to state 1. The click then steps to state 2, which over the 0..2
    // range is written as a normalised 1.0.
    EXPECT_EQ (lever->currentState, 1);
    click (*lever);
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (three)->getValue(), 1.0f);
}

// Binding with true inverts the value, so a bypass of 0 shows the power switch on (state 1).
// Clicking it off writes 1.0 to the bypass without a begin-change gesture. A host write of 0 turns
// the switch back on at the next hostTimer tick.
TEST (KTStateButton, PowerSwitchShowsTheInverseOfTheMasterBypass)
{
    QuilletAudioProcessor processor;
    auto* bypass = dynamic_cast<QLAudioParameterFloat*> (processor.masterBypass);
    ASSERT_NE (bypass, nullptr);
    setFromHost (*bypass, 0.0f);

    auto power = makeSwitch (KTArt::powerStrip);
    power->bindTo (bypass, true);
    EXPECT_EQ (power->currentState, 1);

    ParameterRecorder host (*bypass);
    click (*power);
    EXPECT_EQ (power->currentState, 0);
    EXPECT_EQ (host.last, 1.0f); // off bypasses the board
    EXPECT_EQ (host.begins, 0);  // no change gesture

    setFromHost (*bypass, 0.0f);
    power->timerCallback (KTStateButton::hostTimer);
    EXPECT_EQ (power->currentState, 1);
}

// With blink enabled, reaching state 1 starts blinkTimer, and each blink tick alternates the drawn
// frame between 2 and 0. Going back to state 0 stops that timer and leaves frame 0 showing.
TEST (KTStateButton, BlinksWhileOnAndStopsOnFrameZero)
{
    QuilletAudioProcessor processor;
    auto* p = parameter (processor, 0, 0.0f, 1.0f);
    auto b = makeSwitch (KTArt::bypassStrip);
    b->setBlink (true);
    b->bindTo (p);

    setFromHost (*p, 1.0f);
    b->timerCallback (KTStateButton::hostTimer);
    EXPECT_EQ (b->currentState, 1);
    EXPECT_TRUE (b->isTimerRunning (KTStateButton::blinkTimer));

    std::vector<int> frames;
    for (int tick = 0; tick < 4; ++tick)
    {
        b->timerCallback (KTStateButton::blinkTimer);
        frames.push_back (drawnFrame (*b));
    }
    EXPECT_EQ (frames, (std::vector<int> { 2, 0, 2, 0 }));

    setFromHost (*p, 0.0f);
    b->timerCallback (KTStateButton::hostTimer);
    EXPECT_FALSE (b->isTimerRunning (KTStateButton::blinkTimer));
    EXPECT_EQ (drawnFrame (*b), 0);
}

// A host thread flips p on every pass and q on every second pass. Meanwhile this thread runs both
// buttons' timers and paints 300 frames. The switch's state must stay within 0..1 whatever values
// arrive mid-paint.
TEST (KTStateButton, ConcurrentHostChangesWhilePainting)
{
    QuilletAudioProcessor processor;
    auto* p = parameter (processor, 0, 0.0f, 1.0f);
    auto b = makeSwitch (KTArt::bypassStrip);
    b->setBlink (true);
    b->bindTo (p);
    KTDrawableButton toggle (KTArt::named ("eq_bell_svg").data, KTArt::named ("eq_bell_svg").size,
                             KTArt::named ("eq_low_shelf_svg").data, KTArt::named ("eq_low_shelf_svg").size);
    toggle.setBounds (0, 0, 24, 24);
    toggle.bindTo (parameter (processor, 1, 0.0f, 1.0f));
    auto* q = processor.getSlotParameter (1);

    // The atomic flag ends the host loop, and the thread is joined before the assertions so no
    // write overlaps them.
    std::atomic<bool> running { true };
    std::thread host ([&] {
        for (int i = 0; running; ++i)
        {
            setFromHost (*p, (float) (i % 2));
            setFromHost (*q, (float) ((i / 2) % 2));
        }
    });
    for (int frame = 0; frame < 300; ++frame)
    {
        b->timerCallback (KTStateButton::hostTimer);
        b->timerCallback (KTStateButton::blinkTimer);
        toggle.timerCallback();
        snapshot (*b);
        snapshot (toggle);
    }
    running = false;
    host.join();
    EXPECT_GE (b->currentState, 0);
    EXPECT_LE (b->currentState, 1);
}

// KTDrawableButton treats any non-zero value as on, even 0.001, and fills its background from
// backgroundColours indexed by state: blue for on, red for off. A release inside the 32 px button
// toggles it and writes 0 to the parameter. A release at x 40 is outside, so neither the state nor
// the click count changes.
TEST (KTDrawableButton, FollowsAnyNonZeroHostValueAndTogglesOnClick)
{
    QuilletAudioProcessor processor;
    auto* p = parameter (processor, 0, 0.0f, 1.0f);
    const auto off = KTArt::named ("eq_low_shelf_svg"), on = KTArt::named ("eq_bell_svg");
    KTDrawableButton button (off.data, off.size, on.data, on.size);
    button.setBounds (0, 0, 32, 32);
    button.backgroundColours[0] = juce::Colours::red;
    button.backgroundColours[1] = juce::Colours::blue;
    button.pathColours[0] = button.pathColours[1] = juce::Colour (0xfff0d389);
    button.bindTo (p);

    for (const auto [n, state] : { std::pair { 0.001f, true }, std::pair { 0.0f, false }, std::pair { 1.0f, true } })
    {
        setFromHost (*p, n);
        button.timerCallback();
        EXPECT_EQ (button.currentState, state) << n;
        EXPECT_EQ (snapshot (button).getPixelAt (0, 0), state ? juce::Colours::blue : juce::Colours::red);
    }

    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    button.mouseUp (mouse (button, { 10, 10 }, { 10, 10 }, none));
    EXPECT_FALSE (button.currentState);
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p)->getValue(), 0.0f);
    button.mouseUp (mouse (button, { 40, 10 }, { 10, 10 }, none)); // outside: nothing
    EXPECT_FALSE (button.currentState);
    EXPECT_EQ (clicks, 1);

    // The shape is fitted into the button and filled in the path colour.
    EXPECT_TRUE (button.offPath.getBounds().getWidth() > 31.0f);
    int painted = 0;
    const auto image = snapshot (button);
    for (int x = 0; x < 32; ++x)
        painted += image.getPixelAt (x, 16) == juce::Colour (0xfff0d389) ? 1 : 0;
    EXPECT_GT (painted, 4);
}

// Replacing the picture's black with near-white lets isWhite count its strokes. The component
// takes no mouse clicks for itself or its children, and the pixel at (2, 2) stays transparent.
TEST (KTDrawableComponent, DrawsItsPictureFittedAndIgnoresTheMouse)
{
    const auto cut = KTArt::named ("eq_low_cut_svg");
    KTDrawableComponent icon (cut.data, cut.size);
    ASSERT_NE (icon.drawable, nullptr);
    icon.drawable->replaceColour (juce::Colours::black, juce::Colour (0xfff0f0f0));
    icon.setBounds (0, 0, 64, 32);
    bool intercepts = true, children = true;
    icon.getInterceptsMouseClicks (intercepts, children);
    EXPECT_FALSE (intercepts);
    EXPECT_FALSE (children);

    const auto image = snapshot (icon);
    EXPECT_GT (countPixels (image, isWhite), 20);
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0); // nothing drawn away from the strokes
}
} // namespace KTStateButtonTests

#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "support/WindowedTestKit.h"

namespace TempoNoteMenuWindowedTests
{

/* The note menu is a real popup window: these tests run under Xvfb with a window manager and are
   skipped elsewhere. */

using namespace PanelTestKit;

namespace
{
using WindowedTestKit::hasDisplay;

struct FixedTempo : juce::AudioPlayHead
{
    explicit FixedTempo (double bpm) { info.setBpm (bpm); }
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

juce::Component* modalComponent()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

/** The popup menu, once it is open (nullptr if it never opens). */
juce::Component* openMenu()
{
    WindowedTestKit::waitFor ([] { return modalComponent() != nullptr; });
    return modalComponent();
}

/** Whether no menu is open once everything a click posted has been handled. */
bool noMenuOpen()
{
    return WindowedTestKit::handlePendingMessages() && modalComponent() == nullptr;
}

/** Waits until the menu has closed and its choice, posted as it closed, has arrived. */
bool menuClosedAndAnswered()
{
    return WindowedTestKit::waitFor ([] { return modalComponent() == nullptr; }) && WindowedTestKit::handlePendingMessages();
}

void rightClick (KTKnob& knob)
{
    const auto centre = knob.getLocalBounds().getCentre();
    knob.mouseDown (WidgetTest::mouse (knob, centre, centre, WidgetTest::right));
    knob.mouseUp (WidgetTest::mouse (knob, centre, centre, WidgetTest::none));
}

/** Chooses the item at a menu position (from 0) with the keys, as a user can, and lets the
    choice arrive. */
void choose (juce::Component& menu, int position)
{
    for (int i = 0; i <= position; ++i)
        menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (menuClosedAndAnswered());
}

float hostValue (const QLAudioParameterFloat& p)
{
    return p.min + (p.max - p.min) * static_cast<const juce::AudioProcessorParameter&> (p).getValue();
}
} // namespace

// A right click on the delay or rate knob opens the note menu and returns at once; the choice
// sets the knob and its host parameter at the host's tempo. Other knobs open nothing, and a
// dismissed menu changes nothing.
TEST (TempoNoteMenuWindowed, ChoosingAndDismissing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    EditorFixture ef (64);
    ef.fixture.place ("Tarrow", 0);
    ef.fixture.place ("LFO", 3);
    ef.board().refresh();
    FixedTempo tempo (100.0);
    ef.processor().setPlayHead (&tempo);
    juce::AudioBuffer<float> buffer (2, 64);
    ef.fixture.process (buffer);

    // The pointer waits off the window: the menu opens there and no item is under it.
    auto& editor = *ef.editor;
    // The active window, as the user's would be: menus close when none is.
    ASSERT_TRUE (EditorFixture::putOnDesktop (editor, true)) << "the window was never mapped and focused";
    ASSERT_TRUE (ef.waitForSettledBoard());

    auto& delay = *panelAt (ef, 0)->knobFor ("delay");
    auto& rate = *panelAt (ef, 3)->knobFor ("rate");
    WidgetTest::ParameterRecorder delayHost (*delay.parameter);

    rightClick (delay);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getNumChildComponents(), 10);
    choose (*menu, 3); // "1/4 note": 0.6 s at 100 bpm
    EXPECT_NEAR (delay.value, 0.6f, 1.0e-6f);
    EXPECT_NEAR (hostValue (*delay.parameter), 0.6f, 1.0e-5f);
    EXPECT_EQ (delayHost.changes.load(), 1);

    rightClick (rate);
    menu = openMenu();
    ASSERT_NE (menu, nullptr);
    choose (*menu, 5); // "1/8 note": twice 100/60 Hz
    EXPECT_NEAR (rate.value, 10.0f / 3.0f, 1.0e-5f);
    EXPECT_NEAR (hostValue (*rate.parameter), 10.0f / 3.0f, 1.0e-4f);

    for (auto* other : { panelAt (ef, 0)->knobFor ("feedback"), panelAt (ef, 3)->knobFor ("waveform"), panelAt (ef, 3)->knobFor ("amp") })
    {
        rightClick (*other);
        EXPECT_TRUE (noMenuOpen()) << other->getName();
    }

    rightClick (delay);
    ASSERT_NE (openMenu(), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE (menuClosedAndAnswered());
    EXPECT_NEAR (delay.value, 0.6f, 1.0e-6f);
    EXPECT_EQ (delayHost.changes.load(), 1);

    ef.processor().setPlayHead (nullptr);
    editor.removeFromDesktop();
}

// The board rebuilds its panels (here after a state load) while the menu is open: the choice
// that arrives afterwards finds its knob gone and changes nothing, on the old panel or the new.
TEST (TempoNoteMenuWindowed, PanelRebuiltWhileTheMenuIsOpen)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    EditorFixture ef (64);
    ef.fixture.place ("Tarrow", 0);
    ef.board().refresh();
    const auto saved = ef.fixture.save();

    auto& editor = *ef.editor;
    // The active window, as the user's would be: menus close when none is.
    ASSERT_TRUE (EditorFixture::putOnDesktop (editor, true)) << "the window was never mapped and focused";
    ASSERT_TRUE (ef.waitForSettledBoard());

    rightClick (*panelAt (ef, 0)->knobFor ("delay"));
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);

    // The load and the rebuild it asks for, run at once: a menu also closes when its window stops
    // being the active one, which a test window cannot be relied on to stay.
    ef.processor().setStateInformation (saved.getData(), (int) saved.getSize());
    ef.board().refresh();
    ASSERT_TRUE (ef.waitForSettledBoard());
    auto* rebuilt = panelAt (ef, 0);
    ASSERT_NE (rebuilt, nullptr);
    auto& parameter = *rebuilt->knobFor ("delay")->parameter;
    WidgetTest::ParameterRecorder host (parameter);

    ASSERT_EQ (openMenu(), menu); // still open
    choose (*menu, 0); // "1/1 note"
    EXPECT_NEAR (panelAt (ef, 0)->knobFor ("delay")->value, 0.4f, 1.0e-6f);
    EXPECT_NEAR (hostValue (parameter), 0.4f, 1.0e-5f);
    EXPECT_EQ (host.changes.load(), 0);

    editor.removeFromDesktop();
}
} // namespace TempoNoteMenuWindowedTests

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What the Windowed tests need of a real window under Xvfb with a window manager, every wait a
    poll for its condition: a loaded machine makes these tests slower, never wrong. */
namespace WindowedTestKit
{
/** How long any wait may take before the test gives up on its condition. */
constexpr int waitBoundMs = 10000;

/** Whether there is a display to open windows on (the tests skip themselves without one). */
bool hasDisplay();

/** Pumps the message loop until the condition holds (true) or the bound has passed (false). */
bool waitFor (const std::function<bool()>& condition, int boundMs = waitBoundMs);

/** Waits until every message posted before this call has been handled: after it, whatever a
    posted message would have done (or not done) has happened. */
bool handlePendingMessages();

/** Whether the component's window is viewable on the display and sits where the framework
    places it on the screen (a window manager frames a new window and moves it after mapping). */
bool isMapped (juce::Component& window);

/** Parks the system pointer off the window (so none of its own events reach it), shows the
    component as a window without a title bar at the screen's top-left corner and waits until
    it is mapped; with makeActive, also until it has the X input focus. False without a display
    or when the window did not come up within the bound. */
bool show (juce::Component& window, bool makeActive = false);

/** Moves the system pointer to a point of the window, in the window's coordinates, and waits
    until the framework has handled its motion there: until the component under the pointer is
    the one at that point. */
bool movePointer (juce::Component& window, juce::Point<int> localPoint);

/** Sends the window a pointer event at a point of its own (presses are synthesised: the system
    pointer's own events carry no button). Handled at once. */
void pointerEvent (juce::Component& window, juce::Point<int> localPoint, juce::ModifierKeys mods);
} // namespace WindowedTestKit

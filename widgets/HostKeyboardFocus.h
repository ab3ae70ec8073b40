#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keyboard focus for a window that a host embeds. On Linux a plug-in's window is a child of the
    host's own window: the framework takes the keyboard for a text field only while the X input
    focus is inside the plug-in's window, and a host keeps that focus on its own window. request()
    moves the X input focus into the plug-in's window. */
class HostKeyboardFocus
{
public:
    /** Moves the X input focus into the window that holds the component. Returns true when that
        window is embedded in another one; false for a window of its own (the framework's focus
        handling serves it), a component not on screen, or no X display. */
    static bool request (juce::Component& component);
};

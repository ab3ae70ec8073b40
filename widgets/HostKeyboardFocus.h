#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Keyboard focus for a window that a host embeds. On Linux a plug-in's window is a child of the
    host's own window: the framework takes the keyboard for a text field only while the X input
    focus is inside the plug-in's window, and a host keeps that focus on its own window. request()
    moves the X input focus into the plug-in's window.

    Whether the window is embedded follows from how the plug-in was loaded, never from the window
    tree: a window manager that frames its windows gives every top-level window a parent too. */
class HostKeyboardFocus
{
public:
    /** Whether a plug-in loaded this way has its window inside a host's window: true for the
        plug-in formats, false for the Standalone application (a window of its own) and for code
        that no plug-in wrapper loaded. */
    static bool isEmbedded (juce::AudioProcessor::WrapperType loadedAs) noexcept;

    /** For a plug-in loaded as loadedAs, moves the X input focus into the window that holds the
        component when that window is embedded in a host's. Returns true when it did; false for a
        window of its own (the framework's focus handling serves it), a component not on screen,
        or no X display. */
    static bool request (juce::Component& component, juce::AudioProcessor::WrapperType loadedAs);
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/SafeFileIO.h"

/** Screenshots of the board and of module panels: a component with all its children drawn at
    scale 1 into an image of its own size, written as a PNG file named by the current time in
    milliseconds. */
class ScreenshotWriter
{
public:
    /** The component drawn at scale 1, clipped to its bounds. A transform the component carries
        (the editor's scale) does not change the size: a panel comes out in design pixels. */
    static juce::Image capture (juce::Component& component);

    /** Writes a capture of the component into the folder (created when missing) under the
        current time in milliseconds + ".png". */
    static SafeFileIO::Result save (juce::Component& component, const juce::File& folder);

    /** The file a screenshot taken now goes to; a screenshot already taken within the same
        millisecond is not overwritten. */
    static juce::File fileFor (const juce::File& folder);
};

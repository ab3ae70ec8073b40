#pragma once

#include <juce_graphics/juce_graphics.h>

/** The embedded pictures of the widget kit, made by the project's art generator
    (tools/artgen) and compiled in as binary data. Images come through the framework's image
    cache, so every widget that shows the same picture shares one decoded copy. */
namespace KTArt
{
    struct Data
    {
        const char* data = nullptr;
        int size = 0;
    };

    /** The embedded file of that resource name (for example "strip_bypass_png"); empty when none. */
    Data named (const char* resourceName);

    /** The decoded picture of an embedded file; an invalid image when there is none. */
    juce::Image image (const char* resourceName);

    /** The cap strip of a knob colour, 0 to 7 (64 x 192, three frames). */
    juce::Image capStrip (int colour);
}

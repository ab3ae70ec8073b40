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

    /** A switch strip: its embedded file, its frame count (two frames per state) and whether a
        switch made from it turns on vertical drags. Only the two lever switches do (the two-way
        strip of 36 x 144 and the three-way strip of 32 x 216); keys and buttons switch on clicks. */
    struct Strip
    {
        const char* resourceName;
        int numFrames;
        bool switchesOnDrag;
    };

    inline constexpr Strip bypassStrip { "strip_bypass_png", 4, false };
    inline constexpr Strip toggleStrip { "strip_toggle2_png", 4, true };
    inline constexpr Strip threeWayStrip { "strip_toggle3_png", 6, true };
    inline constexpr Strip invertStrip { "strip_invert_png", 4, false };
    inline constexpr Strip writeStrip { "strip_write_png", 4, false };
    inline constexpr Strip powerStrip { "strip_power_png", 4, false };

    /** A picture resampled to a size for copying onto the screen: high-quality resampling, and
        without an alpha channel when every pixel is opaque, so drawing it is a plain copy. */
    juce::Image resampledForScreen (const juce::Image& picture, int width, int height);

    /** The cap strip of a knob colour, 0 to 7 (64 x 192, three frames). */
    juce::Image capStrip (int colour);
}

#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every frame of an image strip carries a marker in its top-left pixel: black at an alpha that
    names the frame (8 + 4 x frame), faint enough not to be seen. Drawn unscaled onto a clear
    image it reads back exactly, so tests can tell which frame a widget drew without depending on
    the look of the art. */
namespace FrameMarker
{
    inline juce::uint8 alphaFor (int frame) noexcept { return (juce::uint8) (8 + 4 * frame); }

    inline juce::Colour colourFor (int frame) noexcept { return juce::Colour ((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0, alphaFor (frame)); }

    /** The frame a marker pixel names, or -1 when the pixel is no marker. */
    inline int frameOf (juce::Colour pixel) noexcept
    {
        const int a = pixel.getAlpha();
        if (a < 8 || (a - 8) % 4 != 0 || a > 8 + 4 * 31)
            return -1;
        return (a - 8) / 4;
    }
}

#pragma once

#include <juce_graphics/juce_graphics.h>

/** Makes every font of the editor. The product's face is "Futura": the system's own where one is
    installed, otherwise the geometric sans embedded in the plug-in, so that every machine without
    Futura renders the same text. */
namespace QLFonts
{
    /** The editor's face at the given height, plain style. */
    juce::Font futura (float height);

    /** The typeface that stands in for Futura: the system's Futura, or the embedded face. */
    juce::Typeface::Ptr typeface();

    /** True when the system has a Futura of its own. */
    bool systemHasFutura();
}

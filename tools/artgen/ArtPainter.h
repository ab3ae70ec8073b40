#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Drawing primitives of the art generator: the hardware pieces (caps, sockets, switches, screws)
    and the printed matter (faces, captions, emblems) from which every picture is made. All of it
    is deterministic: textures come from seeded random generators. */
namespace ArtPainter
{
    void loadFont (const juce::File& fontFile);
    juce::Font font (float height);
    void releaseFont();

    juce::Image blank (int width, int height);

    /** Caps: state 0 normal, 1 hovered, 2 pressed. */
    void knobCap (juce::Graphics&, juce::Point<float> centre, float radius, juce::Colour base, int state);
    void screw (juce::Graphics&, juce::Rectangle<float> area, float rotation);
    void jack (juce::Graphics&, juce::Rectangle<float> area, bool lit);

    /** Lever switch: lever from -1 (down) through 0 (centred) to 1 (up); the hover frame rings the nut. */
    void leverSwitch (juce::Graphics&, juce::Rectangle<float> area, float lever, bool hover);
    void bypassKey (juce::Graphics&, juce::Rectangle<float> area, bool on, bool hover);
    void invertKey (juce::Graphics&, juce::Rectangle<float> area, bool on, bool hover);
    void writeKey (juce::Graphics&, juce::Rectangle<float> area, bool on, bool hover);
    void powerKey (juce::Graphics&, juce::Rectangle<float> area, bool on, bool hover);

    /** Printed text in the product's face, letter-spaced by tracking (in em). */
    void caption (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                  float height, juce::Justification justification = juce::Justification::centred, float tracking = 0.0f);

    /** The product's mark: a quill stroke through a ring. */
    void emblem (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);

    /** Fine texture of a painted or anodised plate: faint horizontal brush lines. */
    void brushTexture (juce::Graphics&, juce::Rectangle<float> area, juce::uint32 seed, float strength);
    void woodGrain (juce::Graphics&, juce::Rectangle<float> area, juce::Colour base, juce::uint32 seed);
    void bevel (juce::Graphics&, juce::Rectangle<float> area, float strength);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A panel's look kept as one image in screen pixels, so that a repaint of the board copies each
    panel instead of drawing its face, screws, captions and controls again.

    The image holds the component with its children, drawn at the screen's scale with the same
    sub-pixel offset the component has on screen, and is copied back onto whole screen pixels:
    the pixels are those the component would draw itself. Every repaint the component or one of
    its children asks for marks its area stale (and still reaches the screen); the next paint
    draws only the stale areas into the image, then copies the image. A new size, scale or
    sub-pixel offset (a move, a new window scale) draws the whole image again.

    Only a component with a plain scale (or no) transform, on a screen whose scale over it is
    whole, keeps an image; anywhere else it is drawn directly, as without the cache. */
class PanelImageCache : public juce::CachedComponentImage
{
public:
    explicit PanelImageCache (juce::Component& owner);
    ~PanelImageCache() override;

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** How many times an area of the image (or all of it) was drawn anew. */
    int getRenderCount() const noexcept { return renderCount; }

private:
    /** Draws the stale areas (all of it when asked) into the image, at the screen scale and with
        the sub-pixel offset of the component's origin. */
    void render (float scale, juce::Point<float> offset);

    juce::Component& owner;
    juce::Image image;
    juce::RectangleList<int> stale;
    bool allStale = true;
    float imageScale = 0.0f;
    juce::Point<float> imageOffset;
    int renderCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelImageCache)
};

#include "editor/PanelImageCache.h"

#include <cmath>

PanelImageCache::PanelImageCache (juce::Component& c) : owner (c)
{
}

PanelImageCache::~PanelImageCache() = default;

bool PanelImageCache::invalidateAll()
{
    allStale = true;
    stale.clear();
    return true; // the screen repaints it too
}

bool PanelImageCache::invalidate (const juce::Rectangle<int>& area)
{
    if (! allStale)
        stale.add (area);
    return true;
}

void PanelImageCache::releaseResources()
{
    image = {};
    allStale = true;
    stale.clear();
}

void PanelImageCache::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto t = owner.getTransform();
    const bool plainScale = t.mat01 == 0.0f && t.mat10 == 0.0f && t.mat02 == 0.0f && t.mat12 == 0.0f
                            && t.mat00 == t.mat11 && t.mat00 > 0.0f;
    // The screen's scale over the component's parent: only when it is whole does the parent's
    // origin sit on a whole screen pixel, which places the component's origin exactly.
    const float outer = plainScale ? scale / t.mat00 : 0.0f;
    if (std::round (outer) < 1.0f || std::abs (outer - std::round (outer)) > 1.0e-4f || owner.getLocalBounds().isEmpty())
    {
        owner.paintEntireComponent (g, false);
        return;
    }
    // A repaint elsewhere on the board leaves the image as it is (stale parts wait until seen).
    if (! g.clipRegionIntersects (owner.getLocalBounds()))
        return;

    // Where the component's origin lands on screen, within its screen pixel.
    const float originX = (float) owner.getX() * scale, originY = (float) owner.getY() * scale;
    const juce::Point<float> offset (originX - std::floor (originX), originY - std::floor (originY));
    const int width = (int) std::ceil (offset.x + (float) owner.getWidth() * scale);
    const int height = (int) std::ceil (offset.y + (float) owner.getHeight() * scale);

    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        allStale = true;
    }
    if (imageScale != scale || imageOffset != offset)
    {
        imageScale = scale;
        imageOffset = offset;
        allStale = true;
    }
    if (allStale || ! stale.isEmpty())
        render (scale, offset);

    // Back onto whole screen pixels: a plain copy. The renderer copies only an image whose place
    // lies a little past a whole pixel, so rounding errors are kept on that side.
    constexpr float pastWholePixel = 1.0f / 64.0f;
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (owner.getAlpha());
    g.drawImageTransformed (image, juce::AffineTransform::translation (pastWholePixel - offset.x, pastWholePixel - offset.y)
                                       .scaled (1.0f / scale));
}

void PanelImageCache::render (float scale, juce::Point<float> offset)
{
    const auto toImage = juce::AffineTransform::scale (scale).translated (offset.x, offset.y);
    juce::RectangleList<int> area;
    if (allStale)
        area.add (image.getBounds());
    else
        for (const auto& r : stale)
            area.add (r.toFloat().transformedBy (toImage).getSmallestIntegerContainer().getIntersection (image.getBounds()));

    stale.clear();
    allStale = false;
    if (area.isEmpty())
        return;

    for (const auto& r : area)
        image.clear (r);

    juce::Graphics ig (image);
    ig.reduceClipRegion (area);
    ig.addTransform (toImage);
    owner.paintEntireComponent (ig, true);
    ++renderCount;
}

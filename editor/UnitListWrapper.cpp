/*
 * Draws the browser column's framed background and its "Units" title, and places the scrolling
 * list container below the title. The title's glyphs are built in resized and cached in
 * titleGlyphs, and paint only draws them.
 */
#include "editor/UnitListWrapper.h"

#include "widgets/QLFonts.h"

const juce::String UnitListWrapper::title { "Units" };

UnitListWrapper::UnitListWrapper()
{
    addAndMakeVisible (container);
    // Declared opaque because paint fills every pixel with fillAll.
    setOpaque (true);
}

void UnitListWrapper::resized()
{
    const int w = getWidth(), h = getHeight();
    // The container starts at y = 36, below the title line.
    container.setBounds (0, 36, w, h - 24);

    if (w > 0 && h > 0)
    {
        auto& glyphs = titleGlyphs[title];
        glyphs.clear();
        glyphs.addCurtailedLineOfText (QLFonts::futura (20.0f), title, 0.0f, 0.0f, (float) w, false);
        const auto box = glyphs.getBoundingBox (0, -1, false);
        // Moves the title so the top-left of its glyphs' bounding box lands at (12, 12), whatever
        // the font's ascent is.
        glyphs.moveRangeOfGlyphs (0, -1, 12.0f - box.getX(), 12.0f - box.getY());
    }
}

void UnitListWrapper::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff1e1e1e));
    g.setColour (juce::Colour (0xff3f3f3f));
    g.drawRect (2, 2, juce::jmax (0, w - 4), juce::jmax (0, h - 4), 2);
    g.setColour (juce::Colour (0xff505050));
    g.fillRect (3, 3, juce::jmax (0, w - 6), juce::jmax (0, h - 6));

    // Nothing is drawn until resized has run with a non-empty size.
    const auto found = titleGlyphs.find (title);
    if (found != titleGlyphs.end())
    {
        g.setColour (juce::Colour (0xfff0f0f0));
        found->second.draw (g);
    }
}

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "editor/UnitListWrapper.h"
#include "engine/QLConfig.h"
#include "widgets/QLFonts.h"

namespace UnitBrowserTests
{

TEST (UnitBrowser, LayoutAtTheDefaultColumnWidth)
{
    UnitListWrapper wrapper;
    wrapper.setBounds (0, 0, 135, 768);
    auto& list = wrapper.container.list;

    EXPECT_EQ (wrapper.container.getBounds(), juce::Rectangle<int> (0, 36, 135, 744));
    // The framework's viewport keeps its content at its left edge.
    EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (0, 0, 129, 2800));
    EXPECT_TRUE (wrapper.container.isVerticalScrollBarShown());
    EXPECT_FALSE (wrapper.container.isHorizontalScrollBarShown());

    struct Tile
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    const Tile tiles[] = {
        { "Tarrow", { 12, 14, 104, 184 } },     { "Kelvo", { 12, 226, 104, 184 } },
        { "Morvex", { 6, 438, 117, 104 } },     { "Lumaro", { 6, 570, 117, 124 } },
        { "Fendra", { 12, 722, 104, 184 } },    { "Vantor", { 12, 934, 104, 184 } },
        { "Quindle", { 6, 1146, 117, 124 } },   { "Gain", { 29, 1298, 71, 184 } },
        { "LFO", { 29, 1510, 71, 184 } },       { "EnvFollower", { 29, 1722, 71, 184 } },
        { "Adsr", { 29, 1934, 71, 184 } },      { "Regulator", { 29, 2146, 71, 184 } },
        { "Dispatcher", { 46, 2358, 37, 184 } }, { "CVWriter", { 46, 2570, 37, 184 } },
    };
    ASSERT_EQ (list.tiles.size(), std::size (tiles));
    for (size_t i = 0; i < list.tiles.size(); ++i)
    {
        auto& tile = *list.tiles[i];
        SCOPED_TRACE (tiles[i].name);
        EXPECT_EQ (tile.getName(), tiles[i].name);
        EXPECT_EQ (tile.getName(), Quillet::orderedUnitNames[(int) i]);
        EXPECT_EQ (tile.getBounds(), tiles[i].bounds);
        EXPECT_TRUE (tile.image.isValid());

        // The caption is centred in the 18-pixel band below the tile.
        const auto& glyphs = list.captionGlyphs.at (tile.getName());
        const auto box = glyphs.getBoundingBox (0, -1, false);
        EXPECT_NEAR (box.getCentreX(), 129.0f / 2.0f, 0.01f);
        EXPECT_NEAR (box.getCentreY(), (float) tile.getBottom() + 9.0f, 0.01f);
    }

    const auto title = wrapper.titleGlyphs.at ("Units").getBoundingBox (0, -1, false);
    EXPECT_NEAR (title.getX(), 12.0f, 0.01f);
    EXPECT_NEAR (title.getY(), 12.0f, 0.01f);
}
// The browser's column narrows with the window's scale: at every scale down to the smallest a
// window takes (0.41, an 800 x 480 screen), every module name shows whole, between the browser's
// frame and the scroll bar, below its tile.
TEST (UnitBrowser, EveryNameWholeAtEveryScale)
{
    for (int hundredths = (int) std::round (QuilletEditor::minimumScale * 100.0f); hundredths <= 75; ++hundredths)
    {
        const float scale = (float) hundredths / 100.0f;
        SCOPED_TRACE ("scale " + juce::String (scale));
        UnitListWrapper wrapper;
        wrapper.setBounds (0, 0, (int) ((float) QuilletEditor::designBrowserWidth * scale),
                           (int) ((float) QuilletEditor::designBoardHeight * scale));
        auto& container = wrapper.container;
        auto& list = container.list;
        ASSERT_TRUE (container.isVerticalScrollBarShown());

        // The part of the list that is seen, in the list's pixels, less the frame's line.
        const auto seen = container.getViewArea().toFloat().withTop (0.0f).withHeight ((float) list.getHeight());
        const auto inside = seen.withLeft (juce::jmax (seen.getX(), (float) list.getLocalPoint (&wrapper, juce::Point<int> (4, 0)).x));
        for (const auto& tile : list.tiles)
        {
            auto glyphs = list.captionGlyphs.at (tile->getName());
            juce::String shown;
            for (int g = 0; g < glyphs.getNumGlyphs(); ++g)
                shown += juce::String::charToString (glyphs.getGlyph (g).getCharacter());
            EXPECT_EQ (shown, tile->getName());

            juce::Path outline;
            glyphs.createPath (outline);
            const auto ink = outline.getBounds();
            EXPECT_TRUE (inside.contains (ink)) << tile->getName() << " at " << ink.toString() << ", seen " << inside.toString();
            EXPECT_GE (ink.getY(), (float) tile->getBottom()) << tile->getName();
        }
    }
}
} // namespace UnitBrowserTests

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "editor/UnitListWrapper.h"
#include "engine/QLConfig.h"
#include "panels/ScopeDisplay.h"
#include "support/EditorFixture.h"
#include "widgets/LevelMeter.h"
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

namespace
{
/** The pixels of two pictures of one size that differ visibly (by more than 2 in a channel):
    how many, and the area round them. */
struct Difference
{
    int pixels = 0;
    juce::Rectangle<int> area;
};

Difference differingPixels (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& skipped = {})
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (skipped.containsPoint ({ x, y }))
                continue;
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int change = juce::jmax (std::abs ((int) p.getRed() - (int) q.getRed()), std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                           std::abs ((int) p.getBlue() - (int) q.getBlue()), std::abs ((int) p.getAlpha() - (int) q.getAlpha()));
            if (change > 2)
            {
                ++d.pixels;
                d.area = d.area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : d.area.getUnion ({ x, y, 1, 1 });
            }
        }
    return d;
}
} // namespace

// The picture of each module type, on its tile and as the ghost the board shows while it is
// dragged over a free slot, is the panel that lands: pixel for pixel the panel the board makes
// for a module of that type dropped in the top row, drawn at the picture's size. Only what the
// live displays show (meters, and the traces inside the scopes' frames) is left out: they follow
// the running module, and the picture shows them at rest.
TEST (UnitBrowser, EveryPictureIsThePanelThatLands)
{
    struct Size
    {
        const char* type;
        int width, height;
    };
    const Size sizes[] = {
        { "Tarrow", 208, 371 },      { "Kelvo", 208, 371 }, { "Morvex", 417, 372 },    { "Lumaro", 347, 371 },
        { "Fendra", 208, 371 },      { "Vantor", 208, 371 }, { "Quindle", 347, 371 },  { "Gain", 139, 371 },
        { "LFO", 139, 371 },         { "EnvFollower", 139, 372 }, { "Adsr", 139, 372 }, { "Regulator", 139, 372 },
        { "Dispatcher", 69, 372 },   { "CVWriter", 69, 372 },
    };
    UnitList list;
    ASSERT_EQ (list.tiles.size(), std::size (sizes));
    for (size_t i = 0; i < list.tiles.size(); ++i)
    {
        const juce::String type = sizes[i].type;
        SCOPED_TRACE (type);
        ASSERT_EQ (list.tiles[i]->getName(), type);
        const auto& picture = list.tiles[i]->image;
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), sizes[i].width);
        EXPECT_EQ (picture.getHeight(), sizes[i].height);

        EditorFixture ef;
        ef.dragOver (type, ef.cellPixel (0, 0));
        ASSERT_TRUE (ef.board().ghostImage.isValid());
        ASSERT_EQ (ef.board().ghostImage.getBounds(), picture.getBounds());
        EXPECT_EQ (differingPixels (ef.board().ghostImage, picture).pixels, 0);

        const int before = ef.board().getRebuildCount();
        ef.drop (type, ef.cellPixel (0, 0));
        ASSERT_TRUE (ef.waitForRebuild (before));
        ASSERT_EQ (ef.board().panels.size(), 1u);
        auto& panel = *ef.board().panels.front();
        ASSERT_EQ (panel.getName(), type);
        panel.setSize (picture.getWidth(), picture.getHeight());
        const auto landed = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        juce::RectangleList<int> displays;
        for (auto* child : panel.getChildren())
            if (dynamic_cast<LevelMeter*> (child) != nullptr)
                displays.add (child->getBounds());
            else if (dynamic_cast<ScopeDisplay*> (child) != nullptr)
                displays.add (child->getBounds().reduced (6)); // the trace, inside the screen's frame
        const auto difference = differingPixels (landed, picture, displays);
        EXPECT_EQ (difference.pixels, 0) << difference.pixels << " of " << picture.getWidth() * picture.getHeight()
                                         << " pixels differ, within " << difference.area.toString();
        if (difference.pixels != 0)
        {
            // Side by side in the build folder, to look at: the picture, the panel, and the
            // pixels that differ in red over the panel.
            const int w = picture.getWidth();
            juce::Image both (juce::Image::ARGB, w * 3, picture.getHeight(), true);
            {
                juce::Graphics g (both);
                g.drawImageAt (picture, 0, 0);
                g.drawImageAt (landed, w, 0);
                g.drawImageAt (landed, 2 * w, 0);
            }
            for (int y = 0; y < picture.getHeight(); ++y)
                for (int x = 0; x < w; ++x)
                    if (! displays.containsPoint ({ x, y })
                        && differingPixels (picture.getClippedImage ({ x, y, 1, 1 }), landed.getClippedImage ({ x, y, 1, 1 })).pixels != 0)
                        both.setPixelAt (2 * w + x, y, juce::Colours::red);
            const auto file = juce::File (QUILLET_RENDER_DIR).getChildFile ("picture-" + type + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (both, out);
        }
    }
}
} // namespace UnitBrowserTests

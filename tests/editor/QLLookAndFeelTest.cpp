/*
 * Draws pieces of the look and feel into off-screen images and checks chosen pixels: popup menu
 * items under each mix of highlight, tick and submenu arrow, a separator, a toggled button's
 * background, and the fonts. Each test makes its own image and graphics context; only the instance
 * from QLLookAndFeel::getDefault is shared.
 */
#include <gtest/gtest.h>

#include "editor/QLLookAndFeel.h"
#include "widgets/QLFonts.h"

namespace QLLookAndFeelTests
{

namespace
{
// Draws one non-separator item labelled "Item", with no shortcut, icon or text colour, into a
// cleared 200 by 30 image, so every pixel checked is one the look and feel drew.
juce::Image popupItem (bool highlighted, bool ticked, bool subMenu, bool active = true)
{
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    auto laf = QLLookAndFeel::getDefault();
    laf->drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, active, highlighted, ticked, subMenu, "Item", {}, nullptr, nullptr);
    return image;
}
} // namespace

TEST (QLLookAndFeel, PopupItemShowsHighlightTickAndSubmenuArrow)
{
    const juce::Colour highlight (QLLookAndFeel::menuHighlight), background (QLLookAndFeel::menuBackground),
        tick (QLLookAndFeel::menuTick), text (QLLookAndFeel::lightText);

    struct Case
    {
        bool highlighted, ticked, subMenu;
        juce::Colour fill, dot, arrow;
    };
    // A probe whose element is not drawn shows what lies behind it: an unticked, highlighted row
    // expects the highlight colour at the dot.
    const Case cases[] = {
        { true, true, true, highlight, tick, text },
        { false, false, false, background, background, background },
        { false, true, false, background, tick, background },
        { true, false, true, highlight, highlight, text },
    };

    for (const auto& c : cases)
    {
        const auto image = popupItem (c.highlighted, c.ticked, c.subMenu);
        SCOPED_TRACE (juce::String ("highlighted ") + (c.highlighted ? "1" : "0") + " ticked " + (c.ticked ? "1" : "0")
                      + " submenu " + (c.subMenu ? "1" : "0"));
        EXPECT_EQ (image.getPixelAt (100, 2), c.fill);   // above the text box
        EXPECT_EQ (image.getPixelAt (12, 15), c.dot);    // middle of the tick dot
        EXPECT_EQ (image.getPixelAt (186, 15), c.arrow); // inside the submenu triangle
    }
}

TEST (QLLookAndFeel, SeparatorDrawsOnlyASlopedLine)
{
    juce::Image image (juce::Image::ARGB, 100, 10, true);
    juce::Graphics g (image);
    // isSeparator is true and every other flag is set, so the flags are ignored for a separator.
    // The top and bottom rows stay transparent, and only the middle row is drawn.
    QLLookAndFeel::getDefault()->drawPopupMenuItem (g, { 0, 0, 100, 10 }, true, true, true, true, true, "x", {}, nullptr, nullptr);
    EXPECT_EQ (image.getPixelAt (50, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 9).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (50, 5).getAlpha(), 0);
}

TEST (QLLookAndFeel, ToggledButtonKeepsItsColourWhileHoveredAndPressed)
{
    auto laf = QLLookAndFeel::getDefault();
    juce::TextButton button ("b");
    button.setBounds (0, 0, 40, 20);
    const juce::Colour base (0xff3f3f3f);

    for (bool toggled : { false, true })
    {
        button.setToggleState (toggled, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        juce::Graphics g (image);
        laf->drawButtonBackground (g, button, base, true, true);
        // With the mouse both over and down, an untoggled button is brightened twice, by 1.2 and
        // then by 1.25. A toggled button keeps the base colour exactly.
        const auto expected = toggled ? base : base.withMultipliedBrightness (1.2f).withMultipliedBrightness (1.25f);
        EXPECT_EQ (image.getPixelAt (20, 10), expected) << "toggled " << toggled;
    }
}

TEST (QLLookAndFeel, OneSharedInstanceThatLivesWhileReferenced)
{
    auto first = QLLookAndFeel::getDefault();
    auto second = QLLookAndFeel::getDefault();
    // Comparing addresses shows the two calls share one instance rather than making two equal
    // ones.
    EXPECT_EQ (&first.get(), &second.get());
    EXPECT_EQ (first->findColour (juce::AlertWindow::backgroundColourId), juce::Colour (0xff3a3a3a));
    EXPECT_EQ (first->getAlertWindowButtonHeight(), 24);
    EXPECT_FLOAT_EQ (first->getPopupMenuFont().getHeight(), 18.0f);
}

TEST (QLFonts, FuturaResolvesToARealFace)
{
    const auto font = QLFonts::futura (20.0f);
    ASSERT_NE (font.getTypefacePtr(), nullptr);
    EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);

    // Without a system Futura, the font must come from the bundled League Spartan face.
    if (! QLFonts::systemHasFutura())
        EXPECT_EQ (font.getTypefaceName(), "League Spartan");

    // The face has its own glyphs: a letter has an outline and its width differs from the
    // framework's default sans.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "A", 0.0f, 0.0f);
    juce::Path glyph;
    glyphs.createPath (glyph);
    EXPECT_FALSE (glyph.isEmpty());
    // A fallback to the default face would make these widths equal.
    EXPECT_NE (font.getStringWidthFloat ("Quillet modules"), juce::Font (20.0f).getStringWidthFloat ("Quillet modules"));
}
} // namespace QLLookAndFeelTests

/*
 * Checks where KTLabel sits under a linked knob, and how it lays out and caches its text. The
 * tests read getLayoutCount before and after draws, so a count that stays the same proves the
 * layout was reused. currentGlyphs and glyphCache expose the result. A label is set up through
 * init or through setFont and the public gap and extraWidth fields, then sized, then painted. That
 * order matters because the resize lays out the text that later counts are measured against.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"

namespace KTLabelTests
{

using namespace WidgetTest;

// Each case links a fresh knob and label both ways and then moves the knob, so the label's bounds
// come only from the knob's setBounds. The knob's bottom is 114, so a gap of 6 puts the label's
// top at 114 − 6 = 108. An extraWidth of 11 widens 64 to 75 and moves x from 100 to 94, which
// keeps the label roughly centred under the knob.
TEST (KTLabel, FollowsItsKnob)
{
    struct Case
    {
        float gap, extraWidth, fontHeight;
        juce::Rectangle<int> expected;
    };
    // The knob sits at (100, 50), 64 x 64.
    const Case cases[] = {
        { 6.0f, 0.0f, 18.0f, { 100, 108, 64, 20 } },
        { 8.0f, 0.0f, 58.0f / 3.0f, { 100, 106, 64, 21 } },
        { 8.0f, 11.0f, 16.0f, { 94, 106, 75, 18 } },
    };
    for (const auto& c : cases)
    {
        KTKnob knob;
        KTLabel label;
        // The font height sets the label height: in these cases 18 gives 20, 58/3 gives 21 and 16
        // gives 18.
        label.setFont (juce::Font (c.fontHeight));
        label.gap = c.gap;
        label.extraWidth = c.extraWidth;
        // Both links are set before the knob is sized, since the expected bounds come from that
        // single resize.
        label.master = &knob;
        knob.label = &label;
        knob.setBounds (100, 50, 64, 64);
        EXPECT_EQ (label.getBounds(), c.expected) << "gap " << c.gap << " extra " << c.extraWidth;
    }
}

// The resize lays "cutoff" out once, and afterResize records the count at that point. Of the three
// draws only "1200hz" is new text, so the count grows by exactly one.
TEST (KTLabel, LaysEachTextOutOnceAndDrawsNothingWhileEditing)
{
    KTLabel label;
    label.init ("cutoff", 18.0f, juce::Colours::white, 8.0f, juce::Justification::centred);
    label.setBounds (0, 0, 80, 20);
    const int afterResize = label.getLayoutCount();

    auto draw = [&label]
    {
        juce::Image image (juce::Image::ARGB, 80, 20, true);
        juce::Graphics g (image);
        label.paint (g);
        return image;
    };

    draw();
    label.setText ("1200hz", juce::dontSendNotification);
    draw();
    label.setText ("cutoff", juce::dontSendNotification);
    const auto shown = draw();
    EXPECT_EQ (label.getLayoutCount(), afterResize + 1); // only the new text was laid out
    EXPECT_GT (countPixels (shown, isWhite), 0);

    // While the text editor is open it covers the whole label and paint leaves every pixel
    // transparent, so the text never shows beneath the field.
    label.showEditor();
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (label.getCurrentTextEditor()->getBounds(), label.getLocalBounds());
    const auto editing = draw();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ (editing.getPixelAt (x, y).getAlpha(), 0);
    // The true argument is juce::Label::hideEditor's discard flag, so the edit is dropped rather
    // than committed.
    label.hideEditor (true);
}

TEST (KTLabel, TextShownAgainAtAnotherSizeIsLaidOutForIt)
{
    // A knob's label shows its caption at one height and values at 0.9 of it; a panel may be
    // resized between two showings of a text. Each picture must be the one a new label draws.
    auto picture = [] (KTLabel& label)
    {
        juce::Image image (juce::Image::ARGB, 120, 30, true);
        juce::Graphics g (image);
        label.paint (g);
        return image;
    };
    // fresh builds a new label for each step, so every picture of the reused label is compared
    // against one drawn with no earlier layouts.
    auto fresh = [&picture] (const juce::String& text, float height, int width, juce::Justification j)
    {
        KTLabel label;
        label.init (text, height, juce::Colours::white, 8.0f, j);
        label.setBounds (0, 0, width, 30);
        return picture (label);
    };

    struct Step
    {
        const char* text;
        float height;
        int width;
        juce::Justification justification;
    };
    const Step steps[] = {
        { "cutoff", 20.0f, 80, juce::Justification::centred },
        { "cutoff", 18.0f, 80, juce::Justification::centred },     // another height
        { "1200hz", 18.0f, 80, juce::Justification::centred },
        { "1200hz", 18.0f, 120, juce::Justification::centred },    // resized while another text shows
        { "cutoff", 18.0f, 120, juce::Justification::centred },
        { "cutoff", 18.0f, 120, juce::Justification::centredLeft }, // another justification
        { "cutoff", 20.0f, 80, juce::Justification::centred },     // back to the first layout
    };

    KTLabel label;
    label.init ("cutoff", 20.0f, juce::Colours::white, 8.0f, juce::Justification::centred);
    for (const auto& step : steps)
    {
        // Each step sets height, justification and text first and the width last, so a resize
        // arrives while that step's text is already showing.
        label.setFont (label.getFont().withHeight (step.height));
        label.setJustificationType (step.justification);
        label.setText (step.text, juce::dontSendNotification);
        label.setBounds (0, 0, step.width, 30);
        EXPECT_TRUE (sameImage (picture (label), fresh (step.text, step.height, step.width, step.justification)))
            << step.text << " at " << step.height << " in " << step.width;
    }
    // The last step's picture already laid its text out, so painting it again must reuse that
    // layout.
    const int layouts = label.getLayoutCount();
    picture (label);
    EXPECT_EQ (label.getLayoutCount(), layouts); // drawn again from the cache
}

// At 60 px wide the caption cannot fit. Fewer glyphs than characters remain, and their right edge
// stays within 60 px plus half a pixel. None of them is the U+2026 ellipsis.
TEST (KTLabel, CutsLongTextWithoutEllipsis)
{
    KTLabel label;
    label.init ("a very long caption indeed", 18.0f, juce::Colours::white, 8.0f, juce::Justification::centredLeft);
    label.setBounds (0, 0, 60, 20);
    auto glyphs = label.currentGlyphs();
    ASSERT_GT (glyphs.getNumGlyphs(), 0);
    EXPECT_LT (glyphs.getNumGlyphs(), label.getText().length());
    EXPECT_LE (glyphs.getBoundingBox (0, -1, true).getRight(), 60.5f);
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        EXPECT_NE (glyphs.getGlyph (i).getCharacter(), (juce::juce_wchar) 0x2026);
}

// A thousand distinct value texts pass through one label, and the cache size is checked against
// KTLabel::maxCachedTexts after every paint.
TEST (KTLabel, GlyphCacheStaysBoundedWhileValuesStream)
{
    KTLabel label;
    label.init ("cutoff", 18.0f, juce::Colours::white, 8.0f, juce::Justification::centred);
    label.setBounds (0, 0, 80, 20);
    juce::Image image (juce::Image::ARGB, 80, 20, true);

    // Automation shows a new value on every tick.
    for (int i = 0; i < 1000; ++i)
    {
        label.setText (juce::String (i) + "hz", juce::dontSendNotification);
        juce::Graphics g (image);
        label.paint (g);
        ASSERT_LE (label.glyphCache.size(), (size_t) KTLabel::maxCachedTexts) << i;
    }

    // The caption comes back laid out as before.
    label.setText ("cutoff", juce::dontSendNotification);
    // Clearing the image means the white-pixel count comes only from this paint.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        label.paint (g);
    }
    EXPECT_GT (countPixels (image, isWhite), 0);
    // Six glyphs, one per letter of "cutoff", show that the caption is laid out in full again
    // after the stream of values.
    EXPECT_EQ (label.currentGlyphs().getNumGlyphs(), 6);
}
} // namespace KTLabelTests

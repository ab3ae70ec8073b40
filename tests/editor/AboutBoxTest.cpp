/*
 * Drives the about box with synthetic mouse events on a fixture editor. A full click on the
 * board's logo adds the box as the editor's topmost child. A click inside its inner area leaves
 * the box open, and a click outside it or on its cross removes it. The footer text must also fit
 * within 294 pixels in the 12-point Futura font. The box's origin and the cross's bounds are
 * pinned first, so the offsets below refer to a known position.
 */
#include <gtest/gtest.h>

#include "support/EditorFixture.h"
#include "widgets/QLFonts.h"
#include "widgets/WidgetTestSupport.h"

namespace AboutBoxTests
{

namespace
{
// A full click at one point: a left-button press, then a release with no buttons held, both at p
// in c's own coordinates.
void release (juce::Component& c, juce::Point<int> p)
{
    c.mouseDown (WidgetTest::mouse (c, p, p, WidgetTest::left));
    c.mouseUp (WidgetTest::mouse (c, p, p, WidgetTest::none));
}

void clickLogo (Board& board)
{
    release (board.logoButton, board.logoButton.getLocalBounds().getCentre());
}
} // namespace

TEST (AboutBox, OpensFromTheLogoAndClosesOutsideItsInnerArea)
{
    EditorFixture ef;
    auto& about = ef.editor->aboutComponent;
    EXPECT_EQ (about.boxOrigin(), juce::Point<int> (482, 259));
    EXPECT_EQ (about.closeButton.getBounds(), juce::Rectangle<int> (848, 271, 12, 12));

    // A release that began on the logo but ends off it opens nothing.
    auto& logo = ef.board().logoButton;
    const auto off = logo.getLocalBounds().getBottomRight() + juce::Point<int> (5, 5);
    // This release reports the logo's centre as where the gesture began and a point 5 pixels past
    // the logo's bottom-right corner as where it ends.
    logo.mouseUp (WidgetTest::mouse (logo, off, logo.getLocalBounds().getCentre(), WidgetTest::none, true));
    EXPECT_EQ (about.getParentComponent(), nullptr);

    struct Case
    {
        juce::Point<int> offset; // from the box's top left
        bool staysOpen;
    };
    // Offsets 12 and 377 across and 12 and 237 down are the extreme points that keep the box open.
    // Offsets 11 and 378 across and 11 and 238 down each lie one pixel outside that area and close
    // it.
    const Case cases[] = {
        { { 12, 12 }, true },   { { 377, 237 }, true }, { { 195, 100 }, true },
        { { 11, 100 }, false }, { { 378, 100 }, false }, { { 200, 11 }, false }, { { 200, 238 }, false },
        { { -100, -100 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset.toString());
        clickLogo (ef.board());
        ASSERT_EQ (about.getParentComponent(), ef.editor.get());
        // The box must be the editor's last child, so it is painted above the board.
        EXPECT_EQ (ef.editor->getChildComponent (ef.editor->getNumChildComponents() - 1), &about);
        EXPECT_TRUE (about.isVisible());

        release (about, about.boxOrigin() + c.offset);
        EXPECT_EQ (about.getParentComponent() != nullptr, c.staysOpen);
        // A box that stayed open is closed by hand, so the next case's logo click starts from a
        // closed box.
        if (c.staysOpen)
            about.close();
    }

    // The cross closes it too, and the box opens again after it.
    clickLogo (ef.board());
    release (about.closeButton, { 6, 6 });
    EXPECT_EQ (about.getParentComponent(), nullptr);
    clickLogo (ef.board());
    EXPECT_EQ (about.getParentComponent(), ef.editor.get());
}

TEST (AboutBox, FooterFitsItsLine)
{
    EXPECT_LE (QLFonts::futura (12.0f).getStringWidthFloat (KTAboutComponent::footerText), 294.0f);
    EXPECT_EQ (KTAboutComponent::versionText, "v2.1.0");
}
} // namespace AboutBoxTests

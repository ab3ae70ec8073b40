/*
 * Builds and paints the about overlay. The constructor decodes the optional logo and wires the
 * close cross. boxOrigin centres the fixed-size box in whatever size the overlay has, and paint,
 * resized and mouseUp all place their content relative to that origin. Closing only detaches the
 * overlay from its parent.
 */
#include "widgets/KTAboutComponent.h"

#include "widgets/KTArt.h"
#include "widgets/QLFonts.h"

const juce::String KTAboutComponent::productName { "Quillet" };
const juce::String KTAboutComponent::versionText { "v" + juce::String ("2.1.0") };
const juce::String KTAboutComponent::footerText { "Modular effects and control signals" };

// The same cross shape serves both states, so the state flip the button makes on each click
// changes nothing visible.
KTAboutComponent::KTAboutComponent (const char* logoPng, int logoSize)
    : closeButton (KTArt::named ("close_cross_svg").data, KTArt::named ("close_cross_svg").size,
                   KTArt::named ("close_cross_svg").data, KTArt::named ("close_cross_svg").size)
{
    // A null or empty logo leaves logoImage invalid, and paint then skips drawing it.
    if (logoPng != nullptr && logoSize > 0)
        logoImage = juce::ImageCache::getFromMemory (logoPng, logoSize);

    addAndMakeVisible (closeButton);
    closeButton.pathColours[0] = juce::Colour (0xffe0e0e0);
    closeButton.pathColours[1] = juce::Colour (0xffe0e0e0);
    closeButton.repaint();
    closeButton.onClick = [this] { close(); };
    // This keeps the overlay in front of its sibling components while it is a child.
    setAlwaysOnTop (true);
}

juce::Point<int> KTAboutComponent::boxOrigin() const noexcept
{
    // Integer halving: an 800 by 600 overlay puts the box at (205, 175).
    return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2 };
}

juce::Rectangle<int> KTAboutComponent::innerArea() const noexcept
{
    const auto o = boxOrigin();
    return { o.x + margin, o.y + margin, boxWidth - 2 * margin, boxHeight - 2 * margin };
}

void KTAboutComponent::close()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void KTAboutComponent::mouseUp (const juce::MouseEvent& e)
{
    // The inner area is 366 by 226, so a release on the dimmed surround or in the box's 12-pixel
    // margin closes the overlay.
    if (! innerArea().contains (e.getPosition()))
        close();
}

void KTAboutComponent::paint (juce::Graphics& g)
{
    const auto o = boxOrigin();
    const auto text = juce::Colour (0xfff0f0f0);

    g.fillAll (juce::Colour (0x70000000));

    g.setColour (juce::Colour (0xff3f3f3f));
    g.fillRoundedRectangle (juce::Rectangle<int> (o.x, o.y, boxWidth, boxHeight).toFloat(), 4.0f);

    if (logoImage.isValid())
        g.drawImageTransformed (logoImage, juce::AffineTransform::scale (96.0f / (float) logoImage.getWidth(),
                                                                         96.0f / (float) logoImage.getHeight())
                                               .translated ((float) (o.x + 48), (float) (o.y + 48)));

    g.setColour (text);
    g.setFont (QLFonts::futura (32.0f));
    g.drawText (productName.toUpperCase(), o.x + 144, o.y + 64, 198, 32, juce::Justification::centred, true);

    g.setFont (QLFonts::futura (24.0f));
    g.drawText (versionText, o.x + 144, o.y + 106, 198, 24, juce::Justification::centred, false);

    g.setFont (QLFonts::futura (12.0f));
    g.drawText (footerText, o.x + 48, o.y + 186, 294, 16, juce::Justification::centred, false);
}

void KTAboutComponent::resized()
{
    const auto o = boxOrigin();
    // The 12-pixel cross spans x 366 to 378, ending at the inner edge of the right margin of the
    // 390-wide box.
    closeButton.setBounds (o.x + 366, o.y + 12, 12, 12);
}

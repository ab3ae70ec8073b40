/*
 * Draws the framework's own controls in the editor's dark scheme. The constructor sets colour ids
 * that components using this look and feel pick up, and each draw override paints its control by
 * hand. Shapes use the file's deep-sky-blue accent and the header's colour constants, and text
 * uses the futura face from QLFonts at fixed sizes. Changing one of those constants changes every
 * control drawn with it. Font sizes never follow the component's height.
 */
#include "editor/QLLookAndFeel.h"

#include "widgets/QLFonts.h"

namespace
{
// The one accent colour, used for list box outlines, toggle fills and outlines, and combo box
// outlines.
const juce::Colour accent = juce::Colours::deepskyblue;
}

// A component that sets one of these colour ids itself still overrides the default set here.
QLLookAndFeel::QLLookAndFeel()
{
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ListBox::outlineColourId, accent);
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff3a3a3a));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff282828));
    setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3f3f3f));
}

QLLookAndFeel::~QLLookAndFeel() = default;

// Constructing a SharedResourcePointer attaches to the single instance, and creates it when no
// other Ref exists. Each copy of the returned Ref keeps that instance alive.
QLLookAndFeel::Ref QLLookAndFeel::getDefault()
{
    return Ref();
}

void QLLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                          bool isMouseOverButton, bool isButtonDown)
{
    auto c = backgroundColour;

    // A toggled-on button keeps its colour whatever the mouse does; only an untoggled button
    // brightens. Hovering and pressing together multiply brightness by 1.2 and then by 1.25, about
    // 1.5 times in all.
    if (! button.getToggleState())
    {
        if (isMouseOverButton)
            c = c.withMultipliedBrightness (1.2f);
        if (isButtonDown)
            c = c.withMultipliedBrightness (1.25f);
    }

    g.setColour (c);
    // Fills the whole button with a 5-pixel corner radius; the hover and down flags change only
    // the colour.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 5.0f);
}

juce::Font QLLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return QLFonts::futura (14.0f);
}

// Ignores the highlight flag. It paints in layers: the pressed inset fill, then the accent fill
// when the button is on, then the accent outline and the centred text on top, so the text stays
// over whichever fill is shown.
void QLLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool isButtonDown)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    if (isButtonDown)
    {
        g.setColour (juce::Colour (0xff4f4f4f));
        // The inset is 3 pixels on each side; jmax keeps the size at zero for buttons under 6
        // pixels wide or high.
        g.fillRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (w - 6, 0), (float) juce::jmax (h - 6, 0), 5.0f);
    }

    if (button.getToggleState())
    {
        g.setColour (accent);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 5.0f);
    }

    g.setColour (accent);
    g.drawRoundedRectangle (2.0f, 2.0f, (float) (w - 4), (float) (h - 4), 5.0f, 1.0f);

    g.setColour (juce::Colour (lightText));
    g.setFont (QLFonts::futura (14.0f));
    // The final true lets text that is too wide be shortened with an ellipsis instead of spilling
    // out.
    g.drawText (button.getButtonText(), 0, 0, w, h, juce::Justification::centred, true);
}

// Alert windows get 24-pixel-high buttons, an 18-point title and 16-point message and body text.
int QLLookAndFeel::getAlertWindowButtonHeight() { return 24; }
juce::Font QLLookAndFeel::getAlertWindowTitleFont() { return QLFonts::futura (18.0f); }
juce::Font QLLookAndFeel::getAlertWindowMessageFont() { return QLFonts::futura (16.0f); }
juce::Font QLLookAndFeel::getAlertWindowFont() { return QLFonts::futura (16.0f); }
juce::Font QLLookAndFeel::getPopupMenuFont() { return QLFonts::futura (18.0f); }

void QLLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (menuBackground));
    g.fillRect (0, 0, width + 64, height);
}

void QLLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String&, const juce::Drawable*,
                                       const juce::Colour*)
{
    // c is the row's vertical centre, shared by the separator line, the submenu arrow and the tick
    // dot.
    const int c = area.getY() + area.getHeight() / 2;

    // A separator returns before the row fill, so it shows the menu background with only the line
    // across it.
    if (isSeparator)
    {
        g.setColour (juce::Colours::darkgrey);
        g.drawLine ((float) area.getX(), (float) (c - 1), (float) area.getWidth(), (float) (c + 1), 1.0f);
        return;
    }

    g.setColour (juce::Colour (isHighlighted ? menuHighlight : menuBackground));
    g.fillRect (area);

    // Item text is drawn 16 high, smaller than the 18 that getPopupMenuFont returns.
    g.setFont (getPopupMenuFont().withHeight (16.0f));

    const auto textColour = isActive ? juce::Colour (lightText) : juce::Colours::grey;
    g.setColour (textColour);
    // Text sits 24 pixels in from the left, clear of the tick dot at x 8 to 16, and 24 in from the
    // right, clear of the arrow. It is also 6 pixels in from the top and bottom. A 200 by 30 row
    // gives a 152 by 18 text box.
    g.drawText (text,
                area.getX() + 24, area.getY() + 6,
                juce::jmax (area.getWidth() - 48, 0), juce::jmax (area.getHeight() - 12, 0),
                juce::Justification::centredLeft, true);

    // The arrow is filled with the text colour set above, so it greys with an inactive item.
    if (hasSubMenu)
    {
        const float x0 = (float) (area.getX() + area.getWidth() - 16);
        juce::Path arrow;
        arrow.addTriangle (x0, (float) (c - 4), x0 + 7.0f, (float) c, x0, (float) (c + 4));
        g.fillPath (arrow);
    }

    if (isTicked)
    {
        g.setColour (juce::Colour (menuTick));
        // An 8-pixel dot centred on the row's middle marks a ticked item.
        g.fillEllipse (8.0f, (float) (c - 4), 8.0f, 8.0f);
    }
}

// Ignores the passed size and arrow geometry and reads the box's own size. It paints only a state
// fill inside an accent outline, with no arrow.
void QLLookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool isButtonDown, int, int, int, int,
                                  juce::ComboBox& box)
{
    const auto w = box.getWidth();
    const auto h = box.getHeight();

    // The fill is transparent when idle, lighter on hover and darker while pressed. isMouseOver
    // (true) counts the box's children, so hovering its text part also lights it.
    juce::Colour fill = juce::Colours::transparentBlack;
    if (isButtonDown)
        fill = juce::Colour (0xff4f4f4f);
    else if (box.isMouseOver (true))
        fill = juce::Colour (0xff3f3f3f);

    g.setColour (fill);
    g.fillRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (w - 6, 0), (float) juce::jmax (h - 6, 0), 5.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (2.0f, 2.0f, (float) (w - 4), (float) (h - 4), 5.0f, 1.0f);
}

// Draws every visible label centred, in lightText at 14 points, ignoring the label's own font,
// justification and opaque text colour.
void QLLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A label the framework keeps for screen readers only (an alert's message, repeated with its
    // title) is given transparent text: it stays unseen.
    if (label.findColour (juce::Label::textColourId).isTransparent())
        return;
    g.setColour (juce::Colour (lightText));
    g.setFont (QLFonts::futura (14.0f));
    g.drawText (label.getText(), 0, 0, label.getWidth(), label.getHeight(), juce::Justification::centred, true);
}

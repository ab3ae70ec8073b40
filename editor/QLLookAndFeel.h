#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's shared look and feel for the framework's own controls: popup menus, alert windows,
    text and toggle buttons, combo boxes and labels. A dark scheme with the product's face and
    deep-sky-blue accents.

    There is one instance. It is a shared resource: it exists while something holds a reference
    (getDefault() hands one out) and is deleted with the last one, so it never outlives the
    framework. Hold the reference for as long as a component or menu uses it. */
class QLLookAndFeel : public juce::LookAndFeel_V4
{
public:
    using Ref = juce::SharedResourcePointer<QLLookAndFeel>;

    QLLookAndFeel();
    ~QLLookAndFeel() override;

    /** A reference to the one shared instance, creating it on first use. */
    static Ref getDefault();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isButtonDown) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** Colours of the scheme that tests and owners may want to name. */
    static constexpr juce::uint32 menuBackground = 0xff1f1f1f;
    static constexpr juce::uint32 menuHighlight = 0xff2ba7c6;
    static constexpr juce::uint32 menuTick = 0xffcc2f88;
    static constexpr juce::uint32 lightText = 0xfff0f0f0;
};

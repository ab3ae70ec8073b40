#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KTDrawableButton.h"

/** The about box: an overlay over the whole window that dims it and shows, in a 390 by 250 box
    in its middle, the logo, the product name, the version and a footer line, with a close
    cross. A release outside the box's inner area, or on the cross, closes it (the overlay
    removes itself from its parent; it can be opened again). */
class KTAboutComponent : public juce::Component
{
public:
    static constexpr int boxWidth = 390;
    static constexpr int boxHeight = 250;
    static constexpr int margin = 12;

    KTAboutComponent (const char* logoPng, int logoSize);

    /** Top left of the box in the overlay. */
    juce::Point<int> boxOrigin() const noexcept;

    /** The area where releases keep the box open. */
    juce::Rectangle<int> innerArea() const noexcept;

    /** Takes the overlay off its parent. */
    void close();

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static const juce::String productName;
    static const juce::String versionText;
    static const juce::String footerText;

    juce::Image logoImage;
    KTDrawableButton closeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTAboutComponent)
};

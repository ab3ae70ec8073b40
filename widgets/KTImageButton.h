#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A module tile of the module browser: the module's picture in a frame that lights while the
    pointer is over it. Dragging it starts a drag in the enclosing drag container whose
    description is the tile's name (the module type string). */
class KTImageButton : public juce::Component
{
public:
    explicit KTImageButton (juce::Image picture);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTImageButton)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** An invisible button: paints nothing and calls onClick when a press is released inside it
    (the board's logo, which opens the about box). */
class KTEmptyButton : public juce::Component
{
public:
    KTEmptyButton();

    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTEmptyButton)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A static vector picture from embedded SVG data, fitted and centred into its bounds. It ignores
    the mouse. Its owner may change the drawing (for example its colours) before it is shown. */
class KTDrawableComponent : public juce::Component
{
public:
    KTDrawableComponent (const char* svg, int size);
    ~KTDrawableComponent() override;

    void paint (juce::Graphics&) override;

    std::unique_ptr<juce::Drawable> drawable;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTDrawableComponent)
};

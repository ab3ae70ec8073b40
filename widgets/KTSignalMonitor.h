#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KTAudioVisualizer.h"

/** The small scope screen of the control-signal panels: a bezel with rim, inner frame, lit glass
    and a six-by-four grid, drawn once per resize into a cached image, an optional icon faintly on
    the glass, and the trace in front. Opaque; ignores the mouse. */
class KTSignalMonitor : public juce::Component
{
public:
    KTSignalMonitor();
    ~KTSignalMonitor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Renders the bezel, glass, grid and icon into screenImage at the component's size. */
    void drawScreen();

    juce::Image icon;
    juce::Image screenImage;
    KTAudioVisualizer visualizer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTSignalMonitor)
};

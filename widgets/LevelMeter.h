#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The segmented LED meter of the gain, compressor and equaliser panels: two bars of segments,
    vertical or horizontal, coloured as a level meter (green, then yellow, red at the clip level)
    or as a gain-reduction meter (lit from the top down), each bar smoothed by its owner's ticks.
    It draws plain rectangles only and ignores the mouse. */
class LevelMeter : public juce::Component
{
public:
    struct Smoother
    {
        float value = 0.0f;
        float riseCoefficient = 0.99999f;
        float fallCoefficient = 0.1f;
    };

    LevelMeter();
    ~LevelMeter() override;

    /** One smoothing step of a bar toward a target level in dB; the bar then shows the result.
        A target that is not finite is skipped. */
    void smooth (int bar, float targetDb) noexcept;

    /** Switches the direction, lays the segments out anew and repaints. */
    void setVertical (bool shouldBeVertical);

    /** The colour segment i of a bar takes (0 is the bottom or left segment). */
    juce::Colour segmentColour (int bar, int segment) const noexcept;

    /** Repaints when a segment now takes another colour than at the last repaint asked for
        here: a meter's owner calls it after every tick, and a meter that holds still (silence,
        a steady tone) costs no repaints. */
    void repaintIfChanged();

    void paint (juce::Graphics&) override;
    void resized() override;

    float levels[2] { -100.0f, -100.0f };
    bool mono = false;
    bool vertical = true;
    int numSegments = 20;
    int segmentWidth = 16;
    int segmentHeight = 12;
    int verticalGap = 1;
    int horizontalGap = 1;
    float floorLevel = -60.0f;
    float clipLevel = 0.0f;
    bool reductionMode = false;
    Smoother smoothers[2];
    juce::Colour offColour = juce::Colours::darkgrey;

private:
    juce::Colour colourFor (float level, int segment) const noexcept;

    /** The segments' colours (bar A's, then bar B's) at the last repaintIfChanged that repainted. */
    std::vector<juce::uint32> shownColours;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

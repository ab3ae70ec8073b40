#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Where a control of a panel takes its own clicks, whatever lies in front of it: a knob its cap,
    a jack its socket, a switch or a toggle its whole bounds. A knob's label lies in front of the
    controls and reaches over their edges; it yields to these areas, so that a text never takes a
    click from the control beside it. */
struct ControlArea
{
    /** How far a knob's cap reaches from the knob's centre: the disc the cap strip draws (19.5
        pixels at the centre of its 64 pixel frame) with its soft edge. */
    static constexpr float knobCapRadius = 20.0f;

    /** Whether the pixel at `pixel` of a control (every point within half a pixel of it, as the
        framework rounds a pointer's position) meets the control's own area. False for a
        component that is no control. */
    static bool meets (const juce::Component& control, juce::Point<int> pixel);

    /** Whether the pixel at `pixelInParent` of a component's parent meets the own area of a
        visible control beside the component (another child of the same parent). */
    static bool ofAControlBeside (const juce::Component& component, juce::Point<int> pixelInParent);
};

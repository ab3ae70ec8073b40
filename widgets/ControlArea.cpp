#include "widgets/ControlArea.h"

#include "widgets/KTDrawableButton.h"
#include "widgets/KTJack.h"
#include "widgets/KTKnob.h"
#include "widgets/KTStateButton.h"

bool ControlArea::meets (const juce::Component& control, juce::Point<int> pixel)
{
    if (dynamic_cast<const KTKnob*> (&control) != nullptr)
    {
        const auto cell = juce::Rectangle<float> (1.0f, 1.0f).withCentre (pixel.toFloat());
        // The cap is drawn at (d, d) in a 64 pixel frame, d from the knob's width.
        const float d = (float) ((control.getWidth() - 64) / 2);
        const juce::Point<float> centre (d + 32.0f, d + 32.0f);
        return cell.getConstrainedPoint (centre).getDistanceFrom (centre) < knobCapRadius;
    }

    // A jack's socket fills its frame; a switch or a toggle takes its whole bounds: the pixels the
    // framework gives it.
    if (dynamic_cast<const KTJack*> (&control) != nullptr || dynamic_cast<const KTStateButton*> (&control) != nullptr
        || dynamic_cast<const KTDrawableButton*> (&control) != nullptr)
        return control.getLocalBounds().contains (pixel);

    return false;
}

bool ControlArea::ofAControlBeside (const juce::Component& component, juce::Point<int> pixelInParent)
{
    const auto* parent = component.getParentComponent();
    if (parent == nullptr)
        return false;

    for (const auto* sibling : parent->getChildren())
        if (sibling != &component && sibling->isVisible()
            && meets (*sibling, pixelInParent - sibling->getPosition()))
            return true;
    return false;
}

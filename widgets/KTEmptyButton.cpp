/*
 * Fires onClick only when a press ends inside the bounds, so dragging out before release cancels
 * it.
 */
#include "widgets/KTEmptyButton.h"

KTEmptyButton::KTEmptyButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
}

void KTEmptyButton::mouseUp (const juce::MouseEvent& e)
{
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

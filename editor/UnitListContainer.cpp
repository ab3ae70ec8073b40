#include "editor/UnitListContainer.h"

UnitListContainer::UnitListContainer()
{
    addAndMakeVisible (list);
    setScrollBarsShown (true, false, false, false);
    setViewedComponent (&list, false);
}

void UnitListContainer::resized()
{
    const int listWidth = getWidth() - 6;
    const juce::Rectangle<int> bounds (3, 0, listWidth, list.heightForWidth (listWidth));
    // The scroll bar, shown while the list is taller than the viewport, covers the list's right
    // edge: the captions keep to the part that is seen.
    const int seen = getWidth() - (bounds.getHeight() > getHeight() ? getScrollBarThickness() : 0);
    const bool relaidOut = seen != list.visibleWidth;
    list.visibleWidth = seen;
    if (relaidOut && list.getBounds().getWidth() == bounds.getWidth() && list.getBounds().getHeight() == bounds.getHeight())
        list.resized();
    list.setBounds (bounds);
    juce::Viewport::resized();
}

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
    list.setBounds (3, 0, listWidth, list.heightForWidth (listWidth));
    juce::Viewport::resized();
}

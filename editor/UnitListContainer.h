#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/UnitList.h"

/** The module browser's scrolling area: a viewport over the list that scrolls vertically only. */
class UnitListContainer : public juce::Viewport
{
public:
    UnitListContainer();

    void paint (juce::Graphics&) override {}
    void resized() override;

    UnitList list;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitListContainer)
};

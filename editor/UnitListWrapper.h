#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

#include "editor/UnitListContainer.h"

/** The module browser column: a framed panel titled "Units" around the scrolling list of module
    tiles. */
class UnitListWrapper : public juce::Component
{
public:
    UnitListWrapper();

    void paint (juce::Graphics&) override;
    void resized() override;

    UnitListContainer container;
    std::unordered_map<juce::String, juce::GlyphArrangement> titleGlyphs;

    static const juce::String title;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitListWrapper)
};

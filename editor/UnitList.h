#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "widgets/KTImageButton.h"

/** The module browser's list: one tile per module type in registry order, each with the type
    string below it. Works in window pixels. */
class UnitList : public juce::Component
{
public:
    static constexpr float pictureHeight = 180.0f;
    static constexpr float cellPadding = 32.0f;

    UnitList();

    /** The picture of a module type (its tile, and the board's ghost while dragging): the type's
        panel as it lands (ModulePictures). */
    static juce::Image pictureFor (const juce::String& typeName);

    /** Size a picture is shown at in a list of the given width. */
    static juce::Point<float> pictureSize (const juce::Image& picture, int listWidth);

    /** The list's height for a list width: the tiles' cells and a margin below them. */
    int heightForWidth (int listWidth) const;

    /** The font height of the tiles' captions in a list of that width, of which the first
        visibleWidth pixels are seen: the usual height, or less where a name would not fit whole
        between the browser's frame and the scroll bar (a narrow window). */
    float captionHeightFor (int listWidth, int visibleWidth) const;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::vector<std::unique_ptr<KTImageButton>> tiles;
    std::unordered_map<juce::String, juce::GlyphArrangement> captionGlyphs;
    /** How much of the list's width from its left edge is seen (the scroll bar covers the rest);
        negative: all of it. Set by the viewport that holds the list before it sizes it. */
    int visibleWidth = -1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitList)
};

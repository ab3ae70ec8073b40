#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The picture of a module type that the browser shows and the board drags as a ghost: the
    type's own panel, built from the panel's table as the board builds it, showing the values of
    the type's default state, drawn whole at one design pixel per picture pixel. So the picture
    is always the panel that lands. */
class ModulePictures
{
public:
    /** The picture of a type (int (slots x 69.5) wide, as high as its row of the panel table gives), made once and kept while
        it is in use; invalid for a type without a panel. */
    static juce::Image of (const juce::String& typeName);
};

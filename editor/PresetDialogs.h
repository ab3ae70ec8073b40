#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "editor/SafeFileIO.h"

/** The dialogs of the board and panel menus. Every one opens without a modal loop and answers
    through its callback, later, from the message loop; a callback is not called when the dialog
    is cancelled. Callers check that whatever they captured still exists. */
class PresetDialogs
{
public:
    /** The preset-name prompt: "Name your new preset", a text field "filename" holding
        "untitled", and the buttons "Save" and "Cancel". The field has the keyboard focus with
        its text selected, so typing replaces it. onSave receives the text as typed. */
    static void askForName (std::function<void (const juce::String&)> onSave);

    /** Writes a preset file through write: at once when no file of that name exists, else only
        after the user has agreed to replace it ("Replace"; "Cancel" leaves the file as it is). */
    static void askBeforeReplacing (const juce::File& target, std::function<void()> write);

    /** "Save as" in both menus: asks for a name, turns it into a file of the folder with that
        extension, asks before replacing one, then saves through save (given the name as typed).
        Nothing more happens once stillThere() says the caller's panel or processor has gone; a
        refused name or a failed save is shown. */
    static void saveUnderAskedName (const juce::File& folder, const juce::String& extension,
                                    std::function<bool()> stillThere,
                                    std::function<SafeFileIO::Result (const juce::String&)> save);

    /** A warning with one "OK" button; the text is the window's title. */
    static void showProblem (const juce::String& text);

    /** The system's file dialog "choose a preset", starting in a folder, showing files matching
        the pattern; with forSaving set it asks for a file to write and warns before an existing
        file is replaced. onChosen receives the chosen file. */
    static void chooseFile (bool forSaving, const juce::File& startFolder, const juce::String& pattern,
                            std::function<void (const juce::File&)> onChosen);
};

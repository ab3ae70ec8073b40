#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/SafeFileIO.h"
#include "engine/PluginProcessor.h"

/** The menu a right click on the board itself opens: the host programs (the factory board
    patches) and the user's board patches as submenus, saving the board under a typed name,
    loading and exporting board patch files (".qlpat", exactly the processor's state blob) and a
    screenshot of the board.

    build() makes the menu without showing it; the actions are plain functions that tests call
    with a processor, a file or a name; show() opens the menu without a modal loop and runs the
    chosen action, with its dialogs, later from the message loop. */
class BoardMenu
{
public:
    enum ItemId
    {
        loadPresetId = 11,
        savePresetId = 12,
        exportPresetId = 13,
        screenshotId = 14,
        firstUserPatchId = 1000,
        firstFactoryPatchId = 100000
    };

    static constexpr const char* extension = ".qlpat";
    static constexpr const char* pattern = "*.qlpat";

    static juce::File userFolder();
    static juce::File screenshotFolder();

    /** Rescans the patch folders (through the processor's program count) and builds the menu. */
    static juce::PopupMenu build (QuilletAudioProcessor& processor, juce::LookAndFeel* lookAndFeel = nullptr);

    /** Builds the menu from the program lists the processor holds now, without a rescan. Choosing
        a submenu item loads that program. */
    static juce::PopupMenu buildFromPrograms (QuilletAudioProcessor& processor, juce::LookAndFeel* lookAndFeel = nullptr);

    /** Builds the menu from the given program lists; choosing a submenu item selects that
        program on the processor. */
    static juce::PopupMenu buildFromPrograms (QuilletAudioProcessor& processor, const QuilletAudioProcessor::ProgramList& programs,
                                              juce::LookAndFeel* lookAndFeel = nullptr);

    /** Opens the board menu at the pointer (nothing happens for a board that is not on screen). */
    static void show (QuilletAudioProcessor& processor, juce::Component& board);

    /** Asks for a name and saves the board as a patch under it in the folder; a patch of that
        name is replaced only when the user agrees. Runs without a modal loop. */
    static void saveAsPreset (QuilletAudioProcessor& processor, const juce::File& folder);

    /** Saves the board as a patch under a typed name in the folder. */
    static SafeFileIO::Result saveUnderName (QuilletAudioProcessor& processor, const juce::File& folder,
                                             const juce::String& typedName);

    /** Writes the board into a chosen file. */
    static SafeFileIO::Result exportTo (QuilletAudioProcessor& processor, const juce::File& target);

    /** Replaces the board by a patch file's board. A file that is not a board patch changes nothing. */
    static SafeFileIO::Result load (QuilletAudioProcessor& processor, const juce::File& file);

    /** Writes a PNG of the board component, at scale 1, into the folder. */
    static SafeFileIO::Result saveScreenshot (juce::Component& board, const juce::File& folder);

private:
    static void run (QuilletAudioProcessor& processor, juce::Component& board, int itemId);
};

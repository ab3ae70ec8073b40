#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/SafeFileIO.h"

class QLPanel;

/** The menu a right click on a module panel opens: remove the module, the module presets of its
    type (user and factory submenus, save under a typed name, load, export) and a screenshot of
    the panel. The folders follow the panel's component name, which is its module type.

    build() makes the menu without showing it; the actions are plain functions that tests call
    with a panel, a file or a name; show() opens the menu without a modal loop and runs the
    chosen action, with its dialogs, later from the message loop. */
class PanelMenu
{
public:
    enum ItemId
    {
        removeId = 1,
        screenshotId = 2,
        loadPresetId = 11,
        savePresetId = 12,
        exportPresetId = 13,
        firstUserPresetId = 1000,
        firstFactoryPresetId = 100000
    };

    /** The menu for a panel with presets in the given folders. A submenu item applies its file
        to the panel's module and, when that worked, ticks it; a failure shows an alert. */
    static juce::PopupMenu build (QLPanel& panel, const juce::File& userFolder, const juce::File& factoryFolder,
                                  juce::LookAndFeel* lookAndFeel = nullptr);

    /** Opens the panel's menu at the pointer (nothing happens for a panel that is not on screen). */
    static void show (QLPanel& panel);

    /** Applies a preset file to the panel's module. Nothing changes when the file is not a preset
        of the panel's module type or the panel has let go of its module. */
    static SafeFileIO::Result applyPreset (QLPanel& panel, const juce::File& file);

    /** Asks for a name and saves the module's state as a user preset under it in the folder; a
        preset of that name is replaced only when the user agrees. Runs without a modal loop. */
    static void saveAsPreset (QLPanel& panel, const juce::File& userFolder);

    /** Saves the module's state as a user preset under a typed name and ticks it. */
    static SafeFileIO::Result saveUnderName (QLPanel& panel, const juce::File& userFolder, const juce::String& typedName);

    /** Writes the module's state into a chosen file. */
    static SafeFileIO::Result exportTo (QLPanel& panel, const juce::File& target);

    /** Writes a PNG of the panel, in design pixels, into the folder. */
    static SafeFileIO::Result saveScreenshot (QLPanel& panel, const juce::File& folder);

    /** The menu item's action for a submenu entry: applies the file and ticks the entry (source
        0 factory, 1 user), or shows what went wrong. */
    static void choosePreset (QLPanel& panel, const juce::File& file, int source);

private:
    static void run (QLPanel& panel, int itemId);
};

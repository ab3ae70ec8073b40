#pragma once

#include <juce_core/juce_core.h>

#include "engine/QLConfig.h"

/** The test home's board patch folders, where the processor scans for programs. Tests run as
    parallel processes sharing that home: one test at a time holds the folders, emptied (hidden
    entries and links included, never following a link) when taken and again when let go. The
    folders themselves stay. */
class PresetFolders
{
public:
    PresetFolders()
    {
        lock.enter();
        empty();
    }

    ~PresetFolders()
    {
        empty();
        lock.exit();
    }

    static juce::File factory() { return juce::File (Quillet::PRESET_DIR_PATH + "/Factory"); }
    static juce::File user() { return juce::File (Quillet::PRESET_DIR_PATH + "/User"); }

private:
    static void empty()
    {
        for (const auto& folder : { factory(), user() })
        {
            folder.createDirectory();
            for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                child.deleteRecursively (false);
        }
    }

    juce::InterProcessLock lock { "QuilletTestPresetFolders" };

    JUCE_DECLARE_NON_COPYABLE (PresetFolders)
};

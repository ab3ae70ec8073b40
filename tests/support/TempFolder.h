#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

/** A fresh folder of the test's own under the system's temporary folder, deleted with everything
    in it at the end (permissions taken away during the test are given back first). */
struct TempFolder
{
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quillet-test-", "", false))
    {
        folder.createDirectory();
    }

    ~TempFolder()
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
    }

    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

    /** Names of every file (hidden ones too) directly in the folder, sorted. */
    juce::StringArray fileNames() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File folder;
};

/** Takes write permission away from a folder for the scope's lifetime. */
struct ReadOnlyFolder
{
    explicit ReadOnlyFolder (const juce::File& f) : folder (f) { ::chmod (folder.getFullPathName().toRawUTF8(), 0555); }
    ~ReadOnlyFolder() { ::chmod (folder.getFullPathName().toRawUTF8(), 0755); }

    /** False where the permission is not enforced (a privileged user writes anyway). */
    bool isEnforced() const
    {
        const auto probe = folder.getChildFile ("probe");
        if (probe.create().wasOk())
        {
            probe.deleteFile();
            return false;
        }
        return true;
    }

    juce::File folder;
};

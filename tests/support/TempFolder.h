#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    /** Takes write permission away; where the user writes anyway (root), the folder is made
        immutable instead, which stops root too (ext4 and most Linux file systems). */
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        if (! isEnforced())
            immutable = setImmutable (true);
    }

    ~ReadOnlyFolder()
    {
        if (immutable)
            setImmutable (false);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    /** False where neither form is enforced for this user. */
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
    bool immutable = false;

private:
    bool setImmutable (bool on) const
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close (fd);
        return ok;
    }
};

/*
 * Turns typed names into files inside a folder, writes files through a temporary copy and reads
 * files whole, with every failure returned as a Result carrying a message for the user. The name
 * check comes first, and callers then write or read the file it returns. The two replaceSafely
 * overloads share one path: the MemoryBlock form wraps its bytes in a writer callback. readWhole
 * is separate and caps what it will load at maxReadSize.
 */
#include "editor/SafeFileIO.h"

SafeFileIO::Result SafeFileIO::fileForTypedName (const juce::File& folder, const juce::String& typedName,
                                                 const juce::String& extension)
{
    if (typedName.trim().isEmpty())
        return Result::failure ("Please type a name.");

    // Separators are refused before createLegalFileName runs, so a path-like name gets a message
    // instead of being quietly rewritten into a different name.
    if (typedName.containsAnyOf ("/\\"))
        return Result::failure ("A name cannot contain \"/\" or \"\\\".");

    // Tabs and line breaks are dropped, illegal characters are handled by createLegalFileName, and
    // the result is trimmed; a name such as "  ?  " can end up empty and is refused below.
    const auto name = juce::File::createLegalFileName (typedName.removeCharacters ("\t\r\n")).trim();
    if (name.isEmpty())
        return Result::failure ("\"" + typedName + "\" holds no character a file name can use.");

    if (name.startsWithChar ('.'))
        return Result::failure ("A name cannot begin with a dot.");

    // Rejects any name that would not resolve to a direct child of the folder, so the result
    // always sits exactly inside it.
    const auto target = folder.getChildFile (name + extension);
    if (target.getParentDirectory() != folder)
        return Result::failure ("\"" + typedName + "\" does not name a file in " + folder.getFullPathName() + ".");

    return Result::success (target);
}

SafeFileIO::Result SafeFileIO::replaceSafely (const juce::File& target,
                                              const std::function<bool (juce::OutputStream&)>& write, int bufferSize)
{
    const auto couldNotWrite = "Could not write " + target.getFullPathName();

    // A default File or an existing folder cannot be replaced by a file.
    if (target == juce::File() || target.isDirectory())
        return Result::failure (couldNotWrite + ": it is a folder.", target);

    if (! target.getParentDirectory().isDirectory())
        return Result::failure (couldNotWrite + ": the folder " + target.getParentDirectory().getFullPathName()
                                    + " does not exist.",
                                target);

    // On any early return, the TemporaryFile's destructor deletes the hidden temporary copy, so
    // the target and the folder stay as they were.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // A zero or negative buffer size becomes 1.
        juce::FileOutputStream out (temporary.getFile(), (size_t) juce::jmax (1, bufferSize));
        if (out.failedToOpen())
            return Result::failure (couldNotWrite + ": " + out.getStatus().getErrorMessage(), target);

        const bool written = write (out);
        // Flushing first makes write errors still held in the buffer show up in the status checked
        // next.
        out.flush();
        if (! written || out.getStatus().failed())
        {
            // A stream error is reported in preference to the writer's own false result.
            const auto why = out.getStatus().failed() ? out.getStatus().getErrorMessage() : juce::String ("the content could not be made.");
            return Result::failure (couldNotWrite + ": " + why, target);
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return Result::failure (couldNotWrite + ": the file could not be replaced.", target);

    return Result::success (target);
}

SafeFileIO::Result SafeFileIO::replaceSafely (const juce::File& target, const juce::MemoryBlock& data, int bufferSize)
{
    // The lambda returns whatever out.write reports for the whole block.
    return replaceSafely (
        target, [&data] (juce::OutputStream& out) { return out.write (data.getData(), data.getSize()); }, bufferSize);
}

SafeFileIO::Result SafeFileIO::readWhole (const juce::File& file, juce::MemoryBlock& data)
{
    // Cleared first, so a failed read never leaves stale or partial data behind.
    data.reset();
    if (! file.existsAsFile())
        return Result::failure ("The file " + file.getFullPathName() + " cannot be found.", file);

    // The size is checked before anything is loaded, so an oversized file is never read into
    // memory.
    if (file.getSize() > maxReadSize)
        return Result::failure ("The file " + file.getFullPathName() + " is too large to be a preset.", file);

    if (! file.loadFileAsData (data))
        return Result::failure ("The file " + file.getFullPathName() + " could not be read.", file);

    return Result::success (file);
}

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "engine/QLConfig.h"

/** The file handling that board patches, module presets and screenshots share: turning a typed
    name into a file inside a given folder, replacing a file only once its new content has been
    written completely, and reading a file whole before anything is done with it.

    Every operation returns a Result; a failed one carries a message meant for the user and has
    changed nothing on disk. */
class SafeFileIO
{
public:
    struct Result
    {
        bool ok = false;
        juce::File file;
        juce::String message;

        static Result success (const juce::File& f) { return { true, f, {} }; }
        static Result failure (const juce::String& why, const juce::File& f = {}) { return { false, f, why }; }
    };

    /** Files larger than this are never read: no patch or preset comes near it. */
    static constexpr juce::int64 maxReadSize = Quillet::maxReadableFileSize;

    /** The file a typed name stands for: a legal file name made from the text plus the extension,
        directly inside the folder. Empty names, names beginning with a dot and names holding a
        path separator are refused. */
    static Result fileForTypedName (const juce::File& folder, const juce::String& typedName, const juce::String& extension);

    /** Writes the new content into a temporary file beside the target and moves it over the
        target only when every byte was written; the target is left as it was otherwise. */
    static Result replaceSafely (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                                 int bufferSize = 16384);

    static Result replaceSafely (const juce::File& target, const juce::MemoryBlock& data, int bufferSize = 16384);

    /** Reads the whole file into data. */
    static Result readWhole (const juce::File& file, juce::MemoryBlock& data);
};

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "editor/SafeFileIO.h"

class NodeBase;

/** Module preset files (".qlp"): one module's state tree in the framework's tree stream format,
    nothing before or after it, kept per module type in a user and a factory folder.

    Reading checks the whole file before anything uses it: a truncated, padded or otherwise
    malformed tree, or a tree of another module type, is refused. Applying a preset copies only
    the parameter values into the module's own records, as the module runs them; the module
    keeps its slot and its jack records, so its cables stay plugged in. */
class ModulePresetFiles
{
public:
    static constexpr const char* extension = ".qlp";
    static constexpr const char* pattern = "*.qlp";

    static juce::File userFolder (const juce::String& moduleType);
    static juce::File factoryFolder (const juce::String& moduleType);
    static juce::File screenshotFolder (const juce::String& moduleType);

    /** Every preset file under the folder and its subfolders, in the order the search finds them. */
    static juce::Array<juce::File> listUser (const juce::File& folder);

    /** Every preset file under the folder and its subfolders, sorted by path ignoring case, with
        the first file named "init" moved to the front. */
    static juce::Array<juce::File> listFactory (const juce::File& folder);

    /** The alert text for a preset made for another module type. */
    static juce::String wrongTypeMessage (const juce::String& foundType);

    /** Reads a preset of the given module type into tree. Fails (tree invalid) for a file that
        cannot be read, is not a well-formed tree or holds another module type. */
    static SafeFileIO::Result read (const juce::File& file, const juce::String& moduleType, juce::ValueTree& tree);

    /** Trees and properties a preset may hold in all. A module's state holds a few hundred;
        a file of nothing but tiny trees would otherwise cost tens of times its size in memory. */
    static constexpr int maxTrees = 1 << 16;
    static constexpr int maxProperties = 1 << 18;

    /** Whether the bytes hold exactly one well-formed tree (nesting at most maxDepth levels, at
        most maxTrees trees and maxProperties properties in all), its names and text values UTF-8. */
    static bool isWellFormedTree (const void* data, size_t size, int maxDepth = 16);

    /** The module's state tree as preset bytes, with the latest parameter values. Takes the
        processor's state lock. */
    static juce::MemoryBlock serialise (NodeBase& node);

    /** Copies every "p_value" of the preset's parameter records into the module's record of the
        same identifier as the module runs it (clamped to the type's range, a switch-like value
        rounded), and sets the module's host parameters to them at once, so the module and its
        knobs follow; parameters past the host bank are set in the module directly. Records the
        module does not have, values that are not numbers, "node_slot" and "io" are ignored.
        Takes the processor's state lock; call it on the message thread. */
    static void apply (NodeBase& node, const juce::ValueTree& preset);
};

#include "editor/ModulePresetFiles.h"

#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"
#include "engine/QLConfig.h"
#include "engine/StrictUTF8.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Walks the framework's tree stream format without building anything, so that a malformed file
    never reaches the framework's reader (which trusts the counts it reads and recurses once per
    level). Property values may be any scalar, a string or a block of bytes; arrays never occur in
    a module's state and are refused. */
class TreeStreamCheck
{
public:
    TreeStreamCheck (const void* d, size_t n) : data (static_cast<const juce::uint8*> (d)), size (n) {}

    bool check (int maxDepth)
    {
        std::vector<int> childrenLeft;
        int numChildren = 0;
        if (! node (numChildren))
            return false;
        childrenLeft.push_back (numChildren);

        while (! childrenLeft.empty())
        {
            if (childrenLeft.back() == 0)
            {
                childrenLeft.pop_back();
                continue;
            }
            --childrenLeft.back();
            if ((int) childrenLeft.size() >= maxDepth || ! node (numChildren))
                return false;
            childrenLeft.push_back (numChildren);
        }
        return position == size; // nothing after the tree
    }

private:
    bool node (int& numChildren)
    {
        if (! string (true))
            return false;
        int numProperties = 0;
        if (++nodesRead > ModulePresetFiles::maxTrees || ! compressedInt (numProperties) || numProperties < 0
            || numProperties > ModulePresetFiles::maxProperties - propertiesRead)
            return false;
        propertiesRead += numProperties;
        for (int i = 0; i < numProperties; ++i)
            if (! string (true) || ! value())
                return false;
        // Every child takes at least three bytes: a cheap bound against absurd counts.
        return compressedInt (numChildren) && numChildren >= 0 && (size_t) numChildren <= (size - position) / 3;
    }

    bool string (bool mustHaveText)
    {
        const auto* start = data + position;
        const auto* end = static_cast<const juce::uint8*> (std::memchr (start, 0, size - position));
        if (end == nullptr || (mustHaveText && end == start) || ! isUTF8 (start, (size_t) (end - start)))
            return false;
        position += (size_t) (end - start) + 1;
        return true;
    }

    bool compressedInt (int& result)
    {
        if (position >= size)
            return false;
        const auto sizeByte = data[position++];
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || size - position < (size_t) numBytes)
            return false;
        juce::uint32 n = 0;
        for (int i = 0; i < numBytes; ++i)
            n |= (juce::uint32) data[position++] << (8 * i);
        if (n > (juce::uint32) std::numeric_limits<int>::max())
            return false;
        result = (sizeByte & 0x80) != 0 ? -(int) n : (int) n;
        return true;
    }

    bool value()
    {
        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0 || size - position < (size_t) numBytes)
            return false;
        if (numBytes == 0)
            return true; // an empty value
        const auto marker = data[position];
        const bool sizeFits = [&]
        {
            switch (marker)
            {
                case 1: return numBytes == 5;            // int
                case 2: case 3: case 9: return numBytes == 1; // true, false, undefined
                case 4: case 6: return numBytes == 9;    // double, int64
                case 5: return isStringValue (data + position + 1, (size_t) numBytes - 1);
                case 8: return true;                     // bytes
                default: return false;                   // arrays and anything unknown
            }
        }();
        position += (size_t) numBytes;
        return sizeFits;
    }

    /** Text is only ever written as UTF-8 in its shortest form without a 0 byte in it, which
        the framework's reader takes for granted. */
    static bool isUTF8 (const juce::uint8* text, size_t length)
    {
        return length <= (size_t) std::numeric_limits<int>::max() && std::memchr (text, 0, length) == nullptr
            && Quillet::isStrictUTF8 (reinterpret_cast<const char*> (text), length);
    }

    /** A string value's bytes: its text and, as the framework writes it, the text's terminator. */
    static bool isStringValue (const juce::uint8* bytes, size_t length)
    {
        if (length > 0 && bytes[length - 1] == 0)
            --length;
        return isUTF8 (bytes, length);
    }

    const juce::uint8* data;
    size_t size;
    size_t position = 0;
    int nodesRead = 0;
    int propertiesRead = 0;
};

bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}
} // namespace

juce::File ModulePresetFiles::userFolder (const juce::String& moduleType)
{
    return juce::File (Quillet::PRESET_DIR_PATH + "/" + moduleType + "/" + "User");
}

juce::File ModulePresetFiles::factoryFolder (const juce::String& moduleType)
{
    return juce::File (Quillet::PRESET_DIR_PATH + "/" + moduleType + "/" + "Factory");
}

juce::File ModulePresetFiles::screenshotFolder (const juce::String& moduleType)
{
    return juce::File (Quillet::SCREENSHOT_DIR_PATH + "/" + moduleType);
}

juce::Array<juce::File> ModulePresetFiles::listUser (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};
    // Hidden files are left out: a save in progress writes one beside its target.
    return folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true, pattern);
}

juce::Array<juce::File> ModulePresetFiles::listFactory (const juce::File& folder)
{
    auto files = listUser (folder);
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    for (int i = 0; i < files.size(); ++i)
    {
        if (files.getReference (i).getFileNameWithoutExtension() == "init")
        {
            files.move (i, 0);
            break;
        }
    }
    return files;
}

juce::String ModulePresetFiles::wrongTypeMessage (const juce::String& foundType)
{
    return "This is a preset for " + foundType + " module, not for this one.";
}

bool ModulePresetFiles::isWellFormedTree (const void* data, size_t size, int maxDepth)
{
    return data != nullptr && size > 0 && TreeStreamCheck (data, size).check (maxDepth);
}

SafeFileIO::Result ModulePresetFiles::read (const juce::File& file, const juce::String& moduleType, juce::ValueTree& tree)
{
    tree = {};
    juce::MemoryBlock bytes;
    auto result = SafeFileIO::readWhole (file, bytes);
    if (! result.ok)
        return result;

    if (! isWellFormedTree (bytes.getData(), bytes.getSize()))
        return SafeFileIO::Result::failure ("The file " + file.getFileName() + " is not a module preset.", file);

    juce::MemoryInputStream in (bytes, false);
    auto found = juce::ValueTree::readFromStream (in);
    if (found.getType().toString() != moduleType)
        return SafeFileIO::Result::failure (wrongTypeMessage (found.getType().toString()), file);

    tree = found;
    return SafeFileIO::Result::success (file);
}

juce::MemoryBlock ModulePresetFiles::serialise (NodeBase& node)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    if (node.processor != nullptr)
    {
        const StateLock::ScopedLockType sl (node.processor->getStateLock());
        node.syncParamValuesToState();
        node.state.writeToStream (out);
    }
    else
    {
        node.state.writeToStream (out);
    }
    out.flush();
    return bytes;
}

void ModulePresetFiles::apply (NodeBase& node, const juce::ValueTree& preset)
{
    if (node.processor == nullptr)
        return;
    const StateLock::ScopedLockType sl (node.processor->getStateLock());

    auto params = node.state.getChildWithName (NodeBase::PARAMS);
    const auto given = preset.getChildWithName (NodeBase::PARAMS);
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        auto record = params.getChild (k);
        const auto source = given.getChildWithName (record.getType());
        const auto value = source.getProperty (NodeBase::PARAM_CURRENT_VALUE);
        if (! source.isValid() || ! isNumber (value))
            continue;
        // Stored as the module runs it (a switch-like value rounded), so the host parameter
        // pushed below holds the same value that a save writes and a load gives back.
        record.setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) node.valueAsRun (k, (float) (double) value), nullptr);
    }

    // The host parameters take the new values; through them the module and the knobs follow.
    // Parameters past the host bank have none: the module takes those values directly. Only the
    // values are pushed: the module's jack records stay untouched while the audio thread may be
    // reading them.
    const bool assigned = node.firstParamIndex.load() >= 0;
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        const auto record = params.getChild (k);
        auto* parameter = assigned ? node.getParameter (k) : nullptr;
        if (parameter == nullptr)
        {
            node.setParamValueWithoutHost (k, (float) (double) record.getProperty (NodeBase::PARAM_CURRENT_VALUE));
            continue;
        }
        const auto lo = (float) record.getProperty (NodeBase::PARAM_MIN);
        const auto hi = (float) record.getProperty (NodeBase::PARAM_MAX);
        const auto current = node.clampToOwnRange (k, (float) (double) record.getProperty (NodeBase::PARAM_CURRENT_VALUE));
        auto normalised = (current - lo) / (hi - lo);
        if (! std::isfinite (normalised))
            normalised = 0.0f;
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

/** Reads the text of a stored board (a state blob's or a board patch file's) into the element
    tree the framework's own writer wrote it from, checking every byte as it builds.

    It takes only the form boards are written in: UTF-8 in its strict, shortest form (an
    optional byte order mark), whitespace, an optional XML declaration, then one element with
    its attributes and child elements, and whitespace between them. Names are ASCII XML names;
    attribute values are quoted and may hold the five predefined entities and character
    references to characters text may hold (not 0, no UTF-16 surrogate, nothing past U+10FFFF),
    with any number of leading zeros. Comments, processing instructions, document types, CDATA
    sections and text inside elements are refused, as is anything after the root element but
    whitespace.

    It reads in one pass without recursion and builds each value once, so its work and its stack
    stay within what the length of the text sets; elements nest at most maxDepth deep, an
    element holds at most maxAttributesPerElement attributes (no name twice), the whole text uses
    at most maxDistinctNames element and attribute names besides those boards are written with
    (the framework keeps every name it meets in a global pool), and it holds at most maxElements
    elements and maxAttributes attributes in all. */
class BoardTextReader
{
public:
    /** Deepest element nesting: a board is five levels deep (root, "nodes", module,
        "params"/"io", record); the rest is headroom. */
    static constexpr int maxDepth = 16;
    static constexpr int maxAttributesPerElement = 64;
    /** Names besides those boards are written with: a save adds those wherever a board lacks
        them, so they cannot count against a bound that the saved text must meet again. */
    static constexpr size_t maxDistinctNames = 1024;
    /** Elements and attributes in the whole text. A full board holds a few thousand of each; a
        text of nothing but tiny elements would otherwise cost the host some sixty times its
        length in memory, and seconds per megabyte, before the board could drop them. */
    static constexpr int maxElements = 1 << 18;
    static constexpr int maxAttributes = 1 << 20;

    /** The root element of the text, or nullptr when the bytes are not a board's text.
        ownNames are the names boards are written with, which take no room among the
        maxDistinctNames others. */
    static std::unique_ptr<juce::XmlElement> read (const char* text, size_t length,
                                                   const std::unordered_set<std::string>& ownNames = {});

private:
    BoardTextReader (const char* text, size_t length, const std::unordered_set<std::string>& ownNames) noexcept;

    std::unique_ptr<juce::XmlElement> readDocument();
    bool readDeclaration();
    std::unique_ptr<juce::XmlElement> readElements();
    bool readAttribute (juce::XmlElement& element);
    bool readAssignedValue (std::string& value);
    bool readReference (std::string& value);
    bool readName (juce::String& name);
    std::string_view readNameBytes() noexcept;

    void skipWhitespace() noexcept;
    bool skipOver (const char* expected) noexcept;
    bool startsWith (const char* expected) const noexcept;
    bool atEnd() const noexcept { return pos >= end; }

    const char* pos;
    const char* const end;
    const std::unordered_set<std::string>& ownNames;
    std::unordered_set<std::string_view> namesSeen;
    size_t otherNamesSeen = 0;
    int elementsRead = 0;
    int attributesRead = 0;
};

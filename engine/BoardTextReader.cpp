#include "engine/BoardTextReader.h"

#include "engine/StrictUTF8.h"

#include <cstring>

namespace
{
bool isWhitespace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

/** Whether a character reference names a character that text may hold. */
bool isTextCharacter (uint32_t code) noexcept
{
    return code != 0 && ! (code >= 0xd800 && code <= 0xdfff) && code <= 0x10ffff;
}

void appendUTF8 (std::string& out, uint32_t code)
{
    if (code < 0x80)
    {
        out += (char) code;
    }
    else if (code < 0x800)
    {
        out += (char) (0xc0 | (code >> 6));
        out += (char) (0x80 | (code & 0x3f));
    }
    else if (code < 0x10000)
    {
        out += (char) (0xe0 | (code >> 12));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (code >> 18));
        out += (char) (0x80 | ((code >> 12) & 0x3f));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
}

/** An element whose end tag has not been read yet, with the children read so far. They join it
    when it closes: appending one at a time would walk the framework's list of children each
    time. */
struct OpenElement
{
    std::unique_ptr<juce::XmlElement> element;
    std::vector<std::unique_ptr<juce::XmlElement>> children;

    std::unique_ptr<juce::XmlElement> close()
    {
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            element->prependChildElement (child->release());
        children.clear();
        return std::move (element);
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> BoardTextReader::read (const char* text, size_t length,
                                                         const std::unordered_set<std::string>& ownNames)
{
    if (text == nullptr || ! Quillet::isStrictUTF8 (text, length))
        return nullptr;
    return BoardTextReader (text, length, ownNames).readDocument();
}

BoardTextReader::BoardTextReader (const char* text, size_t length, const std::unordered_set<std::string>& names) noexcept
    : pos (text), end (text + length), ownNames (names)
{
}

std::unique_ptr<juce::XmlElement> BoardTextReader::readDocument()
{
    skipOver ("\xef\xbb\xbf");
    skipWhitespace();
    if (startsWith ("<?xml") && (pos + 5 < end && (isWhitespace (pos[5]) || pos[5] == '?')) && ! readDeclaration())
        return nullptr;
    skipWhitespace();

    auto root = readElements();
    if (root == nullptr)
        return nullptr;
    skipWhitespace();
    return atEnd() ? std::move (root) : nullptr;
}

bool BoardTextReader::readDeclaration()
{
    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>: the version first, the other two
    // optional and in this order; boards are written in UTF-8 only.
    pos += 5;
    const char* const names[] { "version", "encoding", "standalone" };
    int next = 0; // the first of them that may still come
    for (;;)
    {
        const auto* before = pos;
        skipWhitespace();
        if (skipOver ("?>"))
            return next > 0;
        if (pos == before)
            return false;

        // Its names are no element's or attribute's and take no room among the text's names:
        // the writer puts them in front of every board, whatever names the board holds.
        const auto name = readNameBytes();
        if (name.empty())
            return false;
        std::string value;
        if (! readAssignedValue (value))
            return false;

        int index = 0;
        while (index < 3 && name != names[index])
            ++index;
        if (index == 3 || index < next || (next == 0 && index != 0))
            return false;
        const auto v = juce::String::fromUTF8 (value.data(), (int) value.size());
        if ((index == 0 && ! v.startsWith ("1.")) || (index == 1 && ! v.equalsIgnoreCase ("UTF-8"))
            || (index == 2 && v != "yes" && v != "no"))
            return false;
        next = index + 1;
    }
}

std::unique_ptr<juce::XmlElement> BoardTextReader::readElements()
{
    std::vector<OpenElement> open;
    open.reserve ((size_t) maxDepth);

    for (;;)
    {
        if (! open.empty())
            skipWhitespace();
        if (! skipOver ("<"))
            return nullptr; // text, or the end of the text before the root closed

        if (skipOver ("/"))
        {
            // An end tag closes the innermost open element, and names it.
            if (open.empty())
                return nullptr;
            juce::String name;
            if (! readName (name) || name != open.back().element->getTagName())
                return nullptr;
            skipWhitespace();
            if (! skipOver (">"))
                return nullptr;

            auto closed = open.back().close();
            open.pop_back();
            if (open.empty())
                return closed;
            open.back().children.push_back (std::move (closed));
            continue;
        }

        // A start tag: no comment, declaration, section or instruction begins with a name.
        if ((int) open.size() >= maxDepth || ++elementsRead > maxElements)
            return nullptr;
        juce::String name;
        if (! readName (name))
            return nullptr;
        auto element = std::make_unique<juce::XmlElement> (name);

        for (;;)
        {
            const auto* beforeSpace = pos;
            skipWhitespace();
            if (skipOver ("/>"))
            {
                if (open.empty())
                    return element;
                open.back().children.push_back (std::move (element));
                break;
            }
            if (skipOver (">"))
            {
                open.push_back ({ std::move (element), {} });
                break;
            }
            // Attributes stand apart from the name and from each other.
            if (pos == beforeSpace || ! readAttribute (*element))
                return nullptr;
        }
    }
}

bool BoardTextReader::readAttribute (juce::XmlElement& element)
{
    // A board's attributes are text, and their names never hold a colon. The framework's tree
    // would read an attribute named "base64:..." as encoded bytes instead, trusting the size its
    // value gives, so no attribute name may hold one.
    juce::String name;
    if (! readName (name) || name.containsChar (':') || element.getNumAttributes() >= maxAttributesPerElement
        || ++attributesRead > maxAttributes || element.hasAttribute (name))
        return false;
    std::string value;
    if (! readAssignedValue (value))
        return false;
    element.setAttribute (juce::Identifier (name), juce::String::fromUTF8 (value.data(), (int) value.size()));
    return true;
}

bool BoardTextReader::readAssignedValue (std::string& value)
{
    // = "value" or = 'value', with whitespace either side of the equals sign.
    skipWhitespace();
    if (! skipOver ("="))
        return false;
    skipWhitespace();
    if (atEnd() || (*pos != '"' && *pos != '\''))
        return false;
    const char quote = *pos++;
    for (;;)
    {
        if (atEnd())
            return false;
        const char c = *pos;
        if (c == quote)
        {
            ++pos;
            return true;
        }
        if (c == '<')
            return false;
        if (c == '&')
        {
            if (! readReference (value))
                return false;
            continue;
        }
        // Bytes of other characters, raw line ends and tabs among them, stand for themselves.
        const auto* run = pos;
        while (pos < end && *pos != quote && *pos != '<' && *pos != '&')
            ++pos;
        value.append (run, (size_t) (pos - run));
    }
}

bool BoardTextReader::readReference (std::string& value)
{
    ++pos; // '&'
    struct Named
    {
        const char* name;
        char character;
    };
    static constexpr Named named[] { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };
    for (const auto& entity : named)
    {
        if (skipOver (entity.name))
        {
            value += entity.character;
            return true;
        }
    }

    if (! skipOver ("#"))
        return false;
    const bool hex = skipOver ("x");
    uint32_t code = 0;
    const auto* firstDigit = pos;
    for (; pos < end && *pos != ';'; ++pos)
    {
        const char c = *pos;
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = (uint32_t) (c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = (uint32_t) (c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = (uint32_t) (c - 'A' + 10);
        else
            return false;
        // Every digit counts, leading zeros too; past U+10FFFF the value only has to stay there.
        code = std::min (code * (hex ? 16u : 10u) + digit, 0x110000u);
    }
    if (atEnd() || pos == firstDigit || ! isTextCharacter (code))
        return false;
    ++pos; // ';'
    appendUTF8 (value, code);
    return true;
}

bool BoardTextReader::readName (juce::String& name)
{
    const auto seen = readNameBytes();
    if (seen.empty())
        return false;
    if (namesSeen.insert (seen).second && ownNames.count (std::string (seen)) == 0 && ++otherNamesSeen > maxDistinctNames)
        return false;
    name = juce::String (seen.data(), seen.size());
    return true;
}

std::string_view BoardTextReader::readNameBytes() noexcept
{
    if (atEnd() || ! isNameStart (*pos))
        return {};
    const auto* start = pos;
    while (pos < end && isNameChar (*pos))
        ++pos;
    return { start, (size_t) (pos - start) };
}

void BoardTextReader::skipWhitespace() noexcept
{
    while (pos < end && isWhitespace (*pos))
        ++pos;
}

bool BoardTextReader::skipOver (const char* expected) noexcept
{
    if (! startsWith (expected))
        return false;
    pos += std::strlen (expected);
    return true;
}

bool BoardTextReader::startsWith (const char* expected) const noexcept
{
    const auto n = std::strlen (expected);
    return (size_t) (end - pos) >= n && std::memcmp (pos, expected, n) == 0;
}

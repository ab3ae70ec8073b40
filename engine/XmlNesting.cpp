#include "engine/XmlNesting.h"

#include <algorithm>
#include <cstring>

namespace Quillet
{
namespace
{
/** Index just past the first occurrence of the terminator at or after i, or length. */
size_t skipPast (const char* text, size_t length, size_t i, const char* terminator) noexcept
{
    const size_t n = std::strlen (terminator);
    for (; i + n <= length; ++i)
        if (std::memcmp (text + i, terminator, n) == 0)
            return i + n;
    return length;
}

bool startsWith (const char* text, size_t length, size_t i, const char* prefix) noexcept
{
    const size_t n = std::strlen (prefix);
    return i + n <= length && std::memcmp (text + i, prefix, n) == 0;
}

/** Like startsWith, for an upper-case ASCII prefix matched in any letter case. */
bool startsWithIgnoringCase (const char* text, size_t length, size_t i, const char* upperPrefix) noexcept
{
    const size_t n = std::strlen (upperPrefix);
    if (i + n > length)
        return false;
    for (size_t k = 0; k < n; ++k)
    {
        auto c = text[i + k];
        if (c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
        if (c != upperPrefix[k])
            return false;
    }
    return true;
}

/** Walks the markup of XML text, skipping comments, CDATA sections, processing instructions and
    declarations. Each quoted attribute value of an opening tag goes to onValue (its first index
    and the index of its closing quote), each opening tag then to onOpen (whether it closes
    itself), each closing tag to onClose. Stops with false as soon as a call-back returns false. */
template <typename OnOpen, typename OnClose, typename OnValue>
bool walkMarkup (const char* text, size_t length, OnOpen&& onOpen, OnClose&& onClose, OnValue&& onValue) noexcept
{
    size_t i = 0;
    while (i < length && text[i] != 0)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (text, length, i, "<!--"))
            i = skipPast (text, length, i + 4, "-->");
        else if (startsWith (text, length, i, "<![CDATA["))
            i = skipPast (text, length, i + 9, "]]>");
        else if (startsWith (text, length, i, "<?"))
            i = skipPast (text, length, i + 2, "?>");
        else if (startsWith (text, length, i, "<!"))
            i = skipPast (text, length, i + 2, ">");
        else if (startsWith (text, length, i, "</"))
        {
            if (! onClose())
                return false;
            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t valueStart = 0;
            bool selfClosing = false;
            for (++i; i < length && text[i] != 0; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                    {
                        quote = 0;
                        if (! onValue (valueStart, i))
                            return false;
                    }
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                    valueStart = i + 1;
                }
                else if (c == '>')
                {
                    selfClosing = text[i - 1] == '/';
                    ++i;
                    break;
                }
            }

            // A value left open runs to the end of the text, as the parser reads it.
            if (quote != 0 && ! onValue (valueStart, i))
                return false;
            if (! onOpen (selfClosing))
                return false;
        }
    }
    return true;
}
} // namespace

bool isXmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept
{
    int depth = 0;
    return walkMarkup (
        text, length,
        [&] (bool selfClosing) { return selfClosing || ++depth <= maxDepth; },
        [&] {
            if (depth > 0)
                --depth;
            return true;
        },
        [] (size_t, size_t) { return true; });
}

bool isAttributeEntityWorkWithin (const char* text, size_t length, size_t maxWork) noexcept
{
    return walkMarkup (
        text, length, [] (bool) { return true; }, [] { return true; },
        [&] (size_t begin, size_t end)
        {
            size_t entities = 0;
            for (size_t k = begin; k < end; ++k)
                entities += text[k] == '&' ? 1 : 0;
            return entities == 0 || (end - begin) <= maxWork / entities;
        });
}

bool holdsDocumentTypeDeclaration (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i + 2 <= length; ++i)
        if (text[i] == '<' && text[i + 1] == '!'
            && (startsWithIgnoringCase (text, length, i + 2, "DOCTYPE") || startsWithIgnoringCase (text, length, i + 2, "ENTITY")))
            return true;
    return false;
}

bool holdsOnlyTextCharacterReferences (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;

        size_t k = i + 2;
        const bool hex = k < length && (text[k] == 'x' || text[k] == 'X');
        k += hex ? 1 : 0;
        const size_t firstDigit = k;
        unsigned long code = 0;
        for (; k < length && text[k] != ';'; ++k)
        {
            const char c = text[k];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return false;
            // Past U+10FFFF the value only has to stay above it.
            code = std::min (code * (hex ? 16u : 10u) + (unsigned long) digit, 0x110000ul);
        }

        if (k == length || k == firstDigit || code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        i = k;
    }
    return true;
}
} // namespace Quillet

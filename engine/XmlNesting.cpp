#include "engine/XmlNesting.h"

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
} // namespace

bool isXmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept
{
    int depth = 0;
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
            if (depth > 0)
                --depth;
            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            bool selfClosing = false;
            for (++i; i < length && text[i] != 0; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    selfClosing = text[i - 1] == '/';
                    ++i;
                    break;
                }
            }

            if (! selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

bool holdsDocumentTypeDeclaration (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i + 2 <= length; ++i)
        if (text[i] == '<' && text[i + 1] == '!'
            && (startsWithIgnoringCase (text, length, i + 2, "DOCTYPE") || startsWithIgnoringCase (text, length, i + 2, "ENTITY")))
            return true;
    return false;
}
} // namespace Quillet

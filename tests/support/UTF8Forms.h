#pragma once

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

/** Whether the bytes decode, one code point at a time, as UTF-8 in its strict form: every code
    point complete, written in the fewest bytes it takes, not a UTF-16 surrogate and not past
    U+10FFFF. Written for the tests alone, apart from the product's check and the framework's,
    so that it can judge both. */
inline bool decodesAsStrictUTF8 (const void* data, size_t length)
{
    const auto* b = static_cast<const unsigned char*> (data);
    size_t i = 0;
    while (i < length)
    {
        const unsigned lead = b[i];
        // The lead's high bits give the length, its low bits the code point's first bits.
        size_t extra = 0;
        if ((lead & 0xe0) == 0xc0)
            extra = 1;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3;
        else if ((lead & 0x80) != 0)
            return false; // a continuation byte with nothing to continue, or a five- or six-byte lead
        const unsigned leadBits[] { 0x7f, 0x1f, 0x0f, 0x07 };
        uint32_t codePoint = lead & leadBits[extra];

        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((b[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (b[i + k] & 0x3fu);
        }

        const uint32_t fewestBytesFrom[] { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < fewestBytesFrom[extra] || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff)
            return false;
        i += extra + 1;
    }
    return true;
}

/** A form of bytes put into stored text, and where it goes. */
struct UTF8Form
{
    enum class Place
    {
        markup, ///< stands for the "<" of an element
        value,  ///< opens a text value (a jack's identifier)
        end     ///< ends the text
    };

    const char* name;
    std::string bytes;
    Place place;
};

/** Forms that a lax reader takes for characters, none of them UTF-8 in its strict form. */
inline std::vector<UTF8Form> nonStrictUTF8Forms()
{
    using P = UTF8Form::Place;
    return {
        { "overlong '<' in two bytes (C0 BC)", "\xc0\xbc", P::markup },
        { "overlong '<' in three bytes (E0 80 BC)", "\xe0\x80\xbc", P::markup },
        { "overlong '/' (C0 AF) in a value", "\xc0\xaf", P::value },
        { "a UTF-16 surrogate (ED A0 80) in a jack's id", "\xed\xa0\x80", P::value },
        { "U+110000, past the last code point (F4 90 80 80)", "\xf4\x90\x80\x80", P::value },
        { "a five-byte form (F8 88 80 80 80)", "\xf8\x88\x80\x80\x80", P::value },
        { "a six-byte form (FC 84 80 80 80 80)", "\xfc\x84\x80\x80\x80\x80", P::value },
        { "a continuation byte on its own (80)", "\x80", P::value },
        { "a sequence cut short at the end (E2 82)", "\xe2\x82", P::end },
    };
}

/** Multibyte forms that are UTF-8 in its strict form, some at the edges of the ranges allowed. */
inline std::vector<UTF8Form> strictUTF8Forms()
{
    using P = UTF8Form::Place;
    return {
        { "U+00E9 in two bytes", "\xc3\xa9", P::value },
        { "U+20AC in three bytes", "\xe2\x82\xac", P::value },
        { "U+D7FF, the last before the surrogates", "\xed\x9f\xbf", P::value },
        { "U+10000, the first in four bytes", "\xf0\x90\x80\x80", P::value },
        { "U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", P::value },
    };
}

/** The text with the first match of a piece replaced by other bytes; a piece not found fails
    the test. */
inline std::string replacedOnce (std::string text, const std::string& piece, const std::string& with)
{
    const auto at = text.find (piece);
    EXPECT_NE (at, std::string::npos) << piece;
    if (at != std::string::npos)
        text.replace (at, piece.size(), with);
    return text;
}

/** A board's text (that of a state blob or a patch file) with the form put in its place: for
    the "<" of the "nodes" element, at the start of the first jack's identifier, or at the end. */
inline std::string boardTextWith (const std::string& text, const UTF8Form& form)
{
    switch (form.place)
    {
        case UTF8Form::Place::markup: return replacedOnce (text, "<nodes>", form.bytes + "nodes>");
        case UTF8Form::Place::value: return replacedOnce (text, "i_id=\"", "i_id=\"" + form.bytes);
        case UTF8Form::Place::end: return text + form.bytes;
    }
    return text;
}

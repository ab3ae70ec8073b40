#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/StrictUTF8.h"
#include "support/UTF8Forms.h"

namespace StrictUTF8Tests
{

TEST (StrictUTF8, AgreesWithADecoderOnEverySequenceAtTheEdges)
{
    // Every string of one and two bytes, and every string of three and four bytes made of the
    // bytes at the edges of each range: the lead bytes, the ends of the ranges the first
    // continuation byte may take after E0, ED, F0 and F4, and bytes that continue nothing.
    const unsigned char edges[] { 0x00, 0x3c, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                  0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf7, 0xf8, 0xfc, 0xff };
    int checked = 0, strict = 0;
    const auto check = [&] (const std::string& bytes)
    {
        const bool expected = decodesAsStrictUTF8 (bytes.data(), bytes.size());
        ++checked;
        strict += expected ? 1 : 0;
        if (Quillet::isStrictUTF8 (bytes.data(), bytes.size()) == expected)
            return true;
        std::string hex;
        for (auto c : bytes)
        {
            char digits[4];
            std::snprintf (digits, sizeof (digits), "%02x ", (unsigned) (unsigned char) c);
            hex += digits;
        }
        ADD_FAILURE() << hex << (expected ? "is" : "is not") << " strict UTF-8";
        return false;
    };

    for (int a = 0; a < 256; ++a)
        for (int b = -1; b < 256; ++b)
            if (! check (b < 0 ? std::string (1, (char) a) : std::string { (char) a, (char) b }))
                return;
    for (auto a : edges)
        for (auto b : edges)
            for (auto c : edges)
            {
                if (! check ({ (char) a, (char) b, (char) c }))
                    return;
                for (auto d : edges)
                    if (! check ({ (char) a, (char) b, (char) c, (char) d }))
                        return;
            }
    EXPECT_GT (strict, 0);
    EXPECT_LT (strict, checked);

    // Longer text: valid text of every length, a bad form anywhere in it, the length respected.
    const std::string text ("a\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf<n/>");
    EXPECT_TRUE (Quillet::isStrictUTF8 (text.data(), text.size()));
    EXPECT_FALSE (Quillet::isStrictUTF8 ((text + "\xc0\xbc" + text).data(), 2 * text.size() + 2));
    EXPECT_TRUE (Quillet::isStrictUTF8 (text.data(), 3));   // ends after the two-byte form
    EXPECT_FALSE (Quillet::isStrictUTF8 (text.data(), 5));  // ends inside the three-byte form
    EXPECT_TRUE (Quillet::isStrictUTF8 (nullptr, 0));
}
} // namespace StrictUTF8Tests

#include "engine/StrictUTF8.h"

namespace Quillet
{
namespace
{
/** What may follow a lead byte: how many continuation bytes, and the range the first of them
    must lie in. The narrower first ranges rule out the longer forms (after E0 and F0), the
    surrogates (after ED) and the values past U+10FFFF (after F4). */
struct Sequence
{
    int followers; // -1: the byte leads no sequence
    unsigned char firstLow = 0x80, firstHigh = 0xbf;
};

Sequence sequenceLedBy (unsigned char lead) noexcept
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return { 1 };
    if (lead == 0xe0)
        return { 2, 0xa0, 0xbf };
    if (lead == 0xed)
        return { 2, 0x80, 0x9f };
    if (lead >= 0xe1 && lead <= 0xef)
        return { 2 };
    if (lead == 0xf0)
        return { 3, 0x90, 0xbf };
    if (lead >= 0xf1 && lead <= 0xf3)
        return { 3 };
    if (lead == 0xf4)
        return { 3, 0x80, 0x8f };
    return { -1 }; // a continuation byte, C0, C1 (only ever longer forms of ASCII) or F5..FF
}
} // namespace

bool isStrictUTF8 (const char* bytes, size_t length) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    size_t i = 0;
    while (i < length)
    {
        if (b[i] < 0x80)
        {
            ++i;
            continue;
        }

        const auto sequence = sequenceLedBy (b[i]);
        if (sequence.followers < 0 || length - i <= (size_t) sequence.followers)
            return false;
        if (b[i + 1] < sequence.firstLow || b[i + 1] > sequence.firstHigh)
            return false;
        for (int k = 2; k <= sequence.followers; ++k)
            if (b[i + (size_t) k] < 0x80 || b[i + (size_t) k] > 0xbf)
                return false;
        i += (size_t) sequence.followers + 1;
    }
    return true;
}
} // namespace Quillet

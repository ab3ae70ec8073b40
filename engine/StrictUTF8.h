#pragma once

#include <cstddef>

namespace Quillet
{
/** True when the bytes are UTF-8 in its strict, shortest form: each character in as few bytes as
    it takes, none of the UTF-16 surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no byte that
    continues nothing and no sequence cut short by the end. Works on the raw bytes and builds
    nothing, so it can run before any text is made from them.

    Stored boards and presets are only ever written this way. The framework's own check lets
    longer forms through ("C0 BC" for "<"), which its XML parser then reads as the character
    they stand for, while every byte scan run before parsing sees no such character. */
bool isStrictUTF8 (const char* bytes, size_t length) noexcept;
} // namespace Quillet

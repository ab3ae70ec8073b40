#pragma once

#include <cstddef>

namespace Quillet
{
/** Deepest element nesting that a stored board or preset may have. A board is five levels deep
    (root, "nodes", module, "params"/"io", record); the rest is headroom. */
constexpr int maxXmlNesting = 16;

/** True when no element of the XML text is nested deeper than maxDepth. Scans the text without
    building anything, so that text nested deep enough to exhaust the stack of a recursive
    parser is refused before it is parsed. Comments, CDATA sections, processing instructions,
    declarations and quoted attribute values are skipped. */
bool isXmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept;

/** Most work the framework's parser may do for one quoted attribute value. It copies the whole
    value read so far for every entity ("&amp;", "&#233;") in it, so its work is the number of
    entities times the value's length: quadratic, minutes for a few megabytes of entities. Board
    values are short and hold a few entities at most. */
constexpr size_t maxAttributeEntityWork = (size_t) 1 << 26;

/** True when, for every quoted attribute value of the XML text, its number of entities times its
    length stays within maxWork. Scans the text without building anything, like
    isXmlNestingWithin, so that text the parser would take minutes over is refused first. */
bool isAttributeEntityWorkWithin (const char* text, size_t length, size_t maxWork) noexcept;

/** True when the text holds a document type or entity declaration ("<!DOCTYPE", "<!ENTITY", in
    any letter case) anywhere in its length. Boards are never written with either, and entity
    expansion in the framework's parser can recurse without end or grow without bound, so such
    text is refused before it is parsed. */
bool holdsDocumentTypeDeclaration (const char* text, size_t length) noexcept;

/** True when every "&#" in the text begins a well-formed character reference ("&#233;",
    "&#xE9;") to a character text may hold: not 0, not one of the UTF-16 surrogates
    (U+D800..U+DFFF), nothing above U+10FFFF. The framework's parser turns any digits before a
    ";" into a character, garbage and values past Unicode included, and the text it builds from
    them is no longer UTF-8; boards only ever hold references the framework wrote for real text.
    Scans the bytes without building anything. */
bool holdsOnlyTextCharacterReferences (const char* text, size_t length) noexcept;
} // namespace Quillet

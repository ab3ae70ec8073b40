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
} // namespace Quillet

#include <gtest/gtest.h>

#include <cstring>

#include "engine/XmlNesting.h"

namespace XmlNestingTests
{

TEST (XmlNesting, CountsOnlyElementNesting)
{
    struct Case
    {
        const char* text;
        int maxDepth;
        bool within;
    };
    const Case cases[] {
        { "<a><b><c/></b></a>", 2, true },
        { "<a><b><c></c></b></a>", 2, false },
        { "<?xml version=\"1.0\"?> <a><b/><b/><b/></a>", 2, true },
        { "<a x=\"<b><c><d>\" y='>'><b/></a>", 2, true },
        { "<a><!-- <b><c><d> --><b/></a>", 2, true },
        { "<a><![CDATA[<b><c><d>]]><b/></a>", 2, true },
        { "<!DOCTYPE a><a><b/></a>", 2, true },
        { "<a><b><c><d>", 3, false },        // unclosed elements still count
        { "<a></a><a></a><a></a>", 1, true }, // siblings do not add up
        { "<a><b>", 1, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Quillet::isXmlNestingWithin (c.text, std::strlen (c.text), c.maxDepth), c.within) << c.text;

    // The text ends at its length or at a 0 byte, whichever comes first.
    const char withZero[] = "<a>\0<b><c>";
    EXPECT_TRUE (Quillet::isXmlNestingWithin (withZero, sizeof (withZero), 1));
    EXPECT_TRUE (Quillet::isXmlNestingWithin ("<a><b><c>", 3, 1));
}

TEST (XmlNesting, FindsDocumentTypeAndEntityDeclarationsAnywhere)
{
    const std::pair<const char*, bool> cases[] {
        { "<?xml version=\"1.0\"?> <Quillet><nodes/></Quillet>", false },
        { "<!DOCTYPE Quillet><Quillet/>", true },
        { "<Quillet><!ENTITY a \"b\"></Quillet>", true },
        { "<Quillet/><!-- <!doctype in a comment --> ", true },
        { "<Quillet><![CDATA[<!Entity x 'y'>]]></Quillet>", true },
        { "<Quillet a=\"&amp;&#65;\"><!-- ! --></Quillet>", false },
        { "<!ELEMENT Quillet ANY><Quillet/>", false },
        { "<Quillet/><!DOCTYP", false }, // cut short at the end of the text
    };
    for (const auto& [text, holds] : cases)
        EXPECT_EQ (Quillet::holdsDocumentTypeDeclaration (text, std::strlen (text)), holds) << text;

    // The whole length is searched, past 0 bytes too; nothing past it.
    const char afterZero[] = "<Quillet/>\0<!DOCTYPE Quillet>";
    EXPECT_TRUE (Quillet::holdsDocumentTypeDeclaration (afterZero, sizeof (afterZero) - 1));
    EXPECT_FALSE (Quillet::holdsDocumentTypeDeclaration ("<!DOCTYPE Quillet>", 8));
}
} // namespace XmlNestingTests

#include <gtest/gtest.h>

#include <cstring>

#include <juce_core/juce_core.h>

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
TEST (XmlNesting, WeighsTheEntitiesOfEachAttributeValueByItsLength)
{
    const auto entities = [] (int count, int padding)
    { return (juce::String::repeatedString ("&amp;", count) + juce::String::repeatedString ("x", padding)).toStdString(); };
    struct Case
    {
        std::string text;
        size_t maxWork;
        bool within;
    };
    const std::vector<Case> cases {
        { "<a b=\"&amp;&#233;\" c='x'/>", 22, true }, // 2 entities x 11 characters
        { "<a b=\"&amp;&#233;\" c='x'/>", 21, false },
        { "<a b='" + entities (0, 100000) + "'/>", 1, true },                 // long values without entities
        { "<a>" + entities (1000, 0) + "</a>", 1, true },                     // text, not a value
        { "<a><!-- b=\"" + entities (1000, 0) + "\" --></a>", 1, true },    // a comment
        { "<a b=\"" + entities (1000, 0) + "\"/>", 5000000, true },         // 1,000 x 5,000
        { "<a b=\"" + entities (1000, 0) + "\"/>", 4999999, false },
        { "<a b=\"x\" c=\"" + entities (2, 0) + "\"><d e='&amp;'/></a>", 20, true }, // each value alone
        { "<a b=\"" + entities (1000, 0), 1000, false },                     // unclosed: the value ends with the text
    };
    for (const auto& c : cases)
        EXPECT_EQ (Quillet::isAttributeEntityWorkWithin (c.text.data(), c.text.size(), c.maxWork), c.within) << c.text.substr (0, 60);
}

TEST (XmlNesting, TakesOnlyCharacterReferencesToText)
{
    const std::vector<std::pair<std::string, bool>> cases {
        { "<a b=\"&#233;&#xE9;&#Xe9;&#10;&#xD7FF;&#xE000;&#x10FFFF;&#1114111;&amp;\"/>", true },
        { "<a b=\"no references\"/>", true },
        { "<a b=\"&#0;\"/>", false },
        { "<a b=\"&#x0;\"/>", false },
        { "<a b=\"&#55296;\"/>", false },          // U+D800, a surrogate
        { "<a b=\"&#xDFFF;\"/>", false },
        { "<a b=\"&#x110000;\"/>", false },
        { "<a b=\"&#1114112;\"/>", false },
        { "<a b=\"&#xFFFFFFFF;\"/>", false },
        { "<a b=\"&#99999999999999999999999;\"/>", false }, // past any integer
        { "<a b=\"&#5A;\"/>", false },             // the framework reads garbage digits as a character
        { "<a b=\"&#x;\"/>", false },
        { "<a b=\"&#;\"/>", false },
        { "<a b=\"&#65\"/>", false },              // no terminator
        { "<a b=\"x\"/>&#65", false },             // cut short by the text's end
    };
    for (const auto& [text, takes] : cases)
        EXPECT_EQ (Quillet::holdsOnlyTextCharacterReferences (text.data(), text.size()), takes) << text;
}
} // namespace XmlNestingTests


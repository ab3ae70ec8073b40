// The framework's XML parser as the product builds it (framework-patches/): the Standalone reads
// its settings file with it at every start, so no text may make it overflow the stack, expand
// without bound or read a file without end.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace XmlDocumentTest
{
/** levels elements, each holding the next; the innermost holds a space, so every level reads its
    children. */
juce::String nested (int levels)
{
    juce::String text;
    text.preallocateBytes ((size_t) levels * 7 + 64);
    for (int i = 0; i < levels; ++i)
        text << "<a>";
    text << " ";
    for (int i = 0; i < levels; ++i)
        text << "</a>";
    return text;
}

/** How deep the parsed tree goes. */
int depthOf (const juce::XmlElement& root)
{
    int depth = 1;
    for (auto* e = root.getFirstChildElement(); e != nullptr; e = e->getFirstChildElement())
        if (e->isTextElement()) break; else ++depth;
    return depth;
}

TEST (XmlDocument, ParsesNestingUpToItsBoundAndRefusesDeeperTextWithoutOverflowingTheStack)
{
    const auto atBound = juce::parseXML (nested (256));
    ASSERT_NE (atBound, nullptr);
    EXPECT_EQ (depthOf (*atBound), 256);

    for (int levels : { 257, 200000 })
    {
        juce::XmlDocument document (nested (levels));
        EXPECT_EQ (document.getDocumentElement(), nullptr) << levels << " levels";
        EXPECT_FALSE (document.getLastParseError().isEmpty()) << levels << " levels";
    }
}

TEST (XmlDocument, ExpandsEntitiesAsDeclaredWithinBounds)
{
    juce::String laughs = "<!ENTITY l0 \"lol\"> ";
    for (int level = 1; level <= 7; ++level)
    {
        laughs << "<!ENTITY l" << level << " \"";
        for (int i = 0; i < 10; ++i)
            laughs << "&l" << (level - 1) << ";";
        laughs << "\"> ";
    }

    const struct
    {
        const char* what;
        juce::String text;
        const char* value; ///< of the root's attribute v, or nullptr for a refused text
    } rows[] {
        { "an entity naming another", "<!DOCTYPE x [<!ENTITY who \"world\"> <!ENTITY greet \"hello &who;\">]><x v=\"&greet;\"/>",
          "hello world" },
        { "predefined entities and references", "<x v=\"&lt;&amp;&#65;&#x42;\"/>", "<&AB" },
        { "an entity naming itself", "<!DOCTYPE x [<!ENTITY a \"&a;\">]><x v=\"&a;\"/>", nullptr },
        // Expanded itself for ever when sub-entities were looked for from the DTD token's index.
        { "a reference found at the DTD token's index", "<!DOCTYPE x [<!ENTITY a \"xxa;&\">]><x v=\"&a;\"/>", nullptr },
        { "entities nested past the bound", "<!DOCTYPE x [<!ENTITY e0 \"!\"> <!ENTITY e1 \"&e0;\"> <!ENTITY e2 \"&e1;\"> "
          "<!ENTITY e3 \"&e2;\"> <!ENTITY e4 \"&e3;\"> <!ENTITY e5 \"&e4;\"> <!ENTITY e6 \"&e5;\"> <!ENTITY e7 \"&e6;\"> "
          "<!ENTITY e8 \"&e7;\">]><x v=\"&e8;\"/>", nullptr },
        { "entities nested to the bound", "<!DOCTYPE x [<!ENTITY e0 \"!\"> <!ENTITY e1 \"&e0;\"> <!ENTITY e2 \"&e1;\"> "
          "<!ENTITY e3 \"&e2;\"> <!ENTITY e4 \"&e3;\"> <!ENTITY e5 \"&e4;\"> <!ENTITY e6 \"&e5;\"> <!ENTITY e7 \"&e6;\">"
          "]><x v=\"&e7;\"/>", "!" },
        { "entities that multiply the text to 30 MB", "<!DOCTYPE x [" + laughs + "]><x v=\"&l7;\"/>", nullptr },
        { "a DTD naming a file without end", "<!DOCTYPE x SYSTEM \"/dev/zero\"><x v=\"&e;\"/>", "e" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Read from a file, as the settings are: only then may a DTD name other files.
        juce::TemporaryFile file ("xml");
        ASSERT_TRUE (file.getFile().replaceWithText (row.text));
        const auto parsed = juce::XmlDocument::parse (file.getFile());
        if (row.value == nullptr)
            EXPECT_EQ (parsed, nullptr) << parsed->getStringAttribute ("v").substring (0, 80);
        else if (parsed == nullptr)
            ADD_FAILURE() << "refused";
        else
            EXPECT_EQ (parsed->getStringAttribute ("v"), juce::String (juce::CharPointer_UTF8 (row.value)));
    }
}

TEST (XmlDocument, ReadsTheSettingsFileTheFrameworkWrites)
{
    juce::TemporaryFile file ("settings");
    juce::PropertiesFile::Options options;
    options.applicationName = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A nested value as the Standalone keeps its audio set-up, and a long one as it keeps its state.
    juce::XmlElement setup ("DEVICESETUP");
    setup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "x & <y>");
    const juce::String state = juce::String::repeatedString ("QUJD", 100000);
    {
        juce::PropertiesFile written (file.getFile(), options);
        written.setValue ("audioSetup", &setup);
        written.setValue ("filterState", state);
        ASSERT_TRUE (written.saveIfNeeded());
    }
    juce::PropertiesFile read (file.getFile(), options);
    EXPECT_EQ (read.getValue ("filterState"), state);
    const auto setupRead = read.getXmlValue ("audioSetup");
    ASSERT_NE (setupRead, nullptr);
    EXPECT_TRUE (setupRead->isEquivalentTo (&setup, false));
}
} // namespace XmlDocumentTest

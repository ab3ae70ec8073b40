/*
 * Checks how the processor saves and loads its state blob: a magic number, the text's byte length,
 * the board's XML text and a zero byte. Helpers build board text by hand: wrap adds the header,
 * gainElement and moduleRecord make module records, and the Cables helpers link jacks. Valid,
 * crafted, oversized and malformed state goes in through setStateInformation or loadState. Refused
 * input must leave the board as it was. Accepted input must save to bytes that load and save to
 * the same bytes again. The last tests cover patch files and program selection through
 * PresetFolders.
 */
#include <gtest/gtest.h>

#include "engine/ModuleFactory.h"
#include "engine/BoardTextReader.h"
#include "support/AllocationCounter.h"
#include "modules/GainNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"
#include "support/PresetFolders.h"
#include "support/RecordingListener.h"
#include "support/StateBlobText.h"
#include "support/TempFolder.h"
#include "support/UTF8Forms.h"

#include <set>

namespace StateBlobTests
{

namespace
{
// Lays out a blob as the processor does: the magic, the text's UTF-8 length plus
// lengthFieldAdjust, the bytes and a zero byte. MemoryOutputStream writes the ints little-endian.
// The adjust and magic arguments let a test make the header lie.
juce::MemoryBlock wrap (const juce::String& xmlText, int lengthFieldAdjust = 0, uint32_t magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8() + lengthFieldAdjust);
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String blobText (const juce::MemoryBlock& blob)
{
    // Skips the 8 header bytes and drops the trailing zero, so a 100-byte blob holds 91 bytes of
    // text.
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

/** A gain module's element; firstId gives its three records the host parameters from firstId on
    (-1: none). */
juce::String gainElement (int slot, double pan, double gain, const juce::String& extra = {}, int firstId = -1)
{
    // With firstId 10, the pan, gain and invert records get 10, 11 and 12; with a negative
    // firstId, all three get -1.
    const auto id = [firstId] (int k) { return juce::String (firstId < 0 ? -1 : firstId + k); };
    return "<Gain node_slot=\"" + juce::String (slot) + "\"" + extra + "><params>"
           "<pan p_id=\"" + id (0) + "\" p_mod_id=\"\" p_min=\"-1.0\" p_max=\"1.0\" p_default=\"0.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\" p_midi_num=\"-1\" p_midi_evt_type=\"-1\" p_value=\""
           + juce::String (pan) + "\"/>"
           "<gain p_id=\"" + id (1) + "\" p_mod_id=\"\" p_min=\"0\" p_max=\"2\" p_default=\"1.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\" p_midi_num=\"-1\" p_midi_evt_type=\"-1\" p_value=\""
           + juce::String (gain) + "\"/>"
           "<invert p_id=\"" + id (2) + "\" p_mod_id=\"\" p_min=\"0.0\" p_max=\"1.0\" p_default=\"0.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\" p_midi_num=\"-1\" p_midi_evt_type=\"-1\" p_value=\"0.0\"/>"
           "</params><io/></Gain>";
}

/** The blob with the first bytes that match the given text replaced by others (as many). */
juce::MemoryBlock overwritten (juce::MemoryBlock blob, const char* find, std::initializer_list<int> bytes)
{
    auto* begin = static_cast<char*> (blob.getData());
    auto* end = begin + blob.getSize();
    // Only the first match changes, and only as many of its bytes as are given: "xyzw" with one
    // byte keeps "yzw" after it.
    auto* at = std::search (begin, end, find, find + std::strlen (find));
    EXPECT_NE (at, end) << find;
    EXPECT_LE (bytes.size(), std::strlen (find));
    for (auto b : bytes)
        if (at != end)
            *at++ = (char) b;
    return blob;
}

/** Text nested the given number of levels inside the root. */
juce::String nested (int levels)
{
    // nested (2) gives "<n><n></n></n>".
    juce::String open, close;
    for (int i = 0; i < levels; ++i)
    {
        open << "<n>";
        close << "</n>";
    }
    return open + close;
}

juce::String board (const juce::String& nodes, const juce::String& rootName = "Quillet")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootName + "><nodes>" + nodes + "</nodes></" + rootName + ">";
}

/** A document type declaring five entities, each made of ten of the one before. */
juce::String nestedEntities()
{
    juce::String dtd ("<!DOCTYPE Quillet [<!ENTITY e0 \"lol\">");
    // Each entity is ten references to the one before, so e5 expands to 10^5 copies of the three
    // letters, 300,000 characters.
    for (int level = 1; level <= 5; ++level)
        dtd << "<!ENTITY e" << level << " \"" << juce::String::repeatedString ("&e" + juce::String (level - 1) + ";", 10) << "\">";
    return dtd + "]>";
}

void load (QuilletAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

/** How many distinct element and attribute names the text of a state blob uses. */
size_t namesIn (const juce::MemoryBlock& blob)
{
    std::set<juce::String> names;
    const auto xml = juce::parseXML (blobText (blob));
    std::vector<const juce::XmlElement*> pending { xml.get() };
    // Walks the tree depth first with an explicit stack. Text that fails to parse gives a null
    // root and a count of 0.
    while (! pending.empty() && pending.back() != nullptr)
    {
        const auto* element = pending.back();
        pending.pop_back();
        names.insert (element->getTagName());
        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.insert (element->getAttributeName (i));
        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
    return names.size();
}

std::vector<juce::String> occupiedTypes (QuilletAudioProcessor& p)
{
    std::vector<juce::String> types;
    for (auto& n : p.nodes)
        types.push_back (n->isDummy.load() ? juce::String() : n->typeName + "@" + juce::String (n->slot.load()));
    return types;
}
} // namespace

TEST (StateBlob, Layout)
{
    BoardFixture fixture;
    fixture.place ("Gain", 4);
    const auto blob = fixture.save();
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts the text only, neither the 8 header bytes nor the trailing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = blobText (blob);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet>")) << text.substring (0, 80);
    // The processor writes the whole text on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::StringArray ids;
    for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (e->getStringAttribute ("id"));
    ASSERT_EQ (ids.size(), 301);
    // Host parameter records come in string order of their ids, so "10" sorts before "2".
    EXPECT_EQ (ids.joinIntoString (",", 0, 5), "0,1,10,100,101");
    EXPECT_EQ (ids[300], "master_bypass");
    auto* nodes = xml->getChildByName ("nodes");
    ASSERT_NE (nodes, nullptr);
    ASSERT_EQ (nodes->getNumChildElements(), 1);
    EXPECT_EQ (nodes->getChildElement (0)->getTagName(), "Gain");
    EXPECT_EQ (nodes->getChildElement (0)->getIntAttribute ("node_slot"), 4);
}

TEST (StateBlob, RandomBoardsRoundTripByteForByte)
{
    juce::Random rng (20261214);
    for (int round = 0; round < 5; ++round)
    {
        BoardFixture original;
        std::vector<int> slots;
        // Two-slot modules, each clear of the one before and within its row.
        for (int slot = 0; slot < 42; slot += 2 + rng.nextInt (4))
        {
            // A two-slot module in a row's last column would run past the row.
            if (slot % Quillet::numColumns == Quillet::numColumns - 1)
                continue;
            auto* gain = original.place ("Gain", slot);
            original.setParam (gain, GainNode::pan, rng.nextFloat() * 2.0f - 1.0f);
            original.setParam (gain, GainNode::gain, rng.nextFloat() * 2.0f);
            original.setParam (gain, GainNode::invert, rng.nextBool() ? 1.0f : 0.0f);
            slots.push_back (slot);
        }
        // The bypass value must round trip too.
        original.processor.masterBypass->setValueNotifyingHost (0.25f);
        const auto first = original.save();

        BoardFixture restored;
        load (restored.processor, first);
        const auto second = restored.save();
        // The first save, loaded and saved again, must give identical bytes.
        ASSERT_EQ (first, second) << "round " << round << "\n" << blobText (first) << "\n" << blobText (second);

        for (int slot : slots)
        {
            auto* a = original.processor.getNodeAtSlot (slot);
            auto* b = restored.processor.getNodeAtSlot (slot);
            ASSERT_NE (b, nullptr) << slot;
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ (a->getParamValue (k), b->getParamValue (k));
                // Display names round trip too, compared at 64 characters.
                EXPECT_EQ (a->getParameter (k)->getName (64), b->getParameter (k)->getName (64));
            }
        }
        EXPECT_EQ (restored.processor.masterBypass->getValue(), 0.25f);
    }
}

TEST (StateBlob, ParameterChangesOffTheMessageThreadAreSaved)
{
    BoardFixture fixture;
    auto* gain = fixture.place ("Gain", 2);
    auto* hostParam = gain->getParameter (GainNode::gain);

    // Hosts deliver automation on their audio thread.
    std::thread automation ([hostParam] { hostParam->setValueNotifyingHost (0.8f); });
    automation.join();
    // Normalised 0.8 over 0 to 2 is 1.6, and the save below must hold it.
    EXPECT_FLOAT_EQ (gain->getParamValue (GainNode::gain), 1.6f);

    const auto xml = juce::parseXML (blobText (fixture.save()));
    auto* rec = xml->getChildByName ("nodes")->getChildByName ("Gain")->getChildByName ("params")->getChildByName ("gain");
    EXPECT_FLOAT_EQ ((float) rec->getDoubleAttribute ("p_value"), 1.6f);
}

TEST (StateBlob, InvalidBlobsLeaveTheBoardAsItWas)
{
    const auto valid = board (gainElement (3, 0.0, 1.0));
    const auto named = board (gainElement (3, 0.0, 1.0, " name=\"xyzw\""));
    // The text's first 8 bytes, with no header at all.
    juce::MemoryBlock truncated (valid.toRawUTF8(), 8);
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (wrap (valid).getData(), 8) },
        { "wrong magic", wrap (valid, 0, 0x12345678) },
        { "length zero", [&] { auto b = wrap (valid); static_cast<uint32_t*> (b.getData())[1] = 0; return b; }() },
        { "negative length", [&] { auto b = wrap (valid); static_cast<uint32_t*> (b.getData())[1] = 0x80000000u; return b; }() },
        { "not xml", wrap ("this is not a board") },
        { "broken xml", wrap ("<?xml version=\"1.0\"?> <Quillet><nodes><Gain") },
        { "other root", wrap (board (gainElement (3, 0.0, 1.0), "Something")) },
        { "nested 3000 deep", wrap (board (gainElement (3, 0.0, 1.0) + nested (3000))) },
        { "nested past the limit", wrap (board (nested (BoardTextReader::maxDepth))) },
        { "more elements than the limit",
          wrap (board (gainElement (3, 0.0, 1.0) + juce::String::repeatedString ("<x/>", BoardTextReader::maxElements))) },
        { "more attributes than the limit",
          wrap (board (gainElement (3, 0.0, 1.0)
                       + juce::String::repeatedString ("<x a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"/>",
                                                       BoardTextReader::maxAttributes / 8))) },
        { "self-referencing entity", wrap ("<!DOCTYPE Q [<!ENTITY a \"x&a;\">]><Quillet v=\"&a;\"><nodes>" + gainElement (3, 0.0, 1.0) + "</nodes></Quillet>") },
        { "nested entities", wrap (nestedEntities() + "<Quillet v=\"&e5;\"><nodes>" + gainElement (3, 0.0, 1.0) + "</nodes></Quillet>") },
        { "harmless entity in a valid board",
          wrap (board (gainElement (3, 0.0, 1.0)).replace ("?> <", "?> <!DOCTYPE Quillet [<!ENTITY one \"1\">]> <").replace ("p_value=\"1\"", "p_value=\"&one;\"")) },
        { "raw text", truncated },
        // In an attribute value, where the parser takes any character.
        { "a byte that is never UTF-8", overwritten (wrap (named), "xyzw", { 0xff }) },
        { "a lead byte without its continuation", overwritten (wrap (named), "xyzw", { 0xc3 }) },
        { "a four-byte sequence broken in its third byte", overwritten (wrap (named), "xyzw", { 0xf0, 0x9f, 'z' }) },
        { "a sequence cut off by the text's end", overwritten (wrap (valid + "  "), "  ", { 0xf0, 0x9f }) },
        { "a slot given twice", wrap (board (gainElement (3, 0.0, 1.0, " node_slot=\"5\""))) },
        { "a range number given twice", wrap (board (gainElement (3, 0.0, 1.0).replace ("p_default=\"1.0\"", "p_default=\"1.0\" p_default=\"0.1\""))) },
        // Markup that boards never hold, in a tag or between elements.
        { "a comment in the root's tag", wrap (board (gainElement (3, 0.0, 1.0)).replace ("<Quillet>", "<Quillet <!-- \" --> >")) },
        { "an instruction in the root's tag", wrap (board (gainElement (3, 0.0, 1.0)).replace ("<Quillet>", "<Quillet <? ' ?> >")) },
        { "a stray quote in a tag", wrap (board (gainElement (3, 0.0, 1.0)).replace ("<nodes>", "<nodes \"/>")) },
        { "a comment in a module's tag", wrap (board (gainElement (3, 0.0, 1.0, " <!-- x -->"))) },
        { "a comment between modules", wrap (board (gainElement (3, 0.0, 1.0) + "<!-- x -->" + gainElement (5, 0.0, 1.0))) },
        { "an instruction between modules", wrap (board (gainElement (3, 0.0, 1.0) + "<?x y?>" + gainElement (5, 0.0, 1.0))) },
        { "a declaration after the root", wrap (board (gainElement (3, 0.0, 1.0)) + "<?xml version=\"1.0\"?>") },
        { "a second root", wrap (board (gainElement (3, 0.0, 1.0)) + "<Quillet/>") },
        { "an end tag that names another element", wrap (board (gainElement (3, 0.0, 1.0)).replace ("</nodes>", "</nodez>")) },
        { "an entity nobody declares", wrap (named.replace ("xyzw", "&nbsp;")) },
        { "a raw '<' in a value", wrap (named.replace ("xyzw", "a<b")) },
        { "a declaration of another encoding", wrap (board (gainElement (3, 0.0, 1.0)).replace ("UTF-8", "ISO-8859-1")) },
        // Text inside an element, which no board holds and a tree has no place for.
        { "text between two modules", wrap (board (gainElement (3, 0.0, 1.0) + "x" + gainElement (5, 0.0, 1.0))) },
        { "text in a parameter record", wrap (board (gainElement (3, 0.0, 1.0).replace ("p_value=\"1\"/>", "p_value=\"1\">1.5</gain>"))) },
        { "an escaped character between elements", wrap (board (gainElement (3, 0.0, 1.0) + "&amp;")) },
        { "a CDATA section", wrap (board ("<![CDATA[x]]>" + gainElement (3, 0.0, 1.0))) },
        { "a CDATA section of whitespace", wrap (board (gainElement (3, 0.0, 1.0) + "<![CDATA[ ]]>")) },
        { "text after the last child of the root", wrap (board (gainElement (3, 0.0, 1.0)).replace ("</nodes>", "</nodes>1")) },
        // References to what is no character: the framework's parser makes text that is no
        // longer UTF-8 of them.
        { "a reference to a surrogate", wrap (named.replace ("xyzw", "&#55296;")) },
        { "a reference past U+10FFFF", wrap (named.replace ("xyzw", "&#x110000;")) },
        { "a reference to character 0", wrap (named.replace ("xyzw", "&#0;")) },
        { "a reference of garbage digits", wrap (named.replace ("xyzw", "&#6Z;")) },
        // Names the framework's tree would read as encoded bytes of the size their value gives.
        { "an encoded attribute of size -1 in the root", wrap (board (gainElement (3, 0.0, 1.0)).replace ("<Quillet>", "<Quillet base64:x=\"-1.\">")) },
        { "an encoded attribute of 100,000,000 bytes in a module", wrap (board (gainElement (3, 0.0, 1.0, " base64:x=\"100000000.\""))) },
        { "an encoded attribute that holds its bytes", wrap (board (gainElement (3, 0.0, 1.0, " base64:x=\"3.ABCD\""))) },
        { "a colon in an attribute name", wrap (board (gainElement (3, 0.0, 1.0, " a:b=\"1\""))) },
    };

    // Bytes that only a lax reader takes for UTF-8: its parser reads a longer form of "<" as
    // markup that no scan of the bytes before parsing sees.
    BoardFixture source;
    // Every non-strict UTF-8 form from the support code becomes one more case, built on a saved
    // board's text.
    source.place ("Gain", 3);
    const auto sourceText = bytesOfBlobText (source.save());
    // The forms go into a jack record's identifier, so the saved text must hold one.
    ASSERT_NE (sourceText.find ("i_id=\""), std::string::npos);
    for (const auto& form : nonStrictUTF8Forms())
        cases.emplace_back (form.name, stateBlobOfBytes (boardTextWith (sourceText, form)));
    // The two bytes the case below names as an overlong '<'.
    const std::string overlongLess ("\xc0\xbc");
    cases.emplace_back ("a document type and entity opened by overlong '<'",
                        stateBlobOfBytes (replacedOnce (replacedOnce (board (gainElement (3, 0.0, 1.0)).toStdString(), "?> <",
                                                                      "?> " + overlongLess + "!DOCTYPE Quillet [" + overlongLess + "!ENTITY one \"1.5\">]> <"),
                                                        "p_value=\"1\"", "p_value=\"&one;\"")));

    for (const auto& [name, blob] : cases)
    {
        // Each case starts from a board with a gain at slot 17 set to 0.5 and a listener attached,
        // and saves its bytes first.
        BoardFixture fixture;
        RecordingListener panels (fixture.processor);
        auto* gain = fixture.place ("Gain", 17);
        fixture.setParam (gain, GainNode::gain, 0.5f);
        const auto before = fixture.save();

        fixture.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // Same module object and same bytes: a refused load replaces nothing.
        EXPECT_EQ (fixture.processor.getNodeAtSlot (17), gain) << name;
        EXPECT_EQ (fixture.save(), before) << name;
    }
}

TEST (StateBlob, MultibyteTextLoadsAndIsSavedAsItWas)
{
    BoardFixture source;
    source.place ("Gain", 3);
    const auto sourceBlob = source.save();
    const auto sourceText = bytesOfBlobText (sourceBlob);
    for (const auto& form : strictUTF8Forms())
    {
        BoardFixture fixture;
        fixture.place ("Gain", 17);
        const auto blob = stateBlobOfBytes (boardTextWith (sourceText, form));
        // Strict multibyte text is accepted and replaces the whole board: slot 3 is filled and
        // slot 17 emptied.
        ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize())) << form.name;
        EXPECT_NE (fixture.processor.getNodeAtSlot (3), nullptr) << form.name;
        EXPECT_EQ (fixture.processor.getNodeAtSlot (17), nullptr) << form.name;
        const auto saved = fixture.save();
        // The form's characters, prefixed to the source's first jack identifier, come back out as
        // they went in.
        EXPECT_EQ (firstJackIdOf (saved), juce::String::fromUTF8 (form.bytes.data(), (int) form.bytes.size()) + firstJackIdOf (sourceBlob)) << form.name;

        BoardFixture again;
        load (again.processor, saved);
        // The saved board loads back to the same bytes.
        EXPECT_EQ (again.save(), saved) << form.name;
    }
}

namespace
{
/** A thread with a stack of a given size, as some hosts load state on. */
class LoadingThread : public juce::Thread
{
public:
    // A thread whose stack size the caller chooses; run only calls the given job.
    LoadingThread (size_t stackBytes, std::function<void()> work) : juce::Thread ("state load", stackBytes), job (std::move (work)) {}
    void run() override { job(); }

private:
    std::function<void()> job;
};

/** Loads a blob into a board holding a module on a thread with a stack of the given size, and
    ends the process: with 0 when the load was refused and the board left as it was. */
[[noreturn]] void loadOnThreadAndExit (const juce::MemoryBlock& blob, size_t stackBytes)
{
    BoardFixture fixture;
    fixture.place ("Gain", 17);
    const auto before = fixture.save();
    // Starts true, so a load that never ran counts as a failure.
    bool loaded = true;
    LoadingThread thread (stackBytes, [&] { loaded = fixture.processor.loadState (blob.getData(), (int) blob.getSize()); });
    thread.startThread();
    // -1 waits without a time limit.
    thread.waitForThreadToExit (-1);
    // Exits at once, skipping destructors. The exit code is 0 only when loadState returned false
    // and the board saves the same bytes as before.
    std::_Exit (! loaded && fixture.save() == before ? 0 : 1);
}
} // namespace

TEST (StateBlob, MarkupOfOverlongBytesIsRefusedBeforeAnythingParsesIt)
{
    // 50,000 elements opened with a two-byte "<": no nesting that a scan of the bytes sees, one
    // level of recursion each for the framework's parser, more than a host thread's stack
    // holds. Each load runs in a process of its own, which a stack overflow would end.
    std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet>");
    for (int i = 0; i < 50000; ++i)
        text += "\xc0\xbcn>";
    const auto blob = stateBlobOfBytes (text);

    // The threadsafe style runs each death test child by re-executing the binary rather than
    // forking, which suits a test that starts threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // 512 KiB, as on a small host thread, and 8 MiB, as on a main thread.
    for (size_t stackBytes : { (size_t) 512 << 10, (size_t) 8 << 20 })
        EXPECT_EXIT (loadOnThreadAndExit (blob, stackBytes), ::testing::ExitedWithCode (0), "") << stackBytes << " bytes of stack";
}

TEST (StateBlob, MarkupHiddenInATagIsRefusedAtAnyDepthOnSmallStacks)
{
    // A quote, comment or instruction inside a tag, then levels of nesting: 100,000 levels on a
    // main thread's 8 MB stack, 10,000 on a 512 KB one. Each load runs in a process of its own,
    // which a stack overflow would end.
    const char* const openings[] {
        "<Quillet><nodes \"/>",
        "<Quillet <!-- \" --> ><nodes>",
        "<Quillet <? ' ?> ><nodes>",
        "<Quillet><nodes><Gain node_slot=\"3\" <!-- ' --> >",
    };
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto* opening : openings)
    {
        // Ten times fewer levels on the smaller stack.
        for (const auto& [levels, stackBytes] : { std::pair<int, size_t> { 100000, (size_t) 8 << 20 }, { 10000, (size_t) 512 << 10 } })
        {
            std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
            text += opening;
            // Opening tags only, never closed.
            for (int i = 0; i < levels; ++i)
                text += "<a>";
            const auto blob = stateBlobOfBytes (text);
            EXPECT_EXIT (loadOnThreadAndExit (blob, stackBytes), ::testing::ExitedWithCode (0), "") << opening << ", " << levels << " levels";
        }
    }
}

TEST (StateBlob, EveryFormTheWriterProducesLoadsAsSaved)
{
    // A board of all fourteen types, whose root holds a name of every kind of character a user
    // can type or paste: quotes, markup characters, tabs and line ends, control characters and
    // text beyond ASCII, and whose records use as many distinct element and attribute names as a
    // board may (the declaration's are not among them). As the processor saves it, and as the
    // framework's writer writes it in its other forms (lines, indents, wrapped attributes), it
    // loads and saves the same bytes.
    BoardFixture source;
    int slot = 0;
    for (const auto& type : Quillet::orderedUnitNames)
    {
        const int width = Quillet::getUnitWidth (type);
        // A module that would cross its row's end starts at the beginning of the next row instead.
        if (slot % Quillet::numColumns + width > Quillet::numColumns)
            slot += Quillet::numColumns - slot % Quillet::numColumns;
        ASSERT_NE (source.place (type, slot), nullptr) << type;
        slot += width;
    }
    const auto name = juce::String::fromUTF8 ("a \"quoted\" 'name' & <tag> > \t\r\n\x01 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9 &amp; &#65;");
    source.processor.parameterState.state.setProperty ("name", name, nullptr);
    // Each appended child adds one new name, so held rises by one per child. The loop stops when
    // the board uses exactly the largest number of distinct names allowed.
    for (auto held = namesIn (source.save()), k = (size_t) 0; held < BoardTextReader::maxDistinctNames; ++held, ++k)
        source.processor.parameterState.state.appendChild (juce::ValueTree ("foreign_" + juce::String (k)), nullptr);
    const auto saved = source.save();
    ASSERT_EQ (namesIn (saved), BoardTextReader::maxDistinctNames);
    const auto xml = juce::parseXML (blobText (saved));
    ASSERT_NE (xml, nullptr);

    // The processor's own single-line form, and three forms of the framework's writer: with lines,
    // without a declaration, and wrapped at 20 characters.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> forms {
        { "as saved", saved },
        { "in lines", wrap (xml->toString()) },
        { "in lines without a declaration", wrap (xml->toString (juce::XmlElement::TextFormat().withoutHeader())) },
        { "in lines wrapped at 20 characters", wrap (xml->toString ([] { juce::XmlElement::TextFormat f; f.lineWrapLength = 20; f.newLineChars = "\n"; return f; }())) },
    };
    for (const auto& [form, blob] : forms)
    {
        BoardFixture fixture;
        ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize())) << form;
        // The name, with its quotes, markup characters, control characters and multibyte text,
        // must come back unchanged from every form.
        EXPECT_EQ (fixture.processor.parameterState.state.getProperty ("name").toString(), name) << form;
        EXPECT_EQ (fixture.save(), saved) << form << "\n" << whereTheyDiffer (fixture.save(), saved);
    }
}

TEST (StateBlob, ABoardOfAsManyForeignNamesAsMayBeSavesWhatLoadsAgain)
{
    // Every module type with nothing but its slot: the save adds the records and host parameter
    // values the text lacks, and with them names the text never held.
    juce::String modules;
    int slot = 0;
    for (const auto& type : Quillet::getModuleTypes())
    {
        // A module that would cross slot numSlots / 2 starts there instead.
        if (slot < Quillet::numSlots / 2 && slot + type.width > Quillet::numSlots / 2)
            slot = Quillet::numSlots / 2;
        modules << "<" << type.name << " node_slot=\"" << slot << "\"/>";
        slot += type.width;
    }
    // Appends count empty elements of distinct names after the nodes element.
    const auto withForeignNames = [&] (size_t count)
    {
        juce::String foreign;
        for (size_t k = 0; k < count; ++k)
            foreign << "<foreign_" << (int) k << "/>";
        return wrap (board (modules).replace ("</nodes>", "</nodes>" + foreign));
    };
    // The distinct names the modules' text uses alone; the first count below tops them up to the
    // limit.
    const auto namesOfTheProduct = namesIn (withForeignNames (0));

    // As many names as may be, counted with the product's own and without them.
    for (const auto count : { BoardTextReader::maxDistinctNames - namesOfTheProduct, BoardTextReader::maxDistinctNames })
    {
        SCOPED_TRACE (count);
        const auto blob = withForeignNames (count);
        BoardFixture first;
        ASSERT_TRUE (first.processor.loadState (blob.getData(), (int) blob.getSize()));
        size_t placed = 0;
        for (auto& node : first.processor.nodes)
            placed += node->isDummy.load() ? 0 : 1;
        ASSERT_EQ (placed, Quillet::getModuleTypes().size());
        const auto saved = first.save();
        // The save adds records and values, and with them names, so it uses more names than the
        // text it loaded.
        ASSERT_GT (namesIn (saved), namesIn (blob));

        BoardFixture again;
        ASSERT_TRUE (again.processor.loadState (saved.getData(), (int) saved.getSize()));
        EXPECT_EQ (again.save(), saved) << whereTheyDiffer (again.save(), saved);
    }

    const auto tooMany = withForeignNames (BoardTextReader::maxDistinctNames + 1);
    BoardFixture refused;
    // One foreign name more than the limit is refused.
    EXPECT_FALSE (refused.processor.loadState (tooMany.getData(), (int) tooMany.getSize()));
}

/** Attributes of distinct names no board is written with, as text: ` f0="" f1="" ...`. */
std::string foreignAttributes (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " f" + std::to_string (i) + "=\"\"";
    return text;
}

/** A host parameter record for every host parameter, with its value. */
std::string allHostRecords()
{
    std::string text;
    for (int n = 0; n < Quillet::numSlotParameters; ++n)
        text += "<PARAM id=\"" + std::to_string (n) + "\" value=\"0.0\"/>";
    // One record per slot parameter, then the bypass.
    return text + "<PARAM id=\"master_bypass\" value=\"0.0\"/>";
}

/** What a board text holds, as the board text reader counts it: a scan of its bytes, for text
    whose values hold no '<', '>' or '=', as the boards these tests build and save. */
struct TextCounts
{
    int elements = 0, attributes = 0, widestElement = 0;
};

TextCounts countsOf (const std::string& text)
{
    TextCounts counts;
    int inElement = -1; // attributes of the element whose tag is being read, -1 outside a tag
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A '<' opens an element unless an end tag or an instruction follows it; a '<' as the
        // text's last byte is not counted.
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != '?')
        {
            ++counts.elements;
            inElement = 0;
        }
        else if (text[i] == '>')
        {
            inElement = -1;
        }
        else if (inElement >= 0 && text[i] == '=')
        {
            ++counts.attributes;
            // Each '=' inside a tag counts one attribute, so `<a x="1" y="2"/>` gives 1 element, 2
            // attributes and a widest element of 2.
            counts.widestElement = std::max (counts.widestElement, ++inElement);
        }
    }
    return counts;
}

std::string repeated (const std::string& text, int times)
{
    std::string all;
    // max keeps a negative count from turning into a huge reservation; such a count gives an empty
    // string.
    all.reserve (text.size() * (size_t) std::max (0, times));
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

/** A text the reader takes at one of its bounds, lacking what a save adds (the records and values
    of host parameters, a module's records and the attributes its records take), built with
    fewer of its own elements or attributes. */
struct BoundRow
{
    const char* what;
    // Which TextCounts field the row reaches its bound on.
    int TextCounts::*count;
    int bound;
    int added; // what a save adds to the count
    // Builds the text with the given number fewer of what is counted; 0 gives exactly the bound.
    std::string (*text) (int fewer);
    bool withRoomToo = true; // also load the text with room for what the save adds
};

// Lets gtest name a row by its description in failures.
void PrintTo (const BoundRow& row, std::ostream* out)
{
    *out << row.what;
}

// The declaration and the root's opening tag that every bound row starts with.
const std::string boardHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet>";

/** A gain module's element whose pan record holds the given attributes in place of its host
    identifier, modulation jack, range, skew and default. */
std::string gainWithPan (const std::string& panAttributes)
{
    return replacedOnce (gainElement (3, 0.0, 1.0).toStdString(),
                         "<pan p_id=\"-1\" p_mod_id=\"\" p_min=\"-1.0\" p_max=\"1.0\" p_default=\"0.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\"",
                         "<pan" + panAttributes);
}

constexpr int perElement = BoardTextReader::maxAttributesPerElement;
// The slot parameters plus the master bypass.
constexpr int hostParameters = Quillet::numSlotParameters + 1;

// First row: the root, nodes and maxElements - 2 - fewer foreign elements make exactly maxElements
// - fewer. A save adds one PARAM record per host parameter.
const BoundRow boundRows[] {
    { "elements, without host records", &TextCounts::elements, BoardTextReader::maxElements, hostParameters,
      [] (int fewer) { return boardHead + "<nodes/>" + repeated ("<x/>", BoardTextReader::maxElements - 2 - fewer) + "</Quillet>"; } },
    { "elements, a module without records", &TextCounts::elements, BoardTextReader::maxElements,
      7, // params, io, three parameter records and two jack records
      [] (int fewer)
      {
          // The root, the host records, nodes and the bare module make 3 + hostParameters
          // elements, and foreign elements fill the rest.
          return boardHead + allHostRecords() + "<nodes><Gain node_slot=\"3\"/></nodes>"
                 + repeated ("<x/>", BoardTextReader::maxElements - 3 - hostParameters - fewer) + "</Quillet>";
      } },
    { "attributes in all, without host records", &TextCounts::attributes, BoardTextReader::maxAttributes, 2 * hostParameters,
      [] (int fewer)
      {
          constexpr int each = 16; // few elements, each with few attributes to tell apart
          // Split into full elements of 16 and one of the remainder: 35 attributes would make two
          // elements of 16 and one of 3.
          const auto all = BoardTextReader::maxAttributes - fewer;
          return boardHead + "<nodes/>" + repeated ("<x" + foreignAttributes (each) + "/>", all / each)
                 + "<x" + foreignAttributes (all % each) + "/></Quillet>";
      },
      false }, // a second text of a million attributes would cost seconds more
    { "attributes of a host record without its value", &TextCounts::widestElement, perElement, 1,
      [] (int fewer) { return boardHead + "<PARAM id=\"0\"" + foreignAttributes (perElement - 1 - fewer) + "/><nodes/></Quillet>"; } },
    { "attributes of a module without its slot", &TextCounts::widestElement, perElement, 1,
      [] (int fewer)
      {
          // The slot attribute is swapped for perElement foreign ones, so the module's element
          // sits at the bound and a save adds its slot.
          return boardHead + "<nodes>" + replacedOnce (gainElement (3, 0.0, 1.0).toStdString(), " node_slot=\"3\"", foreignAttributes (perElement - fewer))
                 + "</nodes></Quillet>";
      } },
    { "attributes of a parameter record without its host identifier", &TextCounts::widestElement, perElement, 1,
      [] (int fewer)
      {
          // Six kept attributes plus p_midi_num, p_midi_evt_type and p_value make 9, and foreign
          // ones fill up to perElement.
          return boardHead + "<nodes>"
                 + gainWithPan (" p_mod_id=\"\" p_min=\"-1.0\" p_max=\"1.0\" p_default=\"0.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\""
                                + foreignAttributes (perElement - 9 - fewer))
                 + "</nodes></Quillet>";
      } },
    { "attributes of a parameter record without its range", &TextCounts::widestElement, perElement, 5,
      [] (int fewer)
      { return boardHead + "<nodes>" + gainWithPan (" p_id=\"-1\" p_mod_id=\"\"" + foreignAttributes (perElement - 5 - fewer)) + "</nodes></Quillet>"; } },
    { "attributes of a jack record without its direction, kind and link", &TextCounts::widestElement, perElement, 3,
      [] (int fewer)
      {
          // i_id plus perElement - 1 foreign attributes; a save adds the direction, kind and link.
          return boardHead + "<nodes>"
                 + replacedOnce (gainElement (3, 0.0, 1.0).toStdString(), "<io/>",
                                 "<io><gain i_id=\"jack\"" + foreignAttributes (perElement - 1 - fewer) + "/></io>")
                 + "</nodes></Quillet>";
      } },
};

class StateAtABound : public ::testing::TestWithParam<BoundRow>
{
};

TEST_P (StateAtABound, IsRefusedOrSavesWhatLoadsAgain)
{
    // At the bound: refused with the board kept, or loaded to a board whose save loads again to
    // the same bytes. With room for what the save adds: loaded, and saved at the bound.
    const auto& row = GetParam();
    const auto atTheBound = row.text (0);
    // The text must reach the bound exactly, or the row tests nothing.
    ASSERT_EQ (countsOf (atTheBound).*row.count, row.bound);
    {
        const auto blob = stateBlobOfBytes (atTheBound);
        BoardFixture fixture;
        auto* kept = fixture.place ("Gain", 17);
        const auto before = fixture.save();
        // Either outcome is allowed at the bound, but each must be consistent.
        if (fixture.processor.loadState (blob.getData(), (int) blob.getSize()))
        {
            const auto saved = fixture.save();
            BoardFixture again;
            EXPECT_TRUE (again.processor.loadState (saved.getData(), (int) saved.getSize()));
            EXPECT_EQ (again.save(), saved);
        }
        else
        {
            EXPECT_EQ (fixture.processor.getNodeAtSlot (17), kept);
            EXPECT_EQ (fixture.save(), before);
        }
    }

    if (! row.withRoomToo)
        return;
    // With room left for what the save adds, the load must succeed and the save must land exactly
    // on the bound.
    const auto blob = stateBlobOfBytes (row.text (row.added));
    BoardFixture fixture;
    ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (countsOf (bytesOfBlobText (fixture.save())).*row.count, row.bound);
}

INSTANTIATE_TEST_SUITE_P (Table, StateAtABound, ::testing::ValuesIn (boundRows));

TEST (StateBlob, CharacterReferencesNameTheCharacterOfAllTheirDigits)
{
    // Leading zeros are digits like the others: the reference names the character of the whole
    // number, and the board saves what loads again to the same bytes.
    const struct
    {
        const char* reference;
        const char* character;
    } cases[] {
        { "&#0000000552961;", "\xf2\x87\x80\x81" }, // U+87001
        { "&#x0000D8001;", "\xf3\x98\x80\x81" }, // U+D8001
        { "&#x00000000041;", "A" },
        { "&#000233;", "\xc3\xa9" },
    };
    for (const auto& c : cases)
    {
        // The reference goes into a name attribute on the root, which the processor keeps and
        // saves back.
        const auto text = board (gainElement (3, 0.0, 1.0)).replace ("<Quillet>", "<Quillet name=\"" + juce::String (c.reference) + "\">");
        const auto blob = wrap (text);
        BoardFixture fixture;
        ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize())) << c.reference;
        EXPECT_EQ (fixture.processor.parameterState.state.getProperty ("name").toString(), juce::String::fromUTF8 (c.character)) << c.reference;
        const auto saved = fixture.save();
        BoardFixture again;
        ASSERT_TRUE (again.processor.loadState (saved.getData(), (int) saved.getSize())) << c.reference;
        EXPECT_EQ (again.save(), saved) << c.reference;
    }

    // A value of a million escaped characters is read in one pass, and loads.
    const auto blob = wrap (board (gainElement (3, 0.0, 1.0)).replace ("<nodes>", "<nodes name=\"" + juce::String::repeatedString ("&amp;", 1000000) + "\">"));
    // A million "&amp;" references, 5 million bytes of value, must load.
    BoardFixture fixture;
    EXPECT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize()));
}

TEST (StateBlob, LoaderEdgeCases)
{
    // The row of foreign content up to the limits gives each element four attributes.
    static_assert (4 * (BoardTextReader::maxElements - 64) + 256 <= BoardTextReader::maxAttributes);
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        std::vector<std::pair<int, double>> expectedGainBySlot; // slot -> gain value
    };
    // Worked case: gains at 5, 6 and 4 each take two slots. The later 6 (slots 6 and 7) displaces
    // 5, and 4 then fits in 4 and 5, so 4 and 6 remain. In the last-record case, slot 5 ends with
    // the gain of 0.75 on 5 and 6, leaving 7 free.
    const std::vector<Case> cases {
        { "root name in another case", wrap (board (gainElement (3, 0.0, 0.5), "quillet")), { { 3, 0.5 } } },
        { "type in another case is skipped", wrap (board (gainElement (3, 0.0, 0.5).replace ("Gain", "gain"))), {} },
        { "missing slot lands in slot 0", wrap (board (gainElement (3, 0.0, 0.5).replace (" node_slot=\"3\"", ""))), { { 0, 0.5 } } },
        { "slots off the board are skipped", wrap (board (gainElement (42, 0.0, 0.5) + gainElement (-1, 0.0, 0.5) + gainElement (40, 0.0, 0.25))), { { 40, 0.25 } } },
        { "later module wins a shared slot", wrap (board (gainElement (5, 0.0, 0.5, {}, 0) + gainElement (5, 0.0, 1.5, {}, 0))), { { 5, 1.5 } } },
        { "the last of many records for a slot wins",
          wrap (board (gainElement (5, 0.0, 0.5) + "<Lumaro node_slot=\"5\"/>" + gainElement (5, 0.0, 1.5) + gainElement (7, 0.0, 0.25) + gainElement (5, 0.0, 0.75))),
          { { 5, 0.75 }, { 7, 0.25 } } },
        { "a module meeting a later one's slots is not made", wrap (board (gainElement (5, 0.0, 0.5) + gainElement (6, 0.0, 1.5) + gainElement (4, 0.0, 0.25))),
          { { 4, 0.25 }, { 6, 1.5 } } },
        { "a module past its row's end is not made", wrap (board (gainElement (20, 0.0, 0.5) + gainElement (41, 0.0, 0.5) + gainElement (19, 0.0, 1.5))),
          { { 19, 1.5 } } },
        { "a later record of no known type leaves the slot to the one before",
          wrap (board (gainElement (5, 0.0, 0.5) + "<Whatever node_slot=\"5\"/><gain node_slot=\"5\"/>")), { { 5, 0.5 } } },
        { "foreign content nested within the limit", wrap (board (gainElement (7, 0.0, 0.5) + nested (BoardTextReader::maxDepth - 2))), { { 7, 0.5 } } },
        { "foreign elements and attributes up to the limits",
          wrap (board (gainElement (7, 0.0, 0.5)
                       + juce::String::repeatedString ("<x a=\"\" b=\"\" c=\"\" d=\"\"/>", BoardTextReader::maxElements - 64))),
          { { 7, 0.5 } } },
        { "unknown type between two valid ones", wrap (board (gainElement (1, 0.0, 0.5) + "<Whatever node_slot=\"2\"/>" + gainElement (8, 0.0, 1.5))), { { 1, 0.5 }, { 8, 1.5 } } },
        { "length field larger than the data", wrap (board (gainElement (6, 0.0, 0.5)), 500), { { 6, 0.5 } } },
        { "values outside the range are clamped", wrap (board (gainElement (2, 0.0, 7.0) + gainElement (4, 0.0, -4.0))), { { 2, 2.0 }, { 4, 0.0 } } },
        { "not-a-number gives the default", wrap (board (gainElement (4, 0.0, std::numeric_limits<double>::quiet_NaN()))), { { 4, 1.0 } } },
        { "a widened stored range does not widen the module",
          wrap (board (gainElement (9, 0.0, 10.0).replace ("p_max=\"2\"", "p_max=\"20\""))), { { 9, 2.0 } } },
        { "no nodes child", wrap ("<?xml version=\"1.0\"?> <Quillet/>"), {} },
        { "whitespace between every element",
          wrap (board (gainElement (3, 0.0, 0.5) + gainElement (7, 0.0, 1.5)).replace ("><", ">\r\n\t <").replace ("?> <", "?>\n\n<")), { { 3, 0.5 }, { 7, 1.5 } } },
        { "ranges that are not finite, empty or reversed take the type's own",
          wrap (board (gainElement (1, 0.0, 1.5).replace ("p_max=\"2\"", "p_max=\"-inf\"")
                       + gainElement (3, 0.0, 1.5).replace ("p_min=\"0\"", "p_min=\"nan\"")
                       + gainElement (5, 0.0, 1.5).replace ("p_max=\"2\"", "p_max=\"1e300\"")
                       + gainElement (7, 0.0, 1.5).replace ("p_min=\"0\"", "p_min=\"2\"")
                       + gainElement (9, 0.0, 1.5).replace ("p_min=\"0\"", "p_min=\"-3e38\"").replace ("p_max=\"2\"", "p_max=\"3e38\""))),
          { { 1, 1.5 }, { 3, 1.5 }, { 5, 1.5 }, { 7, 1.5 }, { 9, 1.5 } } },
        { "skews and defaults that are not finite take the type's own",
          wrap (board (gainElement (1, 0.0, 1.5).replace ("p_min=\"0\" p_max=\"2\" p_default=\"1.0\" p_skew_factor=\"0.0\"",
                                                          "p_min=\"0\" p_max=\"2\" p_default=\"nan\" p_skew_factor=\"nan\"")
                       + gainElement (3, 0.0, 1.5).replace ("p_min=\"0\" p_max=\"2\" p_default=\"1.0\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\"",
                                                            "p_min=\"0\" p_max=\"2\" p_default=\"inf\" p_skew_factor=\"0.0\" p_skew_mag=\"-inf\""))),
          { { 1, 1.5 }, { 3, 1.5 } } },
    };

    for (const auto& c : cases)
    {
        BoardFixture fixture;
        // The gain at 20 is in no expected list, so every load must replace the whole board.
        fixture.place ("Gain", 20);
        load (fixture.processor, c.blob);

        int modules = 0;
        for (auto& n : fixture.processor.nodes)
            modules += n->isDummy.load() ? 0 : 1;
        // Only the expected modules exist.
        EXPECT_EQ (modules, (int) c.expectedGainBySlot.size()) << c.name;
        for (const auto& [slot, value] : c.expectedGainBySlot)
        {
            auto* node = fixture.processor.getNodeAtSlot (slot);
            ASSERT_NE (node, nullptr) << c.name;
            EXPECT_FLOAT_EQ (node->getParamValue (GainNode::gain), (float) value) << c.name;
            const juce::AudioProcessorParameter* hostParam = node->getParameter (GainNode::gain);
            ASSERT_NE (hostParam, nullptr);
            EXPECT_TRUE (std::isfinite (hostParam->getValue())) << c.name;

            // What the knob and the value texts are drawn from: finite numbers, a range with room.
            for (int k = 0; k < node->getNumOfParamsNeeded(); ++k)
            {
                auto* p = node->getParameter (k);
                ASSERT_NE (p, nullptr);
                // Range, span, skews and default must all be finite, and the minimum must lie
                // below the maximum.
                const float numbers[] { p->min.load(), p->max.load(), p->max.load() - p->min.load(), p->skewFactor, p->skewMag, p->defaultValue };
                for (auto x : numbers)
                    EXPECT_TRUE (std::isfinite (x)) << c.name << ", parameter " << k;
                EXPECT_LT (p->min.load(), p->max.load()) << c.name << ", parameter " << k;
            }
        }

        // No module that the load threw away may still listen to a host parameter.
        for (int i = 0; i < 300; ++i)
            fixture.processor.getParameters()[i]->setValueNotifyingHost (0.5f);

        // The next save still writes a "nodes" child with what was loaded.
        const auto xml = juce::parseXML (blobText (fixture.save()));
        ASSERT_NE (xml, nullptr);
        ASSERT_NE (xml->getChildByName ("nodes"), nullptr) << c.name;
        EXPECT_EQ (xml->getChildByName ("nodes")->getNumChildElements(), modules) << c.name;
    }
}

namespace
{
/** A module type's default record at a slot, its parameter records changed by (record, property,
    text) edits; an edit of a record the type does not have adds a record of that name. */
juce::ValueTree moduleRecord (QuilletAudioProcessor& p, const juce::String& type, int slot,
                              std::initializer_list<std::array<const char*, 3>> edits = {})
{
    // A fresh module's state, copied so the record can be edited without touching that module.
    auto record = Quillet::createModule (type, &p, {})->state.createCopy();
    record.setProperty (NodeBase::NODE_SLOT, slot, nullptr);
    auto params = record.getChildWithName (NodeBase::PARAMS);
    for (const auto& [param, property, text] : edits)
    {
        auto rec = params.getChildWithName (param);
        // A name the type has no record for gets a new record.
        if (! rec.isValid())
            params.appendChild (rec = juce::ValueTree (param), nullptr);
        rec.setProperty (property, juce::String (text), nullptr);
    }
    return record;
}

/** Copies of a parameter record with another value, placed after the module's records. */
juce::ValueTree withCopiesOf (juce::ValueTree record, const char* param, int copies, const char* value)
{
    auto params = record.getChildWithName (NodeBase::PARAMS);
    const auto original = params.getChildWithName (param);
    for (int i = 0; i < copies; ++i)
        params.appendChild (original.createCopy().setProperty (NodeBase::PARAM_CURRENT_VALUE, juce::String (value), nullptr), nullptr);
    return record;
}

/** Everything a loaded module shows and saves agrees with its type and with what it runs: one
    record per parameter in the type's order, each with the type's own numbers, host parameters
    holding them, and the value the module runs stored and given to the host parameter. */
void expectRunsAsItShows (QuilletAudioProcessor& p, NodeBase& node, const juce::String& row)
{
    // The records of a freshly made module of the same type are the reference.
    const auto own = Quillet::createModule (node.typeName, &p, {})->state.getChildWithName (NodeBase::PARAMS);
    const auto params = node.state.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), own.getNumChildren()) << row << ", " << node.typeName;
    for (int k = 0; k < own.getNumChildren(); ++k)
    {
        const auto rec = params.getChild (k), ownRec = own.getChild (k);
        const auto where = row + ", " + node.typeName + " " + ownRec.getType().toString();
        ASSERT_EQ (rec.getType(), ownRec.getType()) << where;
        for (const auto* id : { &NodeBase::PARAM_MIN, &NodeBase::PARAM_MAX, &NodeBase::PARAM_DEFAULT,
                                &NodeBase::PARAM_SKEW_FACTOR, &NodeBase::PARAM_SKEW_MAG })
            EXPECT_EQ ((float) (double) rec.getProperty (*id), (float) (double) ownRec.getProperty (*id)) << where << " " << id->toString();
        EXPECT_EQ ((float) (double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), node.getParamValue (k)) << where;

        auto* host = node.getParameter (k);
        ASSERT_NE (host, nullptr) << where;
        EXPECT_EQ (host->min.load(), (float) (double) ownRec.getProperty (NodeBase::PARAM_MIN)) << where;
        EXPECT_EQ (host->max.load(), (float) (double) ownRec.getProperty (NodeBase::PARAM_MAX)) << where;
        EXPECT_EQ (host->skewFactor, (float) (double) ownRec.getProperty (NodeBase::PARAM_SKEW_FACTOR)) << where;
        EXPECT_EQ (host->skewMag, (float) (double) ownRec.getProperty (NodeBase::PARAM_SKEW_MAG)) << where;
        EXPECT_EQ (host->defaultValue, (float) (double) ownRec.getProperty (NodeBase::PARAM_DEFAULT)) << where;
        const auto range = host->max.load() - host->min.load();
        // The host parameter's normalised value, mapped linearly onto the range, must land on the
        // value the module runs, within 1e-5 of the range.
        const auto shown = host->min.load() + range * static_cast<juce::AudioProcessorParameter*> (host)->getValue();
        EXPECT_NEAR (shown, node.getParamValue (k), 1.0e-5f * range) << where;
    }
}
} // namespace

TEST (StateBlob, CraftedRecordsTakeTheTypesOwnNumbers)
{
    // Boards only ever hold a type's own ranges, skews and defaults, one record per parameter:
    // a crafted board shows and saves what its modules run.
    struct Row
    {
        juce::String what;
        std::function<juce::ValueTree (QuilletAudioProcessor&)> record;
        const char* param;
        float runs;
    };
    const auto withoutValue = [] (juce::ValueTree record, const char* param)
    {
        record.getChildWithName (NodeBase::PARAMS).getChildWithName (param).removeProperty (NodeBase::PARAM_CURRENT_VALUE, nullptr);
        return record;
    };
    // runs is the value the module must run with: the type's default for a missing or non-numeric
    // value, otherwise the stored value within the type's own range.
    std::vector<Row> rows {
        // A value that is missing, or that is no number, takes the type's default.
        { "a gain without its value", [=] (QuilletAudioProcessor& p) { return withoutValue (moduleRecord (p, "Gain", 0), "gain"); }, "gain", 1.0f },
        { "a compressor's attack without its value", [=] (QuilletAudioProcessor& p) { return withoutValue (moduleRecord (p, "Vantor", 0), "attack"); },
          "attack", 5.0f },
        { "a minimum above the value", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Quindle", 0, { { { "makeup", "p_min", "1" } }, { { "makeup", "p_value", "0" } } }); },
          "makeup", 0.0f },
        { "a maximum below the type's", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "LFO", 0, { { { "waveform", "p_max", "1" } }, { { "waveform", "p_value", "4" } } }); },
          "waveform", 4.0f },
        { "a wider range", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Gain", 0, { { { "gain", "p_min", "-8" } }, { { "gain", "p_max", "8" } }, { { "gain", "p_value", "-3" } } }); },
          "gain", 0.0f },
        { "a skew of -300", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Adsr", 0, { { { "attack", "p_skew_factor", "-300" } } }); }, "attack", 100.0f },
        { "a skew of 610332", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Adsr", 0, { { { "attack", "p_skew_factor", "610332" } } }); }, "attack", 100.0f },
        { "a skew of 3.4e38", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Adsr", 0, { { { "attack", "p_skew_factor", "3.4e38" } }, { { "attack", "p_skew_mag", "7" } } }); },
          "attack", 100.0f },
        { "another default", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "Gain", 0, { { { "gain", "p_default", "1.9" } } }); }, "gain", 1.0f },
        { "numbers missing", [] (QuilletAudioProcessor& p)
          {
              // The missing minimum and skew magnitude come from the type, and the value 1.5 still
              // stands.
              auto record = moduleRecord (p, "Gain", 0, { { { "gain", "p_value", "1.5" } } });
              auto rec = record.getChildWithName (NodeBase::PARAMS).getChildWithName ("gain");
              rec.removeProperty (NodeBase::PARAM_MIN, nullptr);
              rec.removeProperty (NodeBase::PARAM_SKEW_MAG, nullptr);
              return record;
          },
          "gain", 1.5f },
        { "a stepped value between two steps", [] (QuilletAudioProcessor& p) { return moduleRecord (p, "LFO", 0, { { { "waveform", "p_value", "2.5" } } }); }, "waveform", 3.0f },
        { "100,000 copies of a record after the module's own",
          [] (QuilletAudioProcessor& p) { return withCopiesOf (moduleRecord (p, "Gain", 0, { { { "gain", "p_value", "0.5" } } }), "gain", 100000, "1.75"); }, "gain", 0.5f },
        { "copies before the records they copy",
          [] (QuilletAudioProcessor& p)
          {
              auto record = moduleRecord (p, "Gain", 0, { { { "gain", "p_value", "0.5" } } });
              auto params = record.getChildWithName (NodeBase::PARAMS);
              // A copy of gain goes first, which moves the original pan to index 1.
              params.addChild (params.getChildWithName ("gain").createCopy(), 0, nullptr);
              params.getChild (1).setProperty (NodeBase::PARAM_CURRENT_VALUE, 0.25, nullptr); // the original pan record
              params.addChild (params.getChildWithName ("invert").createCopy().setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr), 1, nullptr);
              return record;
          },
          "gain", 0.5f },
        { "records in another order, one missing and one of no parameter",
          [] (QuilletAudioProcessor& p)
          {
              // pan is removed, invert moved first, and a volume record that Gain lacks is added.
              auto record = moduleRecord (p, "Gain", 0, { { { "gain", "p_value", "1.25" } }, { { "volume", "p_value", "2" } } });
              auto params = record.getChildWithName (NodeBase::PARAMS);
              params.removeChild (params.getChildWithName ("pan"), nullptr);
              params.moveChild (params.indexOf (params.getChildWithName ("invert")), 0, nullptr);
              return record;
          },
          "gain", 1.25f },
    };

    // Each of these texts gives the type's default, including the overflowing 1e999: 1.0 for gain
    // and 5.0 for Vantor's attack.
    for (const char* text : { "abc", "", " ", "0.5abc", "0x10", "1,5", "-", ".", "e5", "nan", "inf", "-inf", "1e999" })
        for (const char* type : { "Gain", "Vantor" })
        {
            const juce::String param (juce::String (type) == "Gain" ? "gain" : "attack");
            rows.push_back ({ juce::String (type) + ": a value that is no finite number, \"" + text + "\"", [type, param, text] (QuilletAudioProcessor& p)
                              {
                                  auto record = moduleRecord (p, type, 0);
                                  record.getChildWithName (NodeBase::PARAMS).getChildWithName (param).setProperty (NodeBase::PARAM_CURRENT_VALUE, juce::String (text), nullptr);
                                  return record;
                              },
                              param == "gain" ? "gain" : "attack", param == "gain" ? 1.0f : 5.0f });
        }
    // Text that is a number and nothing else is read as one.
    for (const char* text : { "0.25", " 0.25 ", "+0.25", "2.5e-1", "-0" })
        rows.push_back ({ juce::String ("a value written as text, \"") + text + "\"", [text] (QuilletAudioProcessor& p) { return moduleRecord (p, "Gain", 0, { { { "gain", "p_value", text } } }); },
                          "gain", juce::String (text).getFloatValue() });

    for (const auto& row : rows)
    {
        BoardFixture fixture;
        const auto crafted = row.record (fixture.processor);
        // A module of the same type after it: its host parameters start right after the first's.
        const auto blob = boardOf ({ crafted, moduleRecord (fixture.processor, crafted.getType().toString(), 21) });
        ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize())) << row.what;

        auto* node = fixture.processor.getNodeAtSlot (0);
        auto* next = fixture.processor.getNodeAtSlot (21);
        ASSERT_NE (node, nullptr) << row.what;
        ASSERT_NE (next, nullptr) << row.what;
        expectRunsAsItShows (fixture.processor, *node, row.what);
        // Finds the parameter by its record's position, which matches its index.
        const int k = node->state.getChildWithName (NodeBase::PARAMS).indexOf (node->state.getChildWithName (NodeBase::PARAMS).getChildWithName (row.param));
        EXPECT_EQ (node->getParamValue (k), row.runs) << row.what;
        // Host parameters are numbered in order, so the second module's first index equals the
        // first module's parameter count.
        EXPECT_EQ (next->firstParamIndex.load(), node->getNumOfParamsNeeded()) << row.what;

        // Saved, loaded and saved again: the same bytes, one record per parameter.
        const auto first = fixture.save();
        BoardFixture again;
        load (again.processor, first);
        EXPECT_EQ (again.save(), first) << row.what;
        // The 100,000 copies are not saved: the blob stays under 100,000 bytes.
        EXPECT_LT (first.getSize(), 100000u) << row.what;
        expectRunsAsItShows (again.processor, *again.processor.getNodeAtSlot (0), row.what);
    }
}

namespace
{
/** Every module on the board holds its type's own jack records, in the type's order and
    directions, and every jack a jack record of its own: its module's, of its name. */
void expectOwnJackRecords (QuilletAudioProcessor& p, const juce::String& row)
{
    // Identifiers seen so far anywhere on the board; each must be new.
    std::set<juce::String> ids;
    for (auto& node : p.nodes)
    {
        if (node->isDummy.load())
            continue;
        const auto own = Quillet::createModule (node->typeName, &p, {})->state.getChildWithName (NodeBase::IO);
        // Held while jack records are read and jacks are looked up.
        const StateLock::ScopedLockType sl (p.getStateLock());
        const auto io = node->state.getChildWithName (NodeBase::IO);
        ASSERT_EQ (io.getNumChildren(), own.getNumChildren()) << row << ", " << node->typeName;
        for (int k = 0; k < own.getNumChildren(); ++k)
        {
            const auto rec = io.getChild (k), ownRec = own.getChild (k);
            const auto where = row + ", " + node->typeName + " " + ownRec.getType().toString();
            EXPECT_EQ (rec.getType(), ownRec.getType()) << where;
            EXPECT_EQ ((bool) rec.getProperty (NodeBase::IO_IS_INPUT), (bool) ownRec.getProperty (NodeBase::IO_IS_INPUT)) << where;
            EXPECT_EQ ((bool) rec.getProperty (NodeBase::IO_IS_AUDIO), (bool) ownRec.getProperty (NodeBase::IO_IS_AUDIO)) << where;
            const auto id = rec.getProperty (NodeBase::IO_ID).toString();
            // insert returns false for an identifier already seen.
            EXPECT_TRUE (ids.insert (id).second) << where << " shares its identifier " << id;
            const auto* record = p.findJack (id);
            ASSERT_NE (record, nullptr) << where;
            EXPECT_EQ (record->owner, node.get()) << where;
            EXPECT_EQ (record->name, ownRec.getType().toString()) << where;
        }
    }
}
} // namespace

TEST (StateBlob, OnlyLinksBothEndsNameAreCables)
{
    // A cable is an output's record and an input's record naming each other; a jack carries one.
    // Whatever else a state links is cleared at both ends, loaded as state or as patch file: the
    // modules run, the jack records hold (which the cable layer draws) and a save writes the
    // same cables.
    struct Crafted
    {
        std::vector<juce::ValueTree> records;
        Cables::Links cables; // what must be left
    };
    struct Row
    {
        const char* what;
        std::function<Crafted (QuilletAudioProcessor&)> craft;
    };
    // A type's default record, placed at a slot.
    const auto record = [] (QuilletAudioProcessor& p, const char* type, int slot)
    { return Quillet::createModule (type, &p, {})->state.createCopy().setProperty (NodeBase::NODE_SLOT, slot, nullptr); };
    // Names each end in the other's record, which makes a cable, and returns the output and input
    // identifiers as a pair.
    const auto cable = [] (juce::ValueTree from, const char* output, juce::ValueTree to, const char* input)
    {
        Cables::name (from, output, Cables::jackId (to, input));
        Cables::name (to, input, Cables::jackId (from, output));
        return std::make_pair (Cables::jackId (from, output), Cables::jackId (to, input));
    };
    const std::vector<Row> rows {
        { "two outputs naming one input",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), other = record (p, "LFO", 2), gain = record (p, "Gain", 4);
              const auto kept = cable (lfo, "normalRate", gain, "gain");
              // A second output also names the gain input, but the input names only the first one.
              Cables::name (other, "normalRate", Cables::jackId (gain, "gain"));
              return Crafted { { lfo, other, gain }, { kept } };
          } },
        { "one output naming two inputs",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), gain = record (p, "Gain", 4);
              const auto kept = cable (lfo, "normalRate", gain, "gain");
              Cables::name (gain, "pan", Cables::jackId (lfo, "normalRate"));
              return Crafted { { lfo, gain }, { kept } };
          } },
        { "output to output, beside a cable",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), other = record (p, "LFO", 2), gain = record (p, "Gain", 4);
              Cables::name (lfo, "normalRate", Cables::jackId (other, "halfRate"));
              Cables::name (other, "halfRate", Cables::jackId (lfo, "normalRate"));
              return Crafted { { lfo, other, gain }, { cable (lfo, "doubleRate", gain, "pan") } };
          } },
        { "input to input",
          [=] (QuilletAudioProcessor& p)
          {
              auto gain = record (p, "Gain", 0), other = record (p, "Gain", 2);
              Cables::name (gain, "gain", Cables::jackId (other, "pan"));
              Cables::name (other, "pan", Cables::jackId (gain, "gain"));
              return Crafted { { gain, other }, {} };
          } },
        { "jacks linked to themselves",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), gain = record (p, "Gain", 4);
              Cables::name (lfo, "normalRate", Cables::jackId (lfo, "normalRate"));
              Cables::name (gain, "gain", Cables::jackId (gain, "gain"));
              return Crafted { { lfo, gain }, {} };
          } },
        { "links to jacks that are not on the board",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), gain = record (p, "Gain", 4), gone = record (p, "LFO", 30);
              Cables::name (lfo, "normalRate", juce::Uuid().toString());
              cable (gone, "halfRate", gain, "gain"); // its module is not loaded: its slots run past the row's end
              gone.setProperty (NodeBase::NODE_SLOT, 20, nullptr);
              return Crafted { { lfo, gain, gone }, {} };
          } },
        { "one identifier for two jacks",
          [=] (QuilletAudioProcessor& p)
          {
              auto lfo = record (p, "LFO", 0), gain = record (p, "Gain", 4), other = record (p, "Gain", 6);
              cable (lfo, "normalRate", gain, "gain");
              auto copied = other.getChildWithName (NodeBase::IO).getChildWithName ("gain");
              // The other gain's input takes the first gain's identifier and a link to the LFO.
              copied.setProperty (NodeBase::IO_ID, Cables::jackId (gain, "gain"), nullptr);
              copied.setProperty (NodeBase::IO_CONNECTED_TO, Cables::jackId (lfo, "normalRate"), nullptr);
              return Crafted { { lfo, gain, other }, {} };
          } },
    };

    PresetFolders folders;
    for (const auto& row : rows)
        for (const bool asPatchFile : { false, true })
        {
            SCOPED_TRACE (std::string (row.what) + (asPatchFile ? ", as patch file" : ", as state"));
            BoardFixture fixture;
            const auto crafted = row.craft (fixture.processor);
            const auto blob = boardOf (crafted.records);
            if (asPatchFile)
            {
                ASSERT_TRUE (PresetFolders::user().getChildFile ("crafted.qlpat").replaceWithData (blob.getData(), blob.getSize()));
                // Scans the folders, so index 1000 names the crafted file.
                fixture.processor.getNumPrograms();
                fixture.processor.setCurrentProgram (1000);
                ASSERT_EQ (fixture.processor.getCurrentProgram(), 1000);
            }
            else
            {
                ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize()));
            }

            // Running cables and links held in jack records must both equal the kept cables.
            EXPECT_EQ (Cables::running (fixture.processor), crafted.cables);
            EXPECT_EQ (Cables::linkedRecords (fixture.processor), crafted.cables);
            expectOwnJackRecords (fixture.processor, row.what);
            const auto saved = fixture.save();
            const auto xml = juce::parseXML (blobText (saved));
            ASSERT_NE (xml, nullptr);
            // The saved text stores each kept cable at both ends.
            EXPECT_EQ (Cables::stored (*xml), Cables::bothEnds (crafted.cables));

            BoardFixture again;
            load (again.processor, saved);
            EXPECT_EQ (Cables::running (again.processor), crafted.cables);
            EXPECT_EQ (again.save(), saved);
        }
}

TEST (StateBlob, JackRecordsAreTheTypesOwn)
{
    // Panels bind their sockets, and modules read their inputs, by the position of a jack
    // record. Whatever a state holds, a module keeps one record per jack of its type, in the
    // type's order, matched by name: any other record goes and its links are cleared at both
    // ends, a missing one comes back unplugged. A jack of the identifier "-1", which every
    // unplugged jack names, links nothing. Every module type with jacks, cabled from an LFO into
    // its last input and from its last output into a gain module.
    struct Board
    {
        juce::ValueTree module, lfo, gain;
        juce::String lastInput, lastOutput; // names of the module's cabled jacks ("" for none)
        Cables::Links cables;
    };
    const auto io = [] (juce::ValueTree record) { return record.getChildWithName (NodeBase::IO); };
    // A jack record the type does not have, with a fresh identifier and a link to peer.
    const auto extraRecord = [] (const char* name, bool isInput, const juce::String& peer)
    {
        return juce::ValueTree (name)
            .setProperty (NodeBase::IO_ID, juce::Uuid().toString(), nullptr)
            .setProperty (NodeBase::IO_IS_AUDIO, false, nullptr)
            .setProperty (NodeBase::IO_IS_INPUT, isInput, nullptr)
            .setProperty (NodeBase::IO_CONNECTED_TO, peer, nullptr);
    };
    // Drops every cable with the given identifier at either end.
    const auto withoutCablesOf = [] (const Cables::Links& cables, const juce::String& id)
    {
        Cables::Links kept;
        for (const auto& c : cables)
            if (c.first != id && c.second != id)
                kept.insert (c);
        return kept;
    };
    // A jack given an identifier (as its cable's other end names it): the jack's cable goes.
    const auto renamed = [=] (Board& b, const juce::String& jack, const juce::String& newId)
    {
        // The type has no jack in that direction, so the row does not apply.
        if (jack.isEmpty())
            return false;
        auto rec = io (b.module).getChildWithName (jack);
        const auto oldId = rec.getProperty (NodeBase::IO_ID).toString();
        b.cables = withoutCablesOf (b.cables, oldId);
        // Peers that linked to the old identifier are repointed at the new one, as a cable's other
        // end names it.
        for (auto other : { b.lfo, b.gain })
            for (auto peer : io (other))
                if (peer.getProperty (NodeBase::IO_CONNECTED_TO).toString() == oldId)
                    peer.setProperty (NodeBase::IO_CONNECTED_TO, newId, nullptr);
        rec.setProperty (NodeBase::IO_ID, newId, nullptr);
        return true;
    };

    struct Row
    {
        const char* what;
        std::function<bool (Board&)> craft; // false: not for this module type
    };
    const std::vector<Row> rows {
        { "an extra output record before its own, cabled into a gain module",
          [=] (Board& b)
          {
              auto extra = extraRecord ("extra", false, Cables::jackId (b.gain, "gain"));
              io (b.module).addChild (extra, 0, nullptr);
              // The gain input names the extra record back, so both ends name each other.
              Cables::name (b.gain, "gain", extra.getProperty (NodeBase::IO_ID));
              return true;
          } },
        { "an extra input record before its own, cabled from the LFO",
          [=] (Board& b)
          {
              auto extra = extraRecord ("extra", true, Cables::jackId (b.lfo, "halfRate"));
              io (b.module).addChild (extra, 0, nullptr);
              Cables::name (b.lfo, "halfRate", extra.getProperty (NodeBase::IO_ID));
              return true;
          } },
        { "its records in reverse order, each twice",
          [=] (Board& b)
          {
              auto records = io (b.module);
              // Moving each record to the front reverses the order, and each then gets an
              // unplugged copy.
              for (int k = 1; k < records.getNumChildren(); ++k)
                  records.moveChild (k, 0, nullptr);
              for (int k = 0, n = records.getNumChildren(); k < n; ++k)
                  records.appendChild (records.getChild (k).createCopy().setProperty (NodeBase::IO_CONNECTED_TO, "-1", nullptr), nullptr);
              return true;
          } },
        { "its first record missing",
          [=] (Board& b)
          {
              auto records = io (b.module);
              b.cables = withoutCablesOf (b.cables, records.getChild (0).getProperty (NodeBase::IO_ID).toString());
              records.removeChild (0, nullptr);
              return true;
          } },
        { "no jack records",
          [=] (Board& b)
          {
              b.module.removeChild (io (b.module), nullptr);
              b.cables.clear();
              return true;
          } },
        { "directions and kinds the other way",
          [=] (Board& b)
          {
              for (auto rec : io (b.module))
              {
                  // Written as the text "0" or "1", which the load must read as well.
                  rec.setProperty (NodeBase::IO_IS_INPUT, (bool) rec.getProperty (NodeBase::IO_IS_INPUT) ? "0" : "1", nullptr);
                  rec.setProperty (NodeBase::IO_IS_AUDIO, "1", nullptr);
              }
              return true;
          } },
        { "an input of identifier -1", [=] (Board& b) { return renamed (b, b.lastInput, "-1"); } },
        { "an output of identifier -1", [=] (Board& b) { return renamed (b, b.lastOutput, "-1"); } },
        { "an input without identifier", [=] (Board& b) { return renamed (b, b.lastInput, ""); } },
    };

    for (const auto& type : Quillet::getModuleTypes())
        for (const auto& row : rows)
        {
            const auto what = juce::String (type.name) + ": " + row.what;
            SCOPED_TRACE (what);
            BoardFixture fixture;
            Board b;
            b.module = moduleRecord (fixture.processor, type.name, 0);
            b.lfo = moduleRecord (fixture.processor, "LFO", 7);
            b.gain = moduleRecord (fixture.processor, "Gain", 10);
            // A type without jacks skips every row; break leaves the row loop for that type.
            if (io (b.module).getNumChildren() == 0)
                break;
            // Keeps the last input and the last output in the type's own order.
            for (const auto& rec : io (b.module))
                ((bool) rec.getProperty (NodeBase::IO_IS_INPUT) ? b.lastInput : b.lastOutput) = rec.getType().toString();
            const auto cable = [] (juce::ValueTree from, const juce::String& output, juce::ValueTree to, const juce::String& input)
            {
                Cables::name (from, output, Cables::jackId (to, input));
                Cables::name (to, input, Cables::jackId (from, output));
                return std::make_pair (Cables::jackId (from, output), Cables::jackId (to, input));
            };
            if (b.lastInput.isNotEmpty())
                b.cables.insert (cable (b.lfo, "normalRate", b.module, b.lastInput));
            if (b.lastOutput.isNotEmpty())
                b.cables.insert (cable (b.module, b.lastOutput, b.gain, "pan"));
            // false means the row does not apply to this type.
            if (! row.craft (b))
                continue;

            const auto blob = boardOf ({ b.module, b.lfo, b.gain });
            ASSERT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize()));
            expectOwnJackRecords (fixture.processor, what);
            EXPECT_EQ (Cables::running (fixture.processor), b.cables);
            EXPECT_EQ (Cables::linkedRecords (fixture.processor), b.cables);

            const auto saved = fixture.save();
            const auto xml = juce::parseXML (blobText (saved));
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (Cables::stored (*xml), Cables::bothEnds (b.cables));
            BoardFixture again;
            load (again.processor, saved);
            EXPECT_EQ (Cables::running (again.processor), b.cables);
            EXPECT_EQ (again.save(), saved) << whereTheyDiffer (saved, again.save());
        }
}

TEST (StateBlob, RecordsForOneSlotMakeOneModule)
{
    const auto recordsForSlotZero = [] (int count)
    { return wrap (board (juce::String::repeatedString ("<Lumaro node_slot=\"0\"/>", count) + gainElement (5, 0.0, 0.5))); };
    BoardFixture fixture;
    const auto bytesToLoad = [&fixture] (const juce::MemoryBlock& blob)
    {
        fixture.place ("Gain", 20);
        AllocationCounter::Scope allocations;
        EXPECT_TRUE (fixture.processor.loadState (blob.getData(), (int) blob.getSize()));
        // Only the bytes allocated during the load.
        return allocations.bytes();
    };

    // Where allocations are counted: a module of this type takes megabytes, the records a few
    // hundred bytes each. Twenty records load for less than two modules' worth.
    const auto one = bytesToLoad (recordsForSlotZero (1));
    // Twenty records for one slot must cost less than twice one, since only one module is built.
    if (AllocationCounter::isAvailable())
        ASSERT_LT (bytesToLoad (recordsForSlotZero (20)), 2 * one);

    // 20,000 records (460 KB): one module, for the last record, and the rest of the board.
    const auto many = bytesToLoad (recordsForSlotZero (20000));
    // Each record is 23 bytes, so 20,000 make 460,000. Only the last makes a Lumaro at slot 0, and
    // the gain placed at 20 is gone.
    EXPECT_EQ (occupiedTypes (fixture.processor)[0], "Lumaro@0");
    EXPECT_EQ (occupiedTypes (fixture.processor)[5], "Gain@5");
    EXPECT_EQ (fixture.processor.getNodeAtSlot (20), nullptr);
    // Allocations stay within one module's cost plus 16 MiB.
    if (AllocationCounter::isAvailable())
        EXPECT_LT (many, one + ((size_t) 16 << 20));
}

TEST (StateBlob, ForeignContentSurvivesAndBadHostValuesAreRepaired)
{
    const auto text = "<?xml version=\"1.0\"?> <Quillet extra=\"kept\"><PARAM id=\"master_bypass\" value=\"nan\"/>"
                      "<PARAM id=\"7\" value=\"3.5\"/><PARAM id=\"not_a_parameter\" value=\"0.3\"/><Other a=\"1\"/><nodes/></Quillet>";
    BoardFixture fixture;
    load (fixture.processor, wrap (text));

    // NaN for the bypass becomes 0.
    EXPECT_EQ (fixture.processor.masterBypass->getValue(), 0.0f);
    // 3.5 is clamped to the top of the normalised range, 1.
    EXPECT_EQ (fixture.processor.getParameters()[7]->getValue(), 1.0f);

    const auto saved = blobText (fixture.save());
    // The unknown attribute, the host record of no parameter and the foreign element are all saved
    // back.
    EXPECT_TRUE (saved.contains ("extra=\"kept\""));
    EXPECT_TRUE (saved.contains ("not_a_parameter"));
    EXPECT_TRUE (saved.contains ("<Other a=\"1\"/>"));
}

TEST (Programs, FactoryAndUserPatchFiles)
{
    // Real files in the test home's preset folders, removed again at the end.
    PresetFolders folders;
    const auto factory = PresetFolders::factory();
    const auto user = PresetFolders::user();

    QuilletAudioProcessor p;

    auto writePatch = [] (const juce::File& f, int slot)
    {
        f.getParentDirectory().createDirectory();
        const auto blob = wrap (board (gainElement (slot, 0.0, 0.5)));
        ASSERT_TRUE (f.replaceWithData (blob.getData(), blob.getSize()));
    };

    // No factory files: one built-in "init" program that loads nothing and leaves the current
    // program as it was.
    writePatch (user.getChildFile ("first.qlpat"), 12);
    // With no factory file there is a single built-in "init" program.
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "init");
    p.setCurrentProgram (1000);
    EXPECT_EQ (p.getCurrentProgram(), 1000);
    p.setCurrentProgram (0);
    // Selecting the built-in init leaves both the current program and the loaded user board as
    // they were.
    EXPECT_EQ (p.getCurrentProgram(), 1000);
    EXPECT_NE (p.getNodeAtSlot (12), nullptr);
    user.getChildFile ("first.qlpat").deleteFile();
    writePatch (factory.getChildFile ("b.qlpat"), 1);
    writePatch (factory.getChildFile ("init.qlpat"), 2);
    writePatch (factory.getChildFile ("A.QLPAT"), 3);
    writePatch (user.getChildFile ("mine.qlpat"), 10);
    writePatch (user.getChildFile ("deeper/nested.qlpat"), 11);
    ASSERT_TRUE (user.getChildFile ("broken.qlpat").replaceWithText ("not a board"));
    ASSERT_TRUE (user.getChildFile ("notes.txt").replaceWithText ("ignored"));

    // Three factory files give three programs, "init" first, then "A" and "b"; the upper-case
    // extension counts.
    ASSERT_EQ (p.getNumPrograms(), 3);
    EXPECT_EQ (p.getProgramName (0), "init");
    EXPECT_EQ (p.getProgramName (1), "A");
    EXPECT_EQ (p.getProgramName (2), "b");
    const auto userPresets = p.getProgramList().user;
    // broken, mine and the file in the subfolder are listed; the .txt file is not.
    ASSERT_EQ (userPresets.size(), 3u);
    juce::StringArray userNames;
    for (const auto& u : userPresets)
    {
        userNames.add (u.name);
        EXPECT_TRUE (u.isUser);
        EXPECT_EQ (p.getProgramName (u.programIndex), u.name);
    }
    userNames.sort (false);
    EXPECT_EQ (userNames.joinIntoString (","), "broken,mine,nested");
    // Indices outside both lists give the name "init".
    for (int outside : { -1, 3, 999, 1003, 5000 })
        EXPECT_EQ (p.getProgramName (outside), "init") << outside;

    p.setCurrentProgram (1);
    EXPECT_EQ (p.getCurrentProgram(), 1);
    EXPECT_NE (p.getNodeAtSlot (3), nullptr);

    // A file that is not a board changes neither the board nor the program.
    for (const auto& u : userPresets)
    {
        if (u.name != "broken")
            continue;
        // The broken file is listed, but selecting it changes nothing.
        p.setCurrentProgram (u.programIndex);
        EXPECT_EQ (p.getCurrentProgram(), 1);
        EXPECT_NE (p.getNodeAtSlot (3), nullptr);
    }

    for (const auto& u : userPresets)
    {
        if (u.name == "broken")
            continue;
        p.setCurrentProgram (u.programIndex);
        EXPECT_EQ (p.getCurrentProgram(), u.programIndex);
        EXPECT_NE (p.getNodeAtSlot (u.name == "mine" ? 10 : 11), nullptr);
    }

    const int before = p.getCurrentProgram();
    factory.getChildFile ("b.qlpat").deleteFile();
    p.setCurrentProgram (2); // listed by the last scan, gone since
    EXPECT_EQ (p.getCurrentProgram(), before);
    // 999 is neither a factory nor a user index.
    p.setCurrentProgram (999);
    EXPECT_EQ (p.getCurrentProgram(), before);
}

TEST (Programs, ScanSkipsHiddenFilesAndLinks)
{
    PresetFolders folders;
    const auto user = PresetFolders::user();
    const TempFolder outside;
    const auto patch = wrap (board (gainElement (5, 0.0, 0.5)));
    const auto write = [&patch] (const juce::File& f)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (patch.getData(), patch.getSize()));
    };

    write (user.getChildFile ("mine.qlpat"));
    write (user.getChildFile ("deeper/nested.qlpat"));
    write (user.getChildFile (".mine_temp1a2b3c.qlpat")); // a save's temporary file
    write (user.getChildFile (".hidden/inside.qlpat"));
    write (outside / "elsewhere.qlpat");
    // A link to a file outside, a link back to the folder itself, and one to its parent: the scan
    // follows none of them.
    ASSERT_TRUE ((outside / "elsewhere.qlpat").createSymbolicLink (user.getChildFile ("linked.qlpat"), false));
    ASSERT_TRUE (user.createSymbolicLink (user.getChildFile ("loop"), false)); // leads back into the folder
    ASSERT_TRUE (user.getParentDirectory().createSymbolicLink (user.getChildFile ("deeper/up"), false));

    QuilletAudioProcessor p;
    p.getNumPrograms();
    juce::StringArray names;
    for (const auto& u : p.getProgramList().user)
        names.add (u.file.getRelativePathFrom (user));
    names.sort (false);
    // Only the plain file and the one in an ordinary subfolder are listed.
    EXPECT_EQ (names.joinIntoString (","), "deeper/nested.qlpat,mine.qlpat");
}

TEST (Programs, SelectingReadsNoFileLargerThanTheLimit)
{
    // A board followed by more bytes than any patch holds: the blob's length field names only
    // the board, so the file would load if it were read whole.
    PresetFolders folders;
    const auto file = PresetFolders::user().getChildFile ("huge.qlpat");
    {
        const auto blob = wrap (board (gainElement (5, 0.0, 0.5)));
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.write (blob.getData(), blob.getSize());
        ASSERT_TRUE (out.setPosition (Quillet::maxReadableFileSize)); // the gap stays sparse
        out.writeByte (0);
    }
    ASSERT_GT (file.getSize(), Quillet::maxReadableFileSize);

    QuilletAudioProcessor p;
    p.getNumPrograms();
    // The file is listed, but selecting it reads nothing: the current program stays 0 and slot 5
    // stays empty.
    ASSERT_EQ (p.getProgramList().user.size(), 1u);
    p.setCurrentProgram (1000);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getNodeAtSlot (5), nullptr);
}

TEST (StateBlob, CablesAreRestoredThroughARealBlob)
{
    // An LFO cabled into a gain module's input: the cable survives a save and a load into a
    // fresh processor, in both records and both modules' states.
    BoardFixture original;
    auto* lfo = original.place ("LFO", 2);
    auto* gain = original.place ("Gain", 9);
    ASSERT_NE (lfo, nullptr);
    ASSERT_NE (gain, nullptr);

    juce::String outputId, inputId;
    for (const auto& io : lfo->state.getChildWithName (NodeBase::IO))
        if (! (bool) io.getProperty (NodeBase::IO_IS_INPUT) && outputId.isEmpty())
            outputId = io.getProperty (NodeBase::IO_ID).toString();
    // Jack record 1 of a gain module is an input.
    inputId = gain->state.getChildWithName (NodeBase::IO).getChild (1).getProperty (NodeBase::IO_ID).toString();
    // Input identifier first, then output.
    ASSERT_TRUE (original.processor.connectJacks (inputId, outputId));

    const auto blob = original.save();
    BoardFixture restored;
    load (restored.processor, blob);

    auto* restoredGain = restored.processor.getNodeAtSlot (9);
    auto* restoredLfo = restored.processor.getNodeAtSlot (2);
    ASSERT_NE (restoredGain, nullptr);
    ASSERT_NE (restoredLfo, nullptr);
    const StateLock::ScopedLockType sl (restored.processor.getStateLock());
    auto* input = restored.processor.findJack (inputId);
    auto* output = restored.processor.findJack (outputId);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    // Both ends point at each other and the output belongs to the loaded LFO. The gain's second
    // input reads from it, and the output has a read pointer.
    EXPECT_EQ (input->connectedTo, output);
    EXPECT_EQ (output->connectedTo, input);
    EXPECT_EQ (output->owner, restoredLfo);
    EXPECT_EQ (restoredGain->inputJacks[1].load(), output);
    EXPECT_NE (output->readPointer, nullptr);
    // The restored board saves the same text.
    EXPECT_EQ (blobText (restored.save()), blobText (blob));
}
TEST (StateBlob, ACablePluggedIntoJacksOfAnyIdentifierFormSurvivesTheNextLoad)
{
    // Jack identifiers as a board may hold them (in capitals, with dashes, not a UUID at all):
    // a cable plugged in after the load names the jack at its other end as the board does, and
    // is still there after the next save and load.
    BoardFixture source;
    auto* lfo = source.place ("LFO", 2);
    auto* gain = source.place ("Gain", 9);
    const auto lfoOut = [&] {
        for (const auto& io : lfo->state.getChildWithName (NodeBase::IO))
            if (! (bool) io.getProperty (NodeBase::IO_IS_INPUT))
                return io.getProperty (NodeBase::IO_ID).toString();
        return juce::String();
    }();
    const auto gainIn = gain->state.getChildWithName (NodeBase::IO).getChild (1).getProperty (NodeBase::IO_ID).toString();
    ASSERT_TRUE (lfoOut.isNotEmpty());
    const auto text = blobText (source.save());

    // Upper case, a dashed UUID, and an identifier that is no UUID at all.
    const std::function<juce::String (const juce::String&)> forms[] {
        [] (const juce::String& id) { return id.toUpperCase(); },
        [] (const juce::String& id) { return juce::Uuid (id).toDashedString(); },
        [] (const juce::String& id) { return "jack " + id.substring (0, 6); },
    };
    for (const auto& form : forms)
    {
        const auto out = form (lfoOut), in = form (gainIn);
        // The identifiers are swapped throughout the saved text before loading.
        const auto blob = wrap (text.replace (lfoOut, out).replace (gainIn, in));
        BoardFixture board;
        ASSERT_TRUE (board.processor.loadState (blob.getData(), (int) blob.getSize())) << out;
        // The cable is plugged in after loading, by the identifiers as the board holds them.
        ASSERT_TRUE (board.processor.connectJacks (in, out)) << out;
        const auto saved = board.save();

        BoardFixture again;
        ASSERT_TRUE (again.processor.loadState (saved.getData(), (int) saved.getSize())) << out;
        const StateLock::ScopedLockType sl (again.processor.getStateLock());
        auto* input = again.processor.findJack (in);
        auto* output = again.processor.findJack (out);
        ASSERT_NE (input, nullptr) << out;
        EXPECT_EQ (input->connectedTo, output) << out;
        // After the next load, the gain's second input reads from the LFO's output.
        EXPECT_EQ (again.processor.getNodeAtSlot (9)->inputJacks[1].load(), output) << out;
    }
}
} // namespace StateBlobTests

#include <gtest/gtest.h>

#include "engine/BoardTextReader.h"
#include "modules/GainNode.h"
#include "support/BoardFixture.h"
#include "support/StateBlobText.h"
#include "support/RecordingListener.h"
#include "support/UTF8Forms.h"

namespace StateFuzzTests
{

// Feeds mutated state blobs to the loader: byte-level damage to valid blobs and text-level
// damage to their XML (odd numbers, odd slots, truncation, foreign elements). Whatever arrives,
// the processor must not crash, must keep a consistent board, keep producing finite output and
// keep saving blobs that load again. The run is deterministic and bounded; more rounds can be
// asked for with QUILLET_FUZZ_ROUNDS.

namespace
{
int fuzzRounds()
{
    if (const auto* env = std::getenv ("QUILLET_FUZZ_ROUNDS"))
        return juce::jmax (1, juce::String (env).getIntValue());
    return 1500;
}

const juce::StringArray seedTypes { "Gain", "LFO", "EnvFollower", "Adsr", "Regulator", "Dispatcher", "CVWriter" };

/** A board of random modules (of the given types), settings and cables. As the editor makes
    it: each module within its row and clear of the one before, and the master bypass set by the
    host too. */
juce::MemoryBlock seedBoard (juce::Random& rng, bool asTheEditorMakesIt = false, const juce::StringArray& types = seedTypes)
{
    // Gain modules and control modules with random settings, cabled at random: outputs of the
    // control modules into free inputs of any module.
    BoardFixture board (48000.0, 64);
    std::vector<NodeBase*> placed;
    int free = 0;
    for (int slot = rng.nextInt (3); slot < 42; slot += 2 + rng.nextInt (8))
    {
        const auto type = types[rng.nextInt (types.size())];
        const int width = Quillet::getUnitWidth (type);
        if (asTheEditorMakesIt && (slot < free || slot % Quillet::numColumns + width > Quillet::numColumns))
            continue;
        free = slot + width;
        auto* node = board.place (type, slot);
        for (int k = 0; k < node->getNumOfParamsNeeded(); ++k)
            if (auto* p = node->getParameter (k))
                p->setValueNotifyingHost (rng.nextFloat());
        placed.push_back (node);
    }
    for (auto* from : placed)
        for (const auto& out : from->state.getChildWithName (NodeBase::IO))
        {
            if ((bool) out.getProperty (NodeBase::IO_IS_INPUT) || rng.nextBool())
                continue;
            auto* to = placed[(size_t) rng.nextInt ((int) placed.size())];
            for (const auto& in : to->state.getChildWithName (NodeBase::IO))
                if ((bool) in.getProperty (NodeBase::IO_IS_INPUT) && in.getProperty (NodeBase::IO_CONNECTED_TO).toString() == "-1")
                {
                    board.processor.connectJacks (in.getProperty (NodeBase::IO_ID).toString(), out.getProperty (NodeBase::IO_ID).toString());
                    break;
                }
        }
    if (asTheEditorMakesIt)
        board.processor.masterBypass->setValueNotifyingHost (rng.nextFloat());
    return board.save();
}

const char* const oddValues[] = { "nan", "inf", "-inf", "1e308", "-1e308", "", "-1", "42", "2147483648", "0x10", "abc", "\xff\xfe", "-0" };

juce::MemoryBlock mutateText (const juce::MemoryBlock& blob, juce::Random& rng)
{
    auto text = juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    const int edits = 1 + rng.nextInt (4);
    for (int e = 0; e < edits; ++e)
    {
        switch (rng.nextInt (7))
        {
            case 6: // markup or a stray quote inside a start or end tag, where no board has any
            {
                const char* const hidden[] { " <!-- \" -->", "<!-- ' -->", " <? ' ?>", "<?x \"?>", " \"", "'", " <![CDATA[\"]]>", "<!>" };
                const int open = text.indexOf (rng.nextInt (juce::jmax (1, text.length())), "<");
                if (open < 0)
                    break;
                int at = open + 1;
                while (at < text.length() && (juce::CharacterFunctions::isLetterOrDigit (text[at]) || text[at] == '_' || text[at] == '/'))
                    ++at;
                text = text.substring (0, at) + hidden[rng.nextInt ((int) std::size (hidden))] + text.substring (at);
                break;
            }
            case 0: // replace one attribute value
            {
                const int quote = text.indexOf (rng.nextInt (juce::jmax (1, text.length())), "=\"");
                if (quote < 0)
                    break;
                const int end = text.indexOf (quote + 2, "\"");
                if (end < 0)
                    break;
                text = text.substring (0, quote + 2) + oddValues[rng.nextInt ((int) std::size (oddValues))] + text.substring (end);
                break;
            }
            case 1: // drop a span
            {
                const int start = rng.nextInt (juce::jmax (1, text.length()));
                text = text.substring (0, start) + text.substring (start + rng.nextInt (200));
                break;
            }
            case 2: // duplicate a span
            {
                const int start = rng.nextInt (juce::jmax (1, text.length()));
                text = text.substring (0, start) + text.substring (start, start + rng.nextInt (300)) + text.substring (start);
                break;
            }
            case 3: text = text.replace ("node_slot=\"", "node_slot=\"" + juce::String (rng.nextInt (100) - 50)); break;
            case 4: text = text.replace ("<io>", "<io><x i_id=\"" + juce::Uuid().toString() + "\" i_is_input=\"1\" i_connected_to=\"nan\"/>"); break;
            default: text = text.replace (rng.nextBool() ? "<Gain" : "<Regulator", rng.nextBool() ? "<Quillet" : (rng.nextBool() ? "<nodes" : "<Dispatcher")); break;
        }
    }
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + (rng.nextInt (10) == 0 ? rng.nextInt (1000) - 500 : 0));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock mutateBytes (const juce::MemoryBlock& blob, juce::Random& rng)
{
    juce::MemoryBlock m (blob);
    const int edits = 1 + rng.nextInt (8);
    for (int e = 0; e < edits && m.getSize() > 0; ++e)
    {
        const auto at = (size_t) rng.nextInt ((int) m.getSize());
        auto* bytes = static_cast<uint8_t*> (m.getData());
        switch (rng.nextInt (4))
        {
            case 0: bytes[at] ^= (uint8_t) (1u << rng.nextInt (8)); break;
            case 1: bytes[at] = (uint8_t) rng.nextInt (256); break;
            case 2: // an ASCII character, "<" and "/" among them, written in two bytes instead of one
                if (bytes[at] < 0x80)
                {
                    const uint8_t longer[] { (uint8_t) (0xc0 | (bytes[at] >> 6)), (uint8_t) (0x80 | (bytes[at] & 0x3f)) };
                    m.removeSection (at, 1);
                    m.insert (longer, 2, at);
                    if (at >= 8) // the text grew by a byte
                    {
                        auto* lengthField = static_cast<uint8_t*> (m.getData()) + 4;
                        const auto length = juce::ByteOrder::littleEndianInt (lengthField) + 1;
                        for (int k = 0; k < 4; ++k)
                            lengthField[k] = (uint8_t) (length >> (8 * k));
                    }
                }
                break;
            default: m.setSize (at); break;
        }
    }
    return m;
}

/** Whether a blob's text, up to its terminator, is UTF-8 in the strict form boards are written in. */
bool holdsUTF8Text (const juce::MemoryBlock& blob)
{
    if (blob.getSize() < 9)
        return true;
    const auto* text = static_cast<const char*> (blob.getData()) + 8;
    const auto declared = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4);
    const auto length = juce::jmin ((int) blob.getSize() - 8, declared);
    if (length <= 0)
        return true;
    return decodesAsStrictUTF8 (text, (size_t) (std::find (text, text + length, '\0') - text));
}

/** What a board saves loads into another processor (one that may hold an earlier board: a
    load replaces all of it) and saves again as the same bytes. */
void expectSavesWhatLoadsAgain (BoardFixture& board, BoardFixture& again)
{
    const auto saved = board.save();
    ASSERT_TRUE (again.processor.loadState (saved.getData(), (int) saved.getSize()));
    ASSERT_EQ (again.save(), saved) << whereTheyDiffer (saved, again.save());
}

void expectHealthy (BoardFixture& board)
{
    int occupied = 0;
    for (int i = 0; i < 42; ++i)
    {
        auto& node = board.processor.nodes[(size_t) i];
        if (node->isDummy.load())
            continue;
        ++occupied;
        ASSERT_EQ (node->slot.load(), i);
        const int width = Quillet::getUnitWidth (node->typeName);
        ASSERT_LE (i % Quillet::numColumns + width, Quillet::numColumns) << "slot " << i;
        for (int s = i + 1; s < i + width; ++s)
            ASSERT_TRUE (board.processor.nodes[(size_t) s]->isDummy.load()) << "slot " << s << " under the module at " << i;
        for (int k = 0; k < node->getNumOfParamsNeeded() && k < NodeBase::maxParams; ++k)
            ASSERT_TRUE (std::isfinite (node->getParamValue (k)));
    }

    juce::AudioBuffer<float> buffer (4, 64);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, std::sin (0.05f * (float) i) * 3.0f);
    board.process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

    // Whatever was accepted saves a blob that loads into a fresh processor unchanged and saves
    // again as it was.
    const auto saved = board.save();
    BoardFixture again (48000.0, 64);
    again.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    int occupiedAgain = 0;
    for (auto& node : again.processor.nodes)
        occupiedAgain += node->isDummy.load() ? 0 : 1;
    ASSERT_EQ (occupiedAgain, occupied);
    ASSERT_EQ (again.save(), saved);
}
} // namespace

TEST (StateFuzz, MutatedBlobsNeverBreakTheProcessor)
{
    juce::Random rng (0x5eed);
    std::vector<juce::MemoryBlock> seeds;
    for (int i = 0; i < 6; ++i)
        seeds.push_back (seedBoard (rng));

    BoardFixture board (48000.0, 64), again (48000.0, 64);
    RecordingListener panels (board.processor);
    const int rounds = fuzzRounds();
    int notUTF8 = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& seed = seeds[(size_t) rng.nextInt ((int) seeds.size())];
        const auto blob = rng.nextBool() ? mutateText (seed, rng) : mutateBytes (seed, rng);

        // Text that is not UTF-8 is refused before anything reads it, the board left as it was.
        if (! holdsUTF8Text (blob))
        {
            ++notUTF8;
            const auto before = board.save();
            ASSERT_FALSE (board.processor.loadState (blob.getData(), (int) blob.getSize())) << "round " << round;
            ASSERT_EQ (board.save(), before) << "round " << round;
            continue;
        }

        if (board.processor.loadState (blob.getData(), (int) blob.getSize()))
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            expectSavesWhatLoadsAgain (board, again);
            if (HasFatalFailure())
                return;
        }
        if (round % 25 == 0)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            expectHealthy (board);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT (notUTF8, 0); // the damage reached the text's encoding too
}

TEST (StateFuzz, BoardsAHostSetSaveAsTheyLoadFromTheFirstSave)
{
    // The checks above start from a loaded board. A board whose values a host set, saved for the
    // first time, must load and save as the same bytes too.
    juce::Random rng (0xf1257);
    const auto types = seedTypes;
    const int boards = juce::jmax (1, fuzzRounds() / 50);
    for (int round = 0; round < boards; ++round)
    {
        const auto first = seedBoard (rng, true, types);
        BoardFixture again (48000.0, 64);
        ASSERT_TRUE (again.processor.loadState (first.getData(), (int) first.getSize())) << "round " << round;
        const auto second = again.save();
        ASSERT_EQ (second, first) << "round " << round << "\n" << whereTheyDiffer (first, second);
    }
}

namespace
{
/** What a load of this board must leave in each slot: from the last record on, each record
    naming a module type whose slots lie within one row and meet none taken yet takes them. */
std::array<juce::String, Quillet::numSlots> expectedTypes (const juce::XmlElement& root)
{
    std::array<juce::String, Quillet::numSlots> types;
    std::array<bool, Quillet::numSlots> taken {};
    const auto nodes = juce::ValueTree::fromXml (root).getChildWithName ("nodes");
    for (int r = nodes.getNumChildren() - 1; r >= 0; --r)
    {
        const auto record = nodes.getChild (r);
        const int slot = (int) record.getProperty (NodeBase::NODE_SLOT, 0);
        const auto type = record.getType().toString();
        const int width = Quillet::getUnitWidth (type);
        if (width == 0 || slot < 0 || slot >= Quillet::numSlots || slot % Quillet::numColumns + width > Quillet::numColumns)
            continue;
        bool free = true;
        for (int s = slot; s < slot + width; ++s)
            free = free && ! taken[(size_t) s];
        if (! free)
            continue;
        types[(size_t) slot] = type;
        for (int s = slot; s < slot + width; ++s)
            taken[(size_t) s] = true;
    }
    return types;
}

std::vector<juce::XmlElement*> allElements (juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> found { &root };
    for (size_t i = 0; i < found.size(); ++i)
        for (auto* child : found[i]->getChildIterator())
            found.push_back (child);
    return found;
}

/** Up to 500 copies of a module record, for the same slot, other slots or none on the board. */
void multiplyRecords (juce::XmlElement& root, juce::Random& rng)
{
    auto* nodes = root.getChildByName ("nodes");
    if (nodes == nullptr || nodes->getNumChildElements() == 0)
        return;
    const int counts[] { 2, 10, 100, 500 };
    const int copies = counts[rng.nextInt ((int) std::size (counts))];
    const auto* original = nodes->getChildElement (rng.nextInt (nodes->getNumChildElements()));
    const juce::XmlElement record (*original);
    for (int i = 0; i < copies; ++i)
    {
        auto* copy = new juce::XmlElement (record);
        switch (rng.nextInt (3))
        {
            case 0: break; // the same slot
            case 1: copy->setAttribute ("node_slot", rng.nextInt (48) - 3); break;
            default: copy->setAttribute ("node_slot", juce::String (rng.nextInt (Quillet::numSlots)) + "x"); break;
        }
        if (rng.nextBool())
            nodes->addChildElement (copy);
        else
            nodes->prependChildElement (copy);
    }
}

/** An attribute, old or new, of any element made from nothing up to 100 KB long. */
void resizeAttribute (juce::XmlElement& root, juce::Random& rng)
{
    auto elements = allElements (root);
    auto* element = elements[(size_t) rng.nextInt ((int) elements.size())];
    const int lengths[] { 0, 1, 1000, 100000 };
    const char* const units[] { "7", "x", "-0.5e3", " ", "\xc3\xa9" };
    const juce::String unit = juce::String::fromUTF8 (units[rng.nextInt ((int) std::size (units))]);
    const int length = lengths[rng.nextInt ((int) std::size (lengths))];
    const auto value = juce::String::repeatedString (unit, juce::jmax (0, length / juce::jmax (1, unit.length())));
    if (element->getNumAttributes() > 0 && rng.nextBool())
        element->setAttribute (element->getAttributeName (rng.nextInt (element->getNumAttributes())), value);
    else
        element->setAttribute ("extra" + juce::String (rng.nextInt (1000)), value);
}

/** A document type, entity or other declaration, or an entity reference, at some place of the text. */
juce::String insertDeclaration (const juce::String& text, juce::Random& rng)
{
    const char* const fragments[] {
        "<!DOCTYPE Quillet>",
        "<!DOCTYPE Q [<!ENTITY a \"x&a;\">]>",
        "<!DOCTYPE Quillet [<!ENTITY e0 \"lol\"><!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">]>",
        "<!ENTITY b \"1\">",
        "<!doctype quillet>",
        "<!EnTiTy c SYSTEM \"file:///etc/passwd\">",
        "<!ELEMENT nodes ANY>",
        "&a;",
        "&amp;",
        "&#65;",
        "<!-- <!DOCTYPE in a comment -->",
        "<![CDATA[<!ENTITY d 'y'>]]>",
    };
    const juce::String fragment (fragments[rng.nextInt ((int) std::size (fragments))]);
    int at = 0;
    switch (rng.nextInt (5))
    {
        case 0: at = 0; break;
        case 1: at = text.indexOf ("?>") + 2; break;
        case 2: at = text.indexOf ("<nodes>") + 7; break;
        case 3: at = text.indexOf (rng.nextInt (juce::jmax (1, text.length())), "=\"") + 2; break;
        default: at = rng.nextInt (text.length() + 1); break;
    }
    at = juce::jlimit (0, text.length(), at);
    return text.substring (0, at) + fragment + text.substring (at);
}

} // namespace

TEST (StateFuzz, WellFormedBoardsOfHostileShape)
{
    // Well-formed boards grown in the ways a hostile file grows them: thousands of records,
    // document type and entity declarations, huge attributes. Text holding a declaration is
    // refused with the board unchanged; every other board loads with the modules of the last
    // records that fit their rows and meet no later one.
    juce::Random rng (0x21e7);
    std::vector<std::unique_ptr<juce::XmlElement>> seeds;
    for (int i = 0; i < 4; ++i)
    {
        const auto blob = seedBoard (rng);
        seeds.push_back (juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9)));
        ASSERT_NE (seeds.back(), nullptr);
    }

    BoardFixture board (48000.0, 64), again (48000.0, 64);
    RecordingListener panels (board.processor);
    const int rounds = juce::jmax (1, fuzzRounds() / 20);
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        juce::XmlElement xml (*seeds[(size_t) rng.nextInt ((int) seeds.size())]);
        const int shape = rng.nextInt (3);
        if (shape == 0)
            multiplyRecords (xml, rng);
        else if (shape == 1)
            resizeAttribute (xml, rng);
        auto text = xml.toString (juce::XmlElement::TextFormat().singleLine());
        if (shape == 2)
            text = insertDeclaration (text, rng);

        const auto before = board.save();
        const auto blob = stateBlobOfText (text);
        const bool loaded = board.processor.loadState (blob.getData(), (int) blob.getSize());
        if (loaded)
        {
            expectSavesWhatLoadsAgain (board, again);
            if (HasFatalFailure())
                return;
        }

        // Text holding a declaration, comment or section, or a reference to an entity nobody
        // declares, is refused whole; long values of escaped characters load.
        if (text.contains ("<!") || text.contains ("&a;"))
        {
            ASSERT_FALSE (loaded);
            ASSERT_EQ (board.save(), before);
        }
        else if (shape != 2)
        {
            ASSERT_TRUE (loaded);
            const auto types = expectedTypes (xml);
            for (int slot = 0; slot < Quillet::numSlots; ++slot)
            {
                const auto& node = board.processor.nodes[(size_t) slot];
                ASSERT_EQ (node->isDummy.load() ? juce::String() : node->typeName, types[(size_t) slot]) << "slot " << slot;
            }
        }

        if (round % 10 == 0)
        {
            expectHealthy (board);
            if (HasFatalFailure())
                return;
        }
    }
}
} // namespace StateFuzzTests

/*
 * Checks that saving, loading and applying boards and module presets turn bad input away without
 * changing anything. Scene builds a board with a Kelvo module and a panel, saves one preset and
 * one patch named "keep" into a temporary folder, and records the board's state blob, the folder
 * listing and both files' bytes. Each refused row then runs against that scene, and
 * expectNothingLost compares everything with the record. Helpers build damaged files: truncated
 * bytes, bad or lax UTF-8 written over found text, nested entities, and hand-made tree streams
 * claiming huge counts or depth. The other tests cover strict multibyte text that must load, the
 * kit's own checks, legal file names made from typed names, and clamping of preset records.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "editor/BoardMenu.h"
#include "editor/ModulePresetFiles.h"
#include "editor/PanelMenu.h"
#include "support/PatchBoard.h"
#include "support/StateBlobText.h"
#include "support/TempFolder.h"
#include "support/UTF8Forms.h"

namespace PresetBadInputTests
{

namespace
{
// The processor's whole saved state, compared byte for byte to show that the board did not change.
juce::MemoryBlock stateOf (QuilletAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// The tree in JUCE's binary stream layout, the same layout the hand-built streams below write
// field by field.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// keep cuts the file to its first bytes; the default writes all of them. The ASSERT can only
// return from this helper, so a failed write does not stop the calling test.
void writeBytes (const juce::File& f, const juce::MemoryBlock& bytes, size_t keep = std::numeric_limits<size_t>::max())
{
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), juce::jmin (keep, bytes.getSize())));
}

/** The bytes with the first match of a text overwritten by bytes of its length that are not
    UTF-8 (a lead byte, then a byte that cannot follow it). */
juce::MemoryBlock withInvalidUTF8 (juce::MemoryBlock bytes, const char* find)
{
    auto* begin = static_cast<char*> (bytes.getData());
    auto* end = begin + bytes.getSize();
    const auto length = std::strlen (find);
    // Two bytes are overwritten, so a shorter text could not hold the sequence.
    if (length < 2)
    {
        ADD_FAILURE() << "\"" << find << "\" is too short to hold an invalid sequence";
        return bytes;
    }
    auto* at = std::search (begin, end, find, find + length);
    // When the text is missing, this fails the test and the bytes come back unchanged.
    EXPECT_NE (at, end) << find;
    if (at != end)
    {
        at[0] = (char) 0xc3;
        at[1] = 'x';
    }
    return bytes;
}

/** A preset's bytes with a form written over as many bytes of a string value (a jack's
    identifier): at its start, or at its end for a form that ends text. A value that is empty,
    not found or shorter than the form fails the test and leaves the bytes as they were. */
juce::MemoryBlock presetWith (juce::MemoryBlock bytes, const juce::String& value, const UTF8Form& form)
{
    auto* begin = static_cast<char*> (bytes.getData());
    auto* end = begin + bytes.getSize();
    const auto text = value.toStdString();
    // Either case would make the copy below write outside the value, so the test fails instead and
    // the bytes are left alone.
    if (text.empty() || form.bytes.size() > text.size())
    {
        ADD_FAILURE() << form.name << " does not fit in \"" << text << "\"";
        return bytes;
    }
    auto* at = std::search (begin, end, text.begin(), text.end());
    if (at == end)
    {
        ADD_FAILURE() << "\"" << text << "\" is not in the preset";
        return bytes;
    }
    // For a form placed at the end, the copy starts at the value's length minus the form's length:
    // with the value "abcd" and a two-byte form, bytes 2 and 3 are replaced.
    std::copy (form.bytes.begin(), form.bytes.end(), form.place == UTF8Form::Place::end ? at + text.size() - form.bytes.size() : at);
    return bytes;
}

/** Text declaring five entities, each made of ten of the one before, used by the root. */
juce::String nestedEntitiesBoard()
{
    // e0 holds three characters and each level holds ten of the one below, so e5 expands to 10^5
    // copies of "lol", which is 300000 characters.
    juce::String text ("<!DOCTYPE Quillet [<!ENTITY e0 \"lol\">");
    for (int level = 1; level <= 5; ++level)
        text << "<!ENTITY e" << level << " \"" << juce::String::repeatedString ("&e" + juce::String (level - 1) + ";", 10) << "\">";
    // Only the root's property v refers to e5, so that text appears only if a reader expands the
    // entities.
    return text + "]><Quillet v=\"&e5;\"><nodes><Kelvo node_slot=\"9\"/></nodes></Quillet>";
}

/** A module panel of any type for a module placed on the board. */
struct BarePanel : QLPanel
{
    BarePanel (BoardView& owner, NodeBase& node) : QLPanel (&owner, 3, nullptr, 0)
    {
        setName (node.typeName);
        // Attaching the node ties the panel to the placed Kelvo, so the PanelMenu calls save and
        // apply presets for that module.
        setAttachedNode (&node);
    }
};

/** A board with a Kelvo module and a panel for it, a user folder holding one preset and one
    patch, and a record of everything that must survive a refused operation. */
struct Scene
{
    Scene()
    {
        kelvo = pb.fixture.place ("Kelvo", 4);
        pb.open();
        panel = std::make_unique<BarePanel> (*pb.board, *kelvo);
        // Both files are saved before remember runs, so the record holds their bytes and they show
        // up in the folder listing.
        EXPECT_TRUE (PanelMenu::saveUnderName (*panel, folder.folder, "keep").ok);
        EXPECT_TRUE (BoardMenu::saveUnderName (pb.processor(), folder.folder, "keep").ok);
        remember();
    }

    // Takes a new record of board, listing and file bytes; every later expectNothingLost compares
    // against the latest call.
    void remember()
    {
        board = stateOf (pb.processor());
        files = folder.fileNames();
        preset.reset();
        patch.reset();
        (folder / "keep.qlp").loadFileAsData (preset);
        (folder / "keep.qlpat").loadFileAsData (patch);
    }

    /** Nothing on the board or in the folder changed. */
    void expectNothingLost (const juce::String& row)
    {
        // The row name is streamed into each expectation so a failure names the input that caused
        // it.
        EXPECT_EQ (stateOf (pb.processor()), board) << row;
        EXPECT_EQ (folder.fileNames(), files) << row;
        juce::MemoryBlock presetNow, patchNow;
        (folder / "keep.qlp").loadFileAsData (presetNow);
        (folder / "keep.qlpat").loadFileAsData (patchNow);
        EXPECT_EQ (presetNow, preset) << row;
        EXPECT_EQ (patchNow, patch) << row;
    }

    PatchBoard pb;
    NodeBase* kelvo = nullptr;
    std::unique_ptr<BarePanel> panel;
    // Damaged files go into elsewhere, so writing them never changes the listing of folder that is
    // being checked.
    TempFolder folder, elsewhere;
    juce::MemoryBlock board, preset, patch;
    juce::StringArray files;
};
} // namespace

TEST (PresetBadInput, RefusedInputLosesNothing)
{
    Scene s;
    ASSERT_NE (s.kelvo, nullptr);
    struct Row
    {
        juce::String name;
        // run returns the operation's result, and the loop at the end checks that it reports a
        // refusal together with a message.
        std::function<SafeFileIO::Result (Scene&)> run;
    };

    std::vector<Row> rows;
    // Each typed name is tried both as a board name and as a preset name, so these 11 names make
    // 22 rows.
    for (juce::String typed : { "", "   ", ".", "..", "...", ".hidden", "../escape", "a/b", "a\\b", "/tmp/abs", "\"*?<>|" })
    {
        rows.push_back ({ "board name [" + typed + "]", [typed] (Scene& sc)
                          { return BoardMenu::saveUnderName (sc.pb.processor(), sc.folder.folder, typed); } });
        rows.push_back ({ "preset name [" + typed + "]", [typed] (Scene& sc)
                          { return PanelMenu::saveUnderName (*sc.panel, sc.folder.folder, typed); } });
    }

    rows.push_back ({ "truncated patch", [] (Scene& sc)
                      {
                          // Half of the saved patch's bytes, so the patch file ends partway
                          // through.
                          writeBytes (sc.elsewhere.folder.getChildFile ("cut.qlpat"), sc.patch, sc.patch.getSize() / 2);
                          return BoardMenu::load (sc.pb.processor(), sc.elsewhere.folder.getChildFile ("cut.qlpat"));
                      } });
    const std::pair<const char*, juce::String> hostilePatches[] {
        { "self-referencing entity", "<!DOCTYPE Q [<!ENTITY a \"x&a;\">]><Quillet v=\"&a;\"><nodes><Kelvo node_slot=\"9\"/></nodes></Quillet>" },
        { "nested entities", nestedEntitiesBoard() },
    };
    for (const auto& [name, text] : hostilePatches)
        rows.push_back ({ juce::String ("patch with ") + name, [text = text] (Scene& sc)
                          {
                              // stateBlobOfText wraps the text the same way a saved patch holds
                              // it, so the loader reaches the entity declarations.
                              writeBytes (sc.elsewhere / "hostile.qlpat", stateBlobOfText (text));
                              return BoardMenu::load (sc.pb.processor(), sc.elsewhere / "hostile.qlpat");
                          } });
    rows.push_back ({ "patch whose text is not UTF-8", [] (Scene& sc)
                      {
                          // Only the first "node_slot" is overwritten, which leaves the rest of
                          // the patch intact.
                          writeBytes (sc.elsewhere / "bytes.qlpat", withInvalidUTF8 (sc.patch, "node_slot"));
                          return BoardMenu::load (sc.pb.processor(), sc.elsewhere / "bytes.qlpat");
                      } });
    // One row breaks a record's name and the other breaks a property's name, so both kinds of
    // identifier in the stream are covered.
    for (const auto* text : { "cutoff", "i_id" }) // a record's name, a property's name
        rows.push_back ({ juce::String ("preset whose text is not UTF-8 in ") + text, [text] (Scene& sc)
                          {
                              writeBytes (sc.elsewhere / "bytes.qlp", withInvalidUTF8 (sc.preset, text));
                              return PanelMenu::applyPreset (*sc.panel, sc.elsewhere / "bytes.qlp");
                          } });
    rows.push_back ({ "preset whose string value is not UTF-8", [] (Scene& sc)
                      {
                          // A jack identifier's 32 digits, stored as a string value.
                          const auto id = sc.kelvo->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID).toString();
                          // The jack identifier is searched for in the preset's bytes, so the bad
                          // sequence lands inside a string value and not a name.
                          writeBytes (sc.elsewhere / "value.qlp", withInvalidUTF8 (sc.preset, id.toRawUTF8()));
                          return PanelMenu::applyPreset (*sc.panel, sc.elsewhere / "value.qlp");
                      } });
    // Bytes that only a lax reader takes for UTF-8, and text inside an element.
    const auto patchText = bytesOfBlobText (s.patch);
    const std::string overlongLess ("\xc0\xbc");
    std::vector<std::pair<juce::String, std::string>> patchTexts {
        { "a document type and entity opened by overlong '<'",
          replacedOnce (replacedOnce (patchText, "?> <", "?> " + overlongLess + "!DOCTYPE Quillet [" + overlongLess + "!ENTITY four \"4\">]> <"),
                        "node_slot=\"4\"", "node_slot=\"&four;\"") },
        { "text between elements", replacedOnce (patchText, "<nodes>", "<nodes>x") },
        { "a CDATA section", replacedOnce (patchText, "<nodes>", "<nodes><![CDATA[x]]>") },
    };
    // Each lax form becomes a patch row, written into the board text by boardTextWith.
    for (const auto& form : nonStrictUTF8Forms())
        patchTexts.push_back ({ form.name, boardTextWith (patchText, form) });
    for (const auto& [name, text] : patchTexts)
        rows.push_back ({ "patch with " + name, [text = text] (Scene& sc)
                          {
                              writeBytes (sc.elsewhere / "form.qlpat", stateBlobOfBytes (text));
                              return BoardMenu::load (sc.pb.processor(), sc.elsewhere / "form.qlpat");
                          } });
    for (const auto& form : nonStrictUTF8Forms())
        rows.push_back ({ juce::String ("preset with ") + form.name, [form] (Scene& sc)
                          {
                              const auto id = sc.kelvo->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID).toString();
                              // The same lax forms are written into the preset's first jack
                              // identifier.
                              writeBytes (sc.elsewhere / "form.qlp", presetWith (sc.preset, id, form));
                              return PanelMenu::applyPreset (*sc.panel, sc.elsewhere / "form.qlp");
                          } });
    // The preset and patch kinds are swapped in these rows, and each file must be refused by the
    // reader of the other kind.
    rows.push_back ({ "module preset loaded as a board", [] (Scene& sc)
                      { return BoardMenu::load (sc.pb.processor(), sc.folder / "keep.qlp"); } });
    rows.push_back ({ "missing patch file", [] (Scene& sc)
                      { return BoardMenu::load (sc.pb.processor(), sc.folder / "nothing.qlpat"); } });
    rows.push_back ({ "truncated preset", [] (Scene& sc)
                      {
                          // Dropping the last three bytes leaves the tree stream unfinished.
                          writeBytes (sc.elsewhere.folder.getChildFile ("cut.qlp"), sc.preset, sc.preset.getSize() - 3);
                          return PanelMenu::applyPreset (*sc.panel, sc.elsewhere.folder.getChildFile ("cut.qlp"));
                      } });
    rows.push_back ({ "preset with bytes after the tree", [] (Scene& sc)
                      {
                          auto padded = sc.preset;
                          // The tree stays whole, but three bytes follow it.
                          padded.append ("xyz", 3);
                          writeBytes (sc.elsewhere.folder.getChildFile ("padded.qlp"), padded);
                          return PanelMenu::applyPreset (*sc.panel, sc.elsewhere.folder.getChildFile ("padded.qlp"));
                      } });
    rows.push_back ({ "board patch loaded as a preset", [] (Scene& sc)
                      { return PanelMenu::applyPreset (*sc.panel, sc.folder / "keep.qlpat"); } });
    rows.push_back ({ "preset claiming a billion children", [] (Scene& sc)
                      {
                          juce::MemoryOutputStream out;
                          // A root named Kelvo with no properties that claims 10^9 children, after
                          // which the stream ends.
                          out.writeString ("Kelvo");
                          out.writeCompressedInt (0);
                          out.writeCompressedInt (1000000000);
                          writeBytes (sc.elsewhere.folder.getChildFile ("huge.qlp"), out.getMemoryBlock());
                          return PanelMenu::applyPreset (*sc.panel, sc.elsewhere.folder.getChildFile ("huge.qlp"));
                      } });
    for (const bool properties : { false, true })
        rows.push_back ({ properties ? "preset of more properties than the limit" : "preset of more trees than the limit", [properties] (Scene& sc)
                          {
                              // A well-formed tree of a root and flat children, each as small as the format allows.
                              const int children = properties ? ModulePresetFiles::maxProperties / 8 : ModulePresetFiles::maxTrees;
                              juce::MemoryOutputStream out;
                              out.writeString ("Kelvo");
                              out.writeCompressedInt (0);
                              out.writeCompressedInt (children);
                              for (int i = 0; i < children; ++i)
                              {
                                  out.writeString ("x");
                                  out.writeCompressedInt (properties ? 9 : 0);
                                  for (int k = 0; properties && k < 9; ++k)
                                  {
                                      out.writeString (juce::String::charToString ((juce::juce_wchar) ('a' + k)));
                                      // Each property gets a name of one letter and a zero for its
                                      // value.
                                      out.writeCompressedInt (0);
                                  }
                                  // Each child ends with a child count of zero.
                                  out.writeCompressedInt (0);
                              }
                              writeBytes (sc.elsewhere.folder.getChildFile ("many.qlp"), out.getMemoryBlock());
                              return PanelMenu::applyPreset (*sc.panel, sc.elsewhere.folder.getChildFile ("many.qlp"));
                          } });
    rows.push_back ({ "preset nested deeper than any module", [] (Scene& sc)
                      {
                          juce::MemoryOutputStream out;
                          // Each level declares a single child that is the next level, so the tree
                          // claims 100000 levels under the root.
                          for (int i = 0; i < 100000; ++i)
                          {
                              out.writeString ("Kelvo");
                              out.writeCompressedInt (0);
                              out.writeCompressedInt (1);
                          }
                          writeBytes (sc.elsewhere.folder.getChildFile ("deep.qlp"), out.getMemoryBlock());
                          return PanelMenu::applyPreset (*sc.panel, sc.elsewhere.folder.getChildFile ("deep.qlp"));
                      } });
    rows.push_back ({ "write that fails half-way", [] (Scene& sc)
                      {
                          // The writer puts some text out and then reports failure; the saved
                          // "keep" patch must keep its old bytes.
                          return SafeFileIO::replaceSafely (sc.folder / "keep.qlpat", [] (juce::OutputStream& out)
                                                            {
                                                                out.writeText ("partial", false, false, nullptr);
                                                                return false;
                                                            });
                      } });
    rows.push_back ({ "target is a folder", [] (Scene& sc)
                      { return BoardMenu::exportTo (sc.pb.processor(), sc.folder.folder); } });
    rows.push_back ({ "folder that does not exist", [] (Scene& sc)
                      { return BoardMenu::saveUnderName (sc.pb.processor(), sc.folder / "missing", "x"); } });

    // All rows run in order on one scene; each must refuse with a message and leave the record
    // intact. None may create the sibling files that the typed name "../escape" would point at.
    for (auto& row : rows)
    {
        const auto result = row.run (s);
        EXPECT_FALSE (result.ok) << row.name;
        EXPECT_TRUE (result.message.isNotEmpty()) << row.name;
        s.expectNothingLost (row.name);
        EXPECT_FALSE (s.folder.folder.getSiblingFile ("escape.qlpat").exists()) << row.name;
        EXPECT_FALSE (s.folder.folder.getSiblingFile ("escape.qlp").exists()) << row.name;
    }
}

TEST (PresetBadInput, MultibyteTextInPatchesAndPresetsLoads)
{
    Scene s;
    ASSERT_NE (s.kelvo, nullptr);
    // The module's first jack identifier, which the forms are written over.
    const auto id = s.kelvo->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_ID).toString();
    // Strict forms are valid UTF-8, so each preset that holds one must apply.
    for (const auto& form : strictUTF8Forms())
    {
        writeBytes (s.elsewhere / "form.qlp", presetWith (s.preset, id, form));
        const auto applied = PanelMenu::applyPreset (*s.panel, s.elsewhere / "form.qlp");
        EXPECT_TRUE (applied.ok) << form.name << ": " << applied.message;
    }

    // Each patch replaces the module the panel shows: presets first.
    s.panel.reset();
    for (const auto& form : strictUTF8Forms())
    {
        writeBytes (s.elsewhere / "form.qlpat", stateBlobOfBytes (boardTextWith (bytesOfBlobText (s.patch), form)));
        const auto loaded = BoardMenu::load (s.pb.processor(), s.elsewhere / "form.qlpat");
        EXPECT_TRUE (loaded.ok) << form.name << ": " << loaded.message;
        // After loading, the board's first jack identifier must read as the form's text decoded as
        // UTF-8 followed by the saved identifier.
        EXPECT_EQ (firstJackIdOf (stateOf (s.pb.processor())), juce::String::fromUTF8 (form.bytes.data(), (int) form.bytes.size()) + firstJackIdOf (s.patch))
            << form.name;
    }
}

// The kit writes a form only over a value that holds it: any other value fails the test and
// leaves the bytes as they were (an empty one once put a form that ends text before them).
TEST (PresetBadInput, FormOverAValueThatCannotHoldItFailsTheTest)
{
    // The value "ab" sits inside i_id, so "a" is found in the text. "a" fails only because it is
    // shorter than each form tried, "" fails because it is empty, and "xyz" fails because it is
    // absent.
    const std::string text ("<Kelvo i_id=\"ab\"/>");
    const juce::MemoryBlock preset (text.data(), text.size());
    const auto forms = nonStrictUTF8Forms();
    // Only the first and last lax forms are tried.
    for (const auto& form : { forms.front(), forms.back() })
    {
        SCOPED_TRACE (form.name);
        for (const juce::String value : { "", "a", "xyz" })
        {
            SCOPED_TRACE (value);
            juce::MemoryBlock written;
            // EXPECT_NONFATAL_FAILURE passes only if exactly one non-fatal failure is raised, and
            // the empty substring matches any message.
            EXPECT_NONFATAL_FAILURE (written = presetWith (preset, value, form), "");
            EXPECT_EQ (written, preset);
        }
    }
}

TEST (PresetBadInput, PatchOfTwentyThousandRecordsForOneSlotLoadsOneModule)
{
    TempFolder folder;
    // 20000 records that all name slot 0.
    const auto records = juce::String::repeatedString ("<Lumaro node_slot=\"0\"/>", 20000);
    writeBytes (folder / "many.qlpat", stateBlobOfText ("<?xml version=\"1.0\"?> <Quillet><nodes>" + records + "</nodes></Quillet>"));

    BoardFixture board;
    board.place ("Kelvo", 4);
    // The patch replaces the board, so the Kelvo in slot 4 must be gone afterwards.
    const auto result = BoardMenu::load (board.processor, folder / "many.qlpat");
    ASSERT_TRUE (result.ok) << result.message;
    int modules = 0;
    // Dummy nodes fill empty slots and are not counted as modules.
    for (auto& node : board.processor.nodes)
        modules += node->isDummy.load() ? 0 : 1;
    EXPECT_EQ (modules, 1);
    ASSERT_NE (board.processor.getNodeAtSlot (0), nullptr);
    EXPECT_EQ (board.processor.getNodeAtSlot (0)->typeName, "Lumaro");
}

TEST (PresetBadInput, ReadOnlyFolderKeepsTheOldFiles)
{
    Scene s;
    ReadOnlyFolder readOnly (s.folder.folder);
    // isEnforced reports whether writes into the folder are actually refused, and the test is
    // skipped when they are not.
    if (! readOnly.isEnforced())
        GTEST_SKIP() << "this user writes into read-only folders";

    // Both saves and the screenshot write into the read-only folder, and each must fail with a
    // message.
    for (const auto& result : { BoardMenu::saveUnderName (s.pb.processor(), s.folder.folder, "keep"),
                                PanelMenu::saveUnderName (*s.panel, s.folder.folder, "keep"),
                                BoardMenu::saveScreenshot (*s.panel, s.folder.folder) })
    {
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.message.isNotEmpty());
    }
    s.expectNothingLost ("read-only folder");
}

TEST (PresetBadInput, TypedNamesBecomeLegalFileNamesInTheFolder)
{
    Scene s;
    // ':' and '?' are dropped, surrounding spaces are trimmed and inner dots stay, and each result
    // gets the patch extension.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "untitled", "untitled.qlpat" },
        { "my:preset?", "mypreset.qlpat" },
        { "  spaced  ", "spaced.qlpat" },
        { "two.dots.inside", "two.dots.inside.qlpat" },
    };
    for (const auto& [typed, expected] : cases)
    {
        const auto result = BoardMenu::saveUnderName (s.pb.processor(), s.folder.folder, typed);
        ASSERT_TRUE (result.ok) << typed << ": " << result.message;
        EXPECT_EQ (result.file, s.folder / expected) << typed;
        EXPECT_TRUE (result.file.existsAsFile()) << typed;
    }
}

TEST (PresetBadInput, PresetRecordsAreMatchedByIdentifierAndClamped)
{
    Scene s;
    auto* kelvo = s.kelvo;
    // The jack records are recorded before the apply, since the preset below has none and they
    // must remain untouched.
    const auto ioBefore = kelvo->state.getChildWithName (NodeBase::IO).toXmlString();
    const float qBefore = kelvo->getParamValue (1);

    // cutoff 60..20000, q 0..0.999999, drive 1..4, gain 0.2..1.8, type 0..2, slope 0..1, bypass 0..1
    auto preset = kelvo->state.createCopy();
    auto params = preset.getChildWithName (NodeBase::PARAMS);
    // Each following line puts one kind of odd record into the preset: a missing record, a value
    // above or below its range, a value that is not a number, a valid one, a record without a
    // value and an unknown record.
    params.removeChild (params.getChildWithName ("q"), nullptr);                                     // missing
    params.getChildWithName ("cutoff").setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0e9, nullptr);  // above the range
    params.getChildWithName ("drive").setProperty (NodeBase::PARAM_CURRENT_VALUE, -5.0, nullptr);    // below the range
    params.getChildWithName ("gain").setProperty (NodeBase::PARAM_CURRENT_VALUE, "loud", nullptr);   // not a number
    params.getChildWithName ("type").setProperty (NodeBase::PARAM_CURRENT_VALUE, 2.0, nullptr);      // in range
    params.getChildWithName ("slope").removeProperty (NodeBase::PARAM_CURRENT_VALUE, nullptr);       // no value
    params.appendChild (juce::ValueTree ("bogus").setProperty (NodeBase::PARAM_CURRENT_VALUE, 3.0, nullptr), nullptr); // extra
    // The preset asks for slot 30, but applying it must not move the module.
    preset.setProperty (NodeBase::NODE_SLOT, 30, nullptr);
    preset.getChildWithName (NodeBase::IO).removeAllChildren (nullptr);
    writeBytes (s.folder / "odd.qlp", bytesOf (preset));

    const float gainBefore = kelvo->getParamValue (3);
    const float slopeBefore = kelvo->getParamValue (5);
    const auto result = PanelMenu::applyPreset (*s.panel, s.folder / "odd.qlp");
    ASSERT_TRUE (result.ok) << result.message;

    // The cutoff of 1e9 clamps to 20000 and the drive of -5 clamps to 1. Gain, whose value is
    // "loud", and slope, which has no value, keep what they had, and so does the missing q.
    EXPECT_FLOAT_EQ (kelvo->getParamValue (0), 20000.0f);
    EXPECT_FLOAT_EQ (kelvo->getParamValue (1), qBefore);
    EXPECT_FLOAT_EQ (kelvo->getParamValue (2), 1.0f);
    EXPECT_FLOAT_EQ (kelvo->getParamValue (3), gainBefore);
    EXPECT_FLOAT_EQ (kelvo->getParamValue (4), 2.0f);
    EXPECT_FLOAT_EQ (kelvo->getParamValue (5), slopeBefore);
    // On the parameter's own scale the clamped cutoff sits at the top of its range (1.0) and the
    // clamped drive at the bottom (0.0).
    EXPECT_FLOAT_EQ (kelvo->getParameter (0)->get(), 1.0f);
    EXPECT_FLOAT_EQ (kelvo->getParameter (2)->get(), 0.0f);

    const StateLock::ScopedLockType sl (s.pb.processor().getStateLock());
    EXPECT_EQ ((int) kelvo->state.getProperty (NodeBase::NODE_SLOT), 4);
    EXPECT_EQ (kelvo->state.getChildWithName (NodeBase::IO).toXmlString(), ioBefore);
    EXPECT_FALSE (kelvo->state.getChildWithName (NodeBase::PARAMS).getChildWithName ("bogus").isValid());
    // The seven known records remain, and the unknown one was not added.
    EXPECT_EQ (kelvo->state.getChildWithName (NodeBase::PARAMS).getNumChildren(), 7);
}
} // namespace PresetBadInputTests

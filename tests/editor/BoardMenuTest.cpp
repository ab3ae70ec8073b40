/*
 * Checks the board's program menu and its patch file operations against plain processors. The menu
 * is rendered to text with menuText and compared whole. Factory programs are numbered from 0 and
 * user programs from 1000, and only the item whose number equals the processor's current program
 * is ticked. Saving, loading and exporting are compared byte for byte with getStateInformation, so
 * a patch file holds exactly one state blob. Screenshots are checked as PNG files named by the
 * millisecond in which they were taken.
 */
#include <gtest/gtest.h>

#include "editor/BoardMenu.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"
#include "support/MenuText.h"
#include "support/PresetFolders.h"
#include "support/TempFolder.h"

namespace BoardMenuTests
{

namespace
{
// The fixed action items that follow the two program submenus, appended to every expected menu
// text below.
const juce::String actions = "|-|save as preset#12|load preset#11|export as preset#13|screenshot#14";

juce::MemoryBlock stateOf (QuilletAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

juce::MemoryBlock contentOf (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST (BoardMenu, ListsProgramsAndTicksTheCurrentOne)
{
    using Info = QuilletAudioProcessor::PresetInfo;
    struct Case
    {
        std::vector<juce::String> factory, user;
        int current;
        juce::String expected;
    };
    const std::vector<Case> cases {
        { { "init", "b" }, { "mine", "other" }, 0, "user presets{mine|other}|factory_presets{init*|-|b}" },
        // A user patch is current: only its item is ticked, even where a factory patch shares the name.
        { { "init", "mine" }, { "mine", "other" }, 1000, "user presets{mine*|other}|factory_presets{init|-|mine}" },
        { { "init", "b" }, { "b" }, 1, "user presets{b}|factory_presets{init|-|b*}" },
        // No user patches: the submenu is disabled. Only the built-in init: it is followed by the separator.
        { { "init" }, {}, 0, "user presets (off){}|factory_presets{init*|-}" },
        // A current program with no entry ticks nothing.
        { { "init" }, { "mine" }, 1003, "user presets{mine}|factory_presets{init|-}" },
    };

    for (const auto& c : cases)
    {
        QuilletAudioProcessor p;
        QuilletAudioProcessor::ProgramList programs;
        for (const auto& name : c.factory)
            programs.factory.push_back (Info { name, {}, false, (int) programs.factory.size() });
        for (const auto& name : c.user)
            programs.user.push_back (Info { name, {}, true, 1000 + (int) programs.user.size() });
        p.currentProgram = c.current;

        // The current program is streamed on failure, so the failing case can be told apart.
        EXPECT_EQ (menuText (BoardMenu::buildFromPrograms (p, programs)), c.expected + actions) << c.current;
    }
}

TEST (BoardMenu, PatchFilesRoundTripTheWholeBoard)
{
    TempFolder folder;
    BoardFixture original;
    auto* lfo = original.place ("LFO", 0);
    auto* tarrow = original.place ("Tarrow", 3);
    ASSERT_NE (lfo, nullptr);
    ASSERT_NE (tarrow, nullptr);
    ASSERT_TRUE (Cables::connect (original.processor, lfo, "normalRate", tarrow, "delay"));
    const auto inputId = Cables::jackId (tarrow, "delay");
    const auto outputId = Cables::jackId (lfo, "normalRate");

    // Saving under a name puts the file in the given folder with .qlpat appended.
    const auto saved = BoardMenu::saveUnderName (original.processor, folder.folder, "untitled");
    ASSERT_TRUE (saved.ok) << saved.message;
    EXPECT_EQ (saved.file, folder / "untitled.qlpat");
    EXPECT_EQ (contentOf (saved.file), stateOf (original.processor)); // the file is the state blob, nothing more

    // Loading replaces the whole board: the module in slot 3 comes back with its cable.
    BoardFixture other;
    // The patch has no Gain at slot 7, so finding slot 7 empty after the load shows that loading
    // clears the board rather than merging into it.
    other.place ("Gain", 7);
    const auto loaded = BoardMenu::load (other.processor, saved.file);
    ASSERT_TRUE (loaded.ok) << loaded.message;
    ASSERT_NE (other.processor.getNodeAtSlot (3), nullptr);
    EXPECT_EQ (other.processor.getNodeAtSlot (3)->typeName, "Tarrow");
    EXPECT_EQ (other.processor.getNodeAtSlot (7), nullptr);
    {
        // The jack lookups and the connectedTo link are read under the processor's state lock.
        const StateLock::ScopedLockType sl (other.processor.getStateLock());
        auto* input = other.processor.findJack (inputId);
        ASSERT_NE (input, nullptr);
        EXPECT_EQ (input->connectedTo, other.processor.findJack (outputId));
    }
    // After the load the whole state equals the saved board's, so nothing of the replaced board
    // survives.
    EXPECT_EQ (stateOf (other.processor), stateOf (original.processor));

    // Saving under the same name again leaves one file holding the second board.
    original.processor.removeNode (0, 0);
    const auto again = BoardMenu::saveUnderName (original.processor, folder.folder, "untitled");
    ASSERT_TRUE (again.ok) << again.message;
    EXPECT_EQ (folder.fileNames(), juce::StringArray ("untitled.qlpat"));
    EXPECT_EQ (contentOf (again.file), stateOf (original.processor));

    // Exporting over another file leaves a file that loads back as the new board only.
    const auto target = folder / "exported.qlpat";
    // The target starts as 30,000 characters of text, so any bytes of it left behind by the export
    // would make the comparison below fail.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old", 10000)));
    ASSERT_TRUE (BoardMenu::exportTo (other.processor, target).ok);
    EXPECT_EQ (contentOf (target), stateOf (other.processor));
}

TEST (BoardMenu, ChoosingAUserPatchLoadsItAndTicksIt)
{
    PresetFolders folders;
    BoardFixture source;
    source.place ("Tarrow", 3);
    ASSERT_TRUE (BoardMenu::saveUnderName (source.processor, BoardMenu::userFolder(), "mine").ok);

    BoardFixture board;
    auto& p = board.processor;
    const auto menu = BoardMenu::build (p);
    // menuItem finds the "mine" entry inside the "user presets" submenu; its action is what
    // choosing that entry runs.
    const auto* item = menuItem (menu, "user presets", "mine");
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (item->action != nullptr);
    item->action();

    // The first user patch is numbered 1000, as in the listing test above.
    EXPECT_EQ (p.getCurrentProgram(), 1000);
    ASSERT_NE (p.getNodeAtSlot (3), nullptr);
    EXPECT_EQ (menuText (BoardMenu::buildFromPrograms (p)), "user presets{mine*}|factory_presets{init|-}" + actions);
}

TEST (BoardMenu, ScreenshotIsAPngOfTheBoardNamedByTheTime)
{
    TempFolder folder;
    juce::Component board;
    board.setSize (1219, 768);
    juce::Component child;
    child.setBounds (1000, 700, 400, 400); // reaches past the board's edge: clipped
    board.addAndMakeVisible (child);

    // The two timestamps bracket the save, so the number in the file name must fall between them.
    const auto before = juce::Time::currentTimeMillis();
    const auto result = BoardMenu::saveScreenshot (board, folder.folder);
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (result.ok) << result.message;

    const auto stamp = result.file.getFileNameWithoutExtension();
    EXPECT_EQ (result.file.getFileExtension(), ".png");
    // The file name is the bare millisecond count, with no other characters.
    EXPECT_TRUE (stamp.containsOnly ("0123456789"));
    EXPECT_GE (stamp.getLargeIntValue(), before);
    EXPECT_LE (stamp.getLargeIntValue(), after);

    juce::FileInputStream in (result.file);
    const auto image = juce::PNGImageFormat().decodeImage (in);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1219);
    EXPECT_EQ (image.getHeight(), 768);

    // A second screenshot within the same millisecond never replaces the first.
    const auto second = BoardMenu::saveScreenshot (board, folder.folder);
    ASSERT_TRUE (second.ok);
    // The second name must differ and the first file must still exist, so the second save never
    // overwrote it.
    EXPECT_NE (second.file, result.file);
    EXPECT_TRUE (result.file.existsAsFile());
}
} // namespace BoardMenuTests

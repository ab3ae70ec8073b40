/*
 * Tests the panel's context menu and the preset files behind it. They cover how the menu lists
 * user and factory presets, and what applying a preset does to a module, its cables, its host
 * parameters and its saved state. They also cover refusing a preset made for another module type,
 * saving and exporting under a name, and screenshots. PresetBoard gives most tests two TestPatch
 * modules joined by one cable, with the board already built. writeTree and presetWithLevel put
 * preset trees on disk. waitFor pumps the message loop so timer-driven updates can land.
 */
#include <gtest/gtest.h>

#include "editor/ModulePresetFiles.h"
#include "editor/PanelMenu.h"
#include "support/MenuText.h"
#include "support/PatchBoard.h"
#include "support/ProbeNode.h"
#include "support/TempFolder.h"
#include "widgets/KTArt.h"

namespace PanelMenuTests
{

namespace
{
/** A board with a TestPatch module in slot 3 whose input is cabled to the output of another in
    slot 0, and their panels. */
struct PresetBoard
{
    // The modules are placed before pb.open() so their panels exist. The board is rebuilt after
    // the cable is made, because it was opened before the connection existed.
    PresetBoard()
    {
        source = pb.place (0);
        module = pb.place (3);
        pb.open();
        EXPECT_TRUE (pb.processor().connectJacks (module->jackId ("level"), source->jackId ("out")));
        pb.board->rebuild();
    }

    TestPanel& panel() { return pb.panel (3); }

    juce::String stateXml()
    {
        // The module's state tree is read only while holding the processor's state lock. Tests
        // compare this XML before and after a refused preset to prove nothing changed.
        const StateLock::ScopedLockType sl (pb.processor().getStateLock());
        return module->state.toXmlString();
    }

    PatchBoard pb;
    TestPatchNode* source = nullptr;
    TestPatchNode* module = nullptr;
};

// The parent directory is created so nested names such as "sub/A.qlp" work. The old file is
// deleted first because juce::FileOutputStream appends to an existing file rather than replacing
// it.
void writeTree (const juce::ValueTree& tree, const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    juce::FileOutputStream out (f);
    tree.writeToStream (out);
}

/** A preset of the TestPatch type from another board: other slot, other jack identifiers. */
juce::ValueTree presetWithLevel (TestPatchNode& like, double level)
{
    // The copy leaves the module's own state untouched. Slot 17 and fresh Uuids on every jack
    // mimic a preset saved on another board, so a test can check that applying it keeps the
    // module's own slot and jack identifiers.
    auto tree = like.state.createCopy();
    tree.setProperty (NodeBase::NODE_SLOT, 17, nullptr);
    for (auto io : tree.getChildWithName (NodeBase::IO))
    {
        io.setProperty (NodeBase::IO_ID, juce::Uuid().toString(), nullptr);
        io.setProperty (NodeBase::IO_CONNECTED_TO, juce::Uuid().toString(), nullptr);
    }
    // Only the first parameter's current value is set, which is the value the tests read back as
    // "level".
    tree.getChildWithName (NodeBase::PARAMS).getChild (0).setProperty (NodeBase::PARAM_CURRENT_VALUE, level, nullptr);
    return tree;
}

bool waitFor (const std::function<bool()>& condition)
{
    // The loop runs up to 500 rounds of 10 ms, about five seconds. The condition is checked once
    // more after the loop, so a change that lands during the last round still counts.
    for (int i = 0; i < 500 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}
} // namespace

TEST (PanelMenu, ItemsAndPresetListings)
{
    PresetBoard b;
    auto& panel = b.panel();

    struct Case
    {
        juce::StringArray factoryFiles;
        juce::String expectedFactory;
    };
    // The listing puts "init" first with a separator after it. In the second case, "notes.txt" is
    // not listed and "sub/A.qlp" is found in a subfolder. An empty factory folder gives a submenu
    // marked off.
    const std::vector<Case> cases {
        { { "b.qlp", "A.qlp", "init.qlp" }, "factory_presets{init|-|A|b}" },
        { { "b.qlp", "sub/A.qlp", "notes.txt" }, "factory_presets{b|-|A}" }, // path order; subfolders searched
        { {}, "factory_presets (off){}" },
    };

    for (const auto& c : cases)
    {
        // Fresh temporary folders for each case keep files from one case out of the next. The user
        // folder stays empty, so its submenu is always off.
        TempFolder user, factory;
        for (const auto& name : c.factoryFiles)
            writeTree (b.module->state, factory / name);

        EXPECT_EQ (menuText (PanelMenu::build (panel, user.folder, factory.folder)),
                   "remove#1|-|user presets (off){}|" + c.expectedFactory
                       + "|-|save as preset#12|load preset#11|export as preset#13|-|screenshot#2")
            << c.factoryFiles.joinIntoString (",");
    }
}

TEST (PanelMenu, PresetOfTheRightTypeSetsTheModuleAndKeepsItsCables)
{
    PresetBoard b;
    auto& panel = b.panel();
    TempFolder user, factory;
    writeTree (presetWithLevel (*b.module, 0.7), factory / "init.qlp");

    // The slot and both jack identifiers are recorded before applying, so the checks below can
    // show that the preset's slot 17 and random identifiers were ignored.
    const auto slotBefore = b.module->state.getProperty (NodeBase::NODE_SLOT);
    const auto levelJack = b.module->jackId ("level");
    const auto outJack = b.module->jackId ("out");

    // Chosen from the factory submenu: applied at once, then ticked.
    const auto menu = PanelMenu::build (panel, user.folder, factory.folder);
    const auto* item = menuItem (menu, "factory_presets", "init");
    ASSERT_NE (item, nullptr);
    item->action();

    // Both the host parameter and the value the module runs must carry the preset's 0.7.
    EXPECT_FLOAT_EQ (b.module->getParameter (0)->get(), 0.7f);
    EXPECT_FLOAT_EQ (b.module->getParamValue (0), 0.7f);
    EXPECT_EQ (b.module->state.getProperty (NodeBase::NODE_SLOT), slotBefore);
    EXPECT_EQ (b.module->jackId ("level"), levelJack);
    EXPECT_EQ (b.module->jackId ("out"), outJack);
    EXPECT_TRUE (b.pb.cabled (levelJack, b.source->jackId ("out")));
    // presetSource is 0 after a factory preset. The tests below expect 1 after a user preset or a
    // save.
    EXPECT_EQ (panel.presetSource, 0);
    EXPECT_EQ (panel.presetName, "init");
    EXPECT_TRUE (menuText (PanelMenu::build (panel, user.folder, factory.folder)).contains ("factory_presets{init*|-}"));

    // The knob shows the new value from its next timer tick.
    EXPECT_TRUE (waitFor ([&] { return std::abs (panel.knob.value - 0.7f) < 1.0e-6f; })) << panel.knob.value;

    // The module's state, which a saved board holds, has the new value.
    const StateLock::ScopedLockType sl (b.pb.processor().getStateLock());
    EXPECT_FLOAT_EQ ((float) b.module->state.getChildWithName (NodeBase::PARAMS).getChild (0).getProperty (NodeBase::PARAM_CURRENT_VALUE), 0.7f);
}

TEST (PanelMenu, PresetReachesParametersPastTheHostBank)
{
    BoardFixture board;
    auto place = [&board] (int slot, int numParams)
    {
        auto node = std::make_unique<ProbeNode> (&board.processor, numParams);
        node->setSlot (slot);
        auto* raw = node.get();
        board.processor.placeNode (std::move (node));
        return raw;
    };
    for (int slot = 0; slot < 9; ++slot)
        place (slot, 30);
    // Nine modules of 30 parameters plus one of 28 use 270 + 28 = 298 host parameters. Slot 10
    // gets host indices 298 and 299, which are the last ones available, and slot 11 gets none.
    place (9, 28);                     // 298 host parameters taken
    auto* straddling = place (10, 4);  // 298, 299, then none
    auto* beyond = place (11, 2);      // none at all
    ASSERT_NE (straddling->getParameter (1), nullptr);
    ASSERT_EQ (straddling->getParameter (2), nullptr);
    ASSERT_EQ (beyond->getParameter (0), nullptr);

    for (auto* module : { straddling, beyond })
    {
        auto preset = module->state.createCopy();
        auto params = preset.getChildWithName (NodeBase::PARAMS);
        for (int k = 0; k < params.getNumChildren(); ++k)
            params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, 0.25 + 0.125 * k, nullptr);

        // The change count must rise once per preset parameter, including parameters with no host
        // parameter behind them.
        const int changesBefore = module->changes;
        ModulePresetFiles::apply (*module, preset);

        // What the module plays, what it was told and what a saved board holds all follow.
        EXPECT_EQ (module->changes - changesBefore, params.getNumChildren());
        const StateLock::ScopedLockType sl (board.processor.getStateLock());
        // Parameter values are copied into the state tree under the lock before the saved form is
        // compared.
        module->syncParamValuesToState();
        for (int k = 0; k < params.getNumChildren(); ++k)
        {
            SCOPED_TRACE (k);
            EXPECT_FLOAT_EQ (module->getParamValue (k), 0.25f + 0.125f * (float) k);
            EXPECT_FLOAT_EQ ((float) module->state.getChildWithName (NodeBase::PARAMS).getChild (k)
                                 .getProperty (NodeBase::PARAM_CURRENT_VALUE),
                             0.25f + 0.125f * (float) k);
        }
    }
}

TEST (PanelMenu, PresetSwitchValuesAreStoredAsTheModuleRunsThem)
{
    // A preset's value between two steps of a switch-like parameter: the module runs the nearest
    // step (halves away from zero), and its host parameter and saved state hold that step, so a
    // save, a load and another save give the same bytes.
    struct Row
    {
        const char* type;
        const char* param;
        double given;
        float runs;
    };
    // The nearest step is taken with halves away from zero. So 2.18 runs as 2 and 2.5 as 3, 1.5
    // becomes 2, 0.4 becomes 0, and 0.5 becomes 1.
    const Row rows[] {
        { "LFO", "waveform", 2.18, 2.0f },
        { "LFO", "waveform", 2.5, 3.0f },
        { "Regulator", "remap", 1.5, 2.0f },
        { "Regulator", "invert", 0.4, 0.0f },
        { "EnvFollower", "use_sc", 0.5, 1.0f },
    };

    for (const auto& row : rows)
    {
        const auto what = juce::String (row.type) + " " + row.param + " " + juce::String (row.given);
        BoardFixture board;
        auto* module = board.place (row.type, 0);
        board.place ("Gain", 21);
        auto preset = module->state.createCopy();
        const auto params = preset.getChildWithName (NodeBase::PARAMS);
        // indexOf returns -1 when the type has no parameter of that name, which the next assertion
        // catches.
        const int k = params.indexOf (params.getChildWithName (row.param));
        ASSERT_GE (k, 0) << what;
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, row.given, nullptr);

        ModulePresetFiles::apply (*module, preset);

        auto* host = module->getParameter (k);
        EXPECT_EQ (module->getParamValue (k), row.runs) << what;
        // The host's normalised value, mapped back through its min and max, must land exactly on
        // the step the module runs, not on the preset's in-between value.
        EXPECT_FLOAT_EQ (host->min.load() + (host->max.load() - host->min.load()) * static_cast<juce::AudioProcessorParameter*> (host)->getValue(), row.runs) << what;

        // The saved bytes are loaded into a fresh board and saved again. Both saves must be
        // identical, which only holds if the rounded step was stored.
        const auto first = board.save();
        BoardFixture again;
        again.processor.setStateInformation (first.getData(), (int) first.getSize());
        EXPECT_EQ (again.save(), first) << what;
    }
}

TEST (PanelMenu, PresetOfAnotherTypeChangesNothing)
{
    PresetBoard b;
    auto& panel = b.panel();
    TempFolder user;
    auto foreign = presetWithLevel (*b.module, 0.9);
    foreign = foreign.createCopy();
    // Every property and child is copied into a tree named "Tarrow", so the type is the only thing
    // wrong with this preset.
    juce::ValueTree tarrow ("Tarrow");
    tarrow.copyPropertiesAndChildrenFrom (foreign, nullptr);
    writeTree (tarrow, user / "other.qlp");
    // Source and name are set beforehand so a refused load can be seen to leave them alone.
    panel.presetSource = 1;
    panel.presetName = "kept";

    const auto before = b.stateXml();
    const auto value = b.module->getParameter (0)->get();
    const auto result = PanelMenu::applyPreset (panel, user / "other.qlp");
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, "This is a preset for Tarrow module, not for this one.");
    EXPECT_EQ (b.stateXml(), before);
    EXPECT_EQ (b.module->getParameter (0)->get(), value);

    // Through the user submenu: no tick moves either.
    const auto menu = PanelMenu::build (panel, user.folder, user.folder);
    menuItem (menu, "user presets", "other")->action();
    EXPECT_EQ (b.stateXml(), before);
    EXPECT_EQ (panel.presetSource, 1);
    EXPECT_EQ (panel.presetName, "kept");
}

TEST (PanelMenu, SavingUnderOneNameTwiceKeepsTheSecondState)
{
    PresetBoard b;
    auto& panel = b.panel();
    TempFolder user;

    // The parameter is changed between the two saves to the same name. Only one file may remain,
    // and it must hold 0.5.
    b.pb.fixture.setParam (b.module, 0, 0.25f);
    ASSERT_TRUE (PanelMenu::saveUnderName (panel, user.folder, "untitled").ok);
    b.pb.fixture.setParam (b.module, 0, 0.5f);
    const auto second = PanelMenu::saveUnderName (panel, user.folder, "untitled");
    ASSERT_TRUE (second.ok) << second.message;

    EXPECT_EQ (user.fileNames(), juce::StringArray ("untitled.qlp"));
    juce::ValueTree read;
    // read checks that the file holds a TestPatch preset before filling in the tree.
    ASSERT_TRUE (ModulePresetFiles::read (second.file, "TestPatch", read).ok);
    EXPECT_TRUE (read.isEquivalentTo (b.module->state));
    EXPECT_DOUBLE_EQ ((double) read.getChildWithName (NodeBase::PARAMS).getChild (0).getProperty (NodeBase::PARAM_CURRENT_VALUE), 0.5);

    EXPECT_EQ (panel.presetSource, 1);
    EXPECT_EQ (panel.presetName, "untitled");
    EXPECT_TRUE (menuText (PanelMenu::build (panel, user.folder, {})).contains ("user presets{untitled*}"));

    // An export writes the same state into any file.
    const auto exported = user.folder.getChildFile ("elsewhere.qlp");
    // The file is first filled with text longer than the export. A successful read afterwards
    // shows the export replaced the whole file rather than leaving an old tail.
    ASSERT_TRUE (exported.replaceWithText ("older content, longer than the new one will be ......................."));
    ASSERT_TRUE (PanelMenu::exportTo (panel, exported).ok);
    ASSERT_TRUE (ModulePresetFiles::read (exported, "TestPatch", read).ok);
    EXPECT_TRUE (read.isEquivalentTo (b.module->state));
}

TEST (PanelMenu, ScreenshotKeepsTheDesignSizeAtAnyScale)
{
    PatchBoard pb;
    auto& board = pb.open();
    QLPanel panel (&board, 3, KTArt::named ("face_gain_png").data, KTArt::named ("face_gain_png").size);
    board.addAndMakeVisible (panel);

    for (float scale : { 0.5f, 0.75f, 1.5f })
    {
        TempFolder folder;
        // Whatever transform scales the panel, the saved PNG must be 208 by 371 pixels. The file
        // goes into the given folder under a name made only of digits.
        panel.setTransform (juce::AffineTransform::scale (scale));
        const auto result = PanelMenu::saveScreenshot (panel, folder / "Kelvo");
        ASSERT_TRUE (result.ok) << result.message;
        EXPECT_EQ (result.file.getParentDirectory(), folder / "Kelvo");
        EXPECT_TRUE (result.file.getFileNameWithoutExtension().containsOnly ("0123456789"));

        juce::FileInputStream in (result.file);
        const auto image = juce::PNGImageFormat().decodeImage (in);
        EXPECT_EQ (image.getWidth(), 208) << scale;
        EXPECT_EQ (image.getHeight(), 371) << scale;
    }
}
} // namespace PanelMenuTests

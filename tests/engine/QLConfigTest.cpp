/*
 * Pins the module registry, the preset and screenshot folder paths, and the waveform lookup tables
 * with their icon shapes. The registry is checked through orderedUnitNames, getUnitWidth,
 * getUnitIndex and the type rows' make functions. Names must match exactly, case included.
 */
#include <gtest/gtest.h>

#include "engine/LookupTables.h"
#include "engine/ModuleFactory.h"
#include "engine/NodeBase.h"
#include "engine/QLConfig.h"

namespace QLConfigTests
{

TEST (Registry, TypesInOrderWithTheirWidths)
{
    // Type names with their widths in slots, in registry order.
    const std::vector<std::pair<const char*, int>> expected {
        { "Tarrow", 3 }, { "Kelvo", 3 }, { "Morvex", 6 }, { "Lumaro", 5 }, { "Fendra", 3 },
        { "Vantor", 3 }, { "Quindle", 5 }, { "Gain", 2 }, { "LFO", 2 }, { "EnvFollower", 2 },
        { "Adsr", 2 }, { "Regulator", 2 }, { "Dispatcher", 1 }, { "CVWriter", 1 },
    };
    ASSERT_EQ (Quillet::orderedUnitNames.size(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (Quillet::orderedUnitNames[(int) i], expected[i].first);
        EXPECT_EQ (Quillet::getUnitWidth (expected[i].first), expected[i].second) << expected[i].first;
        EXPECT_EQ (Quillet::getUnitIndex (expected[i].first), (int) i);
    }
    // getModuleTypes has one row per registered name.
    EXPECT_EQ (Quillet::getModuleTypes().size(), expected.size());
}

TEST (Registry, EveryRowMakesAModuleOfItsOwnType)
{
    for (const auto& type : Quillet::getModuleTypes())
    {
        // Creating with a null processor and no arguments must still give a module.
        auto module = type.make (nullptr, {});
        ASSERT_NE (module, nullptr) << type.name;
        EXPECT_EQ (module->typeName, type.name);
        EXPECT_EQ (Quillet::createModule (type.name, nullptr, {})->typeName, type.name);
    }
    // Lookup is case-sensitive: "gain" makes nothing.
    EXPECT_EQ (Quillet::createModule ("gain", nullptr, {}), nullptr);
}

TEST (Registry, UnknownAndWrongCaseTypes)
{
    // Unknown names give width 0 and index -1. These include the placeholder's name "dummy", the
    // empty name and one with a trailing space.
    for (auto* name : { "gain", "GAIN", "", "dummy", "Gain " })
    {
        EXPECT_EQ (Quillet::getUnitWidth (name), 0) << name;
        EXPECT_EQ (Quillet::getUnitIndex (name), -1) << name;
    }
}

TEST (FolderPaths, LiveUnderTheUsersDocumentsFolder)
{
    // ctest hands the tests a temporary home: the constants must follow it, never a real user's folder.
    const auto* home = std::getenv ("HOME");
    ASSERT_NE (home, nullptr);
    // The paths are built from the HOME variable, which must be set.
    const auto docs = juce::String (home) + "/Documents";

    EXPECT_EQ (Quillet::TOLVANE_DIR, docs + "/Tolvane");
    EXPECT_EQ (Quillet::BASE_DIR_PATH, docs + "/Tolvane/Quillet");
    EXPECT_EQ (Quillet::PRESET_DIR_PATH, docs + "/Tolvane/Quillet/Presets");
    EXPECT_EQ (Quillet::SCREENSHOT_DIR_PATH, docs + "/Tolvane/Quillet/Screenshots");
}

TEST (LookupTables, PinnedEntries)
{
    // Reads a table at a whole index, where interpolation adds nothing.
    auto entry = [] (const juce::dsp::LookupTable<float>& t, int i) { return t.getUnchecked ((float) i); };

    EXPECT_EQ (entry (LookupTables::sin_lut, 0), 0.0f);
    EXPECT_NEAR (entry (LookupTables::sin_lut, 1023), 1.7e-7f, 1.0e-7f);
    EXPECT_GT (entry (LookupTables::sin_lut, 1023), 0.0f); // a period of 1023, not 1024
    EXPECT_NEAR (entry (LookupTables::sin_lut, 256), 1.0f, 1.0e-4f);
    EXPECT_NEAR (entry (LookupTables::sin_lut, 767), -1.0f, 1.0e-4f);

    EXPECT_EQ (entry (LookupTables::tri_lut, 256), 1.0f);
    EXPECT_EQ (entry (LookupTables::tri_lut, 768), -1.0f);
    EXPECT_EQ (entry (LookupTables::tri_lut, 1023), -1.0f / 256.0f);

    EXPECT_EQ (entry (LookupTables::sqr_lut, 511), 1.0f);
    EXPECT_EQ (entry (LookupTables::sqr_lut, 512), -1.0f);

    EXPECT_EQ (entry (LookupTables::saw_lut, 512), 1.0f);
    EXPECT_EQ (entry (LookupTables::saw_lut, 513), 1.0f + 1.0f / 512.0f);
    EXPECT_EQ (entry (LookupTables::saw_lut, 514), -1.0f);
    EXPECT_EQ (entry (LookupTables::saw_lut, 1023), -3.0f / 512.0f);
}

TEST (LookupTables, InterpolatedReadsAndTheGuardEntry)
{
    // Half way between entries 255 and 256, the triangle reads the mean of its neighbours, 1 -
    // 1/512.
    EXPECT_FLOAT_EQ (LookupTables::tri_lut.getUnchecked (255.5f), 1.0f - 1.0f / 512.0f);
    // The square's step from 1 to -1 averages to 0 half way.
    EXPECT_FLOAT_EQ (LookupTables::sqr_lut.getUnchecked (511.5f), 0.0f);

    // Past the last entry, each table reads a guard entry equal to the last one, so 1023.5 reads
    // the same as 1023.
    for (auto* table : { &LookupTables::sin_lut, &LookupTables::tri_lut, &LookupTables::sqr_lut, &LookupTables::saw_lut })
        EXPECT_EQ (table->getUnchecked (1023.5f), table->getUnchecked (1023.0f));
}

TEST (LookupTables, IconShapes)
{
    // The 32-entry icon shapes: the sine spans 31 steps, so entries 0 and 31 are both 0.
    EXPECT_EQ (LookupTables::sin[0], 0.0f);
    EXPECT_EQ (LookupTables::sin[31], 0.0f);
    EXPECT_NEAR (LookupTables::sin[8], std::sin (2.0 * juce::MathConstants<double>::pi * 8 / 31), 1.0e-6);
    EXPECT_EQ (LookupTables::tri[16], 1.0f);
    EXPECT_EQ (LookupTables::tri[30], -0.75f);
    EXPECT_EQ (LookupTables::tri[31], -1.0f);
    EXPECT_EQ (LookupTables::sqr[0], -1.0f);
    EXPECT_EQ (LookupTables::sqr[15], 1.0f);
    EXPECT_NEAR (LookupTables::saw[1], 0.935484f, 1.0e-6f);
    EXPECT_NEAR (LookupTables::saw[30], -0.935484f, 1.0e-6f);
    EXPECT_EQ (LookupTables::rnd[31], 0.0f);

    // Pins which icon two of the indices pick.
    EXPECT_EQ (&LookupTables::iconFor (3), &LookupTables::saw);
    EXPECT_EQ (&LookupTables::iconFor (7), &LookupTables::sin);
}
} // namespace QLConfigTests

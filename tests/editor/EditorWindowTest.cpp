#include <gtest/gtest.h>

#include "support/EditorFixture.h"

#include <sys/stat.h>

namespace EditorWindowTests
{

TEST (EditorWindow, ScaleRuleFollowsTheMonitorWidth)
{
    struct Case
    {
        std::optional<int> monitorWidth;
        float uiScale;
        int browserWidth, width, height;
    };
    const Case cases[] = {
        { std::nullopt, 0.75f, 135, 1354, 768 }, // no display: a headless host
        { 0, 0.75f, 135, 1354, 768 },            // a display that reports no area
        { 1920, 0.75f, 135, 1354, 768 },
        { 1540, 0.75f, 135, 1354, 768 },
        { 1539, 0.88f * 1539 / 1806, 134, 1353, 767 },
        { 1440, 0.88f * 1440 / 1806, 126, 1266, 718 },
        { 1280, 0.88f * 1280 / 1806, 112, 1126, 638 },
        { 1024, 0.88f * 1024 / 1806, 89, 900, 510 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.monitorWidth.value_or (-1));
        const auto layout = QuilletEditor::layoutFor (c.monitorWidth);
        EXPECT_FLOAT_EQ (layout.uiScale, c.uiScale);
        EXPECT_EQ (layout.browserWidth, c.browserWidth);
        EXPECT_EQ (layout.width, c.width);
        EXPECT_EQ (layout.height, c.height);
    }
}

TEST (EditorWindow, ChildrenAtTheDefaultScale)
{
    EditorFixture ef;
    auto& editor = *ef.editor;
    ASSERT_EQ (editor.uiScale, 0.75f); // headless, or a display at least 1540 wide
    EXPECT_EQ (editor.getBounds().getWidth(), 1354);
    EXPECT_EQ (editor.getBounds().getHeight(), 768);
    EXPECT_EQ (editor.unitListWrapper.getBounds(), juce::Rectangle<int> (0, 0, 135, 768));
    EXPECT_EQ (editor.board.getBounds(), juce::Rectangle<int> (135, 0, 1219, 768));
    EXPECT_EQ (editor.shadowLayer.getBounds(), editor.board.getBounds());
    EXPECT_EQ (editor.aboutComponent.getBounds(), juce::Rectangle<int> (0, 0, 1354, 768));

    // The shadow lies over the board and the browser and lets every click through.
    ASSERT_EQ (editor.getNumChildComponents(), 3);
    EXPECT_EQ (editor.getChildComponent (0), &editor.board);
    EXPECT_EQ (editor.getChildComponent (1), &editor.unitListWrapper);
    EXPECT_EQ (editor.getChildComponent (2), &editor.shadowLayer);
    bool self = true, children = true;
    editor.shadowLayer.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    EXPECT_EQ (editor.aboutComponent.getParentComponent(), nullptr);
}

namespace
{
mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    ::stat (f.getFullPathName().toRawUTF8(), &st);
    return st.st_mode & 07777;
}

juce::StringArray foldersBelow (const juce::File& root)
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        found.add (entry.getFile().getRelativePathFrom (root));
    found.sort (false);
    return found;
}
} // namespace

TEST (EditorWindow, ModuleFoldersAreMadeOnceWithTheUsersOwnPermissions)
{
    const juce::TemporaryFile home;
    const auto root = home.getFile();
    ASSERT_TRUE (root.createDirectory());
    const auto presets = root.getChildFile ("Presets");
    const auto screenshots = root.getChildFile ("Screenshots");
    const auto plain = root.getChildFile ("plain");
    ASSERT_TRUE (plain.createDirectory());

    QuilletEditor::createModuleFolders (presets, screenshots);

    int count = 0;
    for (const auto& type : Quillet::orderedUnitNames)
        for (const auto& folder : { presets.getChildFile (type + "/User"), presets.getChildFile (type + "/Factory"),
                                    screenshots.getChildFile (type) })
        {
            EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
            // Nothing is made writable for other users: a folder gets what any new folder gets.
            EXPECT_EQ (modeOf (folder), modeOf (plain)) << folder.getFullPathName();
            ++count;
        }
    EXPECT_EQ (count, 42);

    // A second window changes nothing: not the folders, nor what the user made of them.
    const auto before = foldersBelow (root);
    const auto tarrowUser = presets.getChildFile ("Tarrow/User");
    ASSERT_EQ (::chmod (tarrowUser.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_TRUE (tarrowUser.getChildFile ("mine.qlp").replaceWithText ("x"));
    QuilletEditor::createModuleFolders (presets, screenshots);
    EXPECT_EQ (foldersBelow (root), before);
    EXPECT_EQ (modeOf (tarrowUser), (mode_t) 0700);
    EXPECT_TRUE (tarrowUser.getChildFile ("mine.qlp").existsAsFile());
    root.deleteRecursively();
}

TEST (EditorWindow, OpeningTheWindowMakesTheModuleFolders)
{
    // The test's home is a temporary folder of its own (see tests/CMakeLists.txt).
    EditorFixture ef;
    for (const auto& type : Quillet::orderedUnitNames)
    {
        EXPECT_TRUE (juce::File (Quillet::PRESET_DIR_PATH).getChildFile (type + "/User").isDirectory());
        EXPECT_TRUE (juce::File (Quillet::PRESET_DIR_PATH).getChildFile (type + "/Factory").isDirectory());
        EXPECT_TRUE (juce::File (Quillet::SCREENSHOT_DIR_PATH).getChildFile (type).isDirectory());
    }
}
} // namespace EditorWindowTests

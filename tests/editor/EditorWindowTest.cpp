#include <gtest/gtest.h>

#include "support/EditorFixture.h"

#include <sys/stat.h>

namespace EditorWindowTests
{

TEST (EditorWindow, ScaleRuleFitsTheUsableAreaOfTheDisplay)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        float uiScale;
        int browserWidth, width, height;
    };
    const auto area = [] (int w, int h) { return std::optional<juce::Rectangle<int>> ({ 0, 0, w, h }); };
    const int frame = QuilletEditor::hostFrameHeight;
    const float floor = QuilletEditor::minimumScale;
    const Case cases[] = {
        { std::nullopt, 0.75f, 135, 1354, 768 }, // no display: a headless host
        { area (0, 0), 0.75f, 135, 1354, 768 },  // a display that reports no area
        { area (1920, 1080), 0.75f, 135, 1354, 768 },
        { area (1920, 1040), 0.75f, 135, 1354, 768 }, // a desktop panel takes 40 pixels
        { area (1540, 1200), 0.75f, 135, 1354, 768 },
        { area (1539, 1200), 0.88f * 1539 / 1806, 134, 1353, 767 }, // the width decides
        { area (1440, 900), 0.88f * 1440 / 1806, 126, 1266, 718 },
        { area (1024, 768), 0.88f * 1024 / 1806, 89, 900, 510 },
        { area (1920, 868), 0.75f, 135, 1354, 768 }, // just room for the host's frame
        { area (1920, 867), (float) (867 - frame) / 1024, 134, 1351, 767 }, // the height decides
        { area (1366, 768), (float) (768 - frame) / 1024, 117, 1177, 668 },
        { area (1280, 720), (float) (720 - frame) / 1024, 108, 1092, 620 },
        { area (2560, 740), (float) (740 - frame) / 1024, 112, 1128, 640 }, // a wide, low area
        { area (1920, frame), 0.75f, 135, 1354, 768 }, // no room left at all: the width alone
        { area (1024, 600), (float) (600 - frame) / 1024, 87, 880, 500 },
        { area (1920, 521), (float) (521 - frame) / 1024, 74, 742, 421 }, // just above the floor
        { area (842, 1080), 0.88f * 842 / 1806, 73, 740, 420 },
        // Screens too small for the window at its smallest scale get it at that scale.
        { area (1920, 519), floor, 73, 739, 419 },
        { area (1920, 509), floor, 73, 739, 419 },
        { area (1920, 300), floor, 73, 739, 419 },
        { area (1920, 150), floor, 73, 739, 419 },
        { area (1920, frame + 1), floor, 73, 739, 419 },
        { area (841, 1080), floor, 73, 739, 419 },
        { area (640, 480), floor, 73, 739, 419 },
        { area (1, 1), floor, 73, 739, 419 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.has_value() ? c.area->toString() : juce::String ("none"));
        const auto layout = QuilletEditor::layoutFor (c.area);
        EXPECT_FLOAT_EQ (layout.uiScale, c.uiScale);
        EXPECT_EQ (layout.browserWidth, c.browserWidth);
        EXPECT_EQ (layout.width, c.width);
        EXPECT_EQ (layout.height, c.height);
        if (c.area.has_value() && c.area->getHeight() > frame && layout.uiScale > floor)
        {
            EXPECT_LE (layout.width, 0.88 * c.area->getWidth());
            EXPECT_LE (layout.height + frame, c.area->getHeight());
        }
    }
}

// The board draws its panels at the window's own scale down to the smallest scale the window
// takes, so a small screen shrinks the panels with the board under them.
TEST (EditorWindow, PanelsFollowTheSmallestWindowScale)
{
    EditorFixture ef;
    ef.fixture.place ("Quindle", 21 + 3);
    ef.board().refresh();
    ASSERT_EQ (ef.board().panels.size(), 1u);

    const float smallest = QuilletEditor::layoutFor (juce::Rectangle<int> (0, 0, 640, 480)).uiScale;
    ef.editor->uiScale = smallest;
    ef.board().resized();
    EXPECT_EQ (ef.board().panels.front()->getTransform(), juce::AffineTransform::scale (smallest));
    EXPECT_EQ (ef.board().patchSurface.getTransform(), juce::AffineTransform::scale (smallest));
}

TEST (EditorWindow, ChildrenAtTheDefaultScale)
{
    EditorFixture ef;
    auto& editor = *ef.editor;
    ASSERT_EQ (editor.uiScale, 0.75f); // headless, or a display at least 1540 by 868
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

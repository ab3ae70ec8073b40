#include <gtest/gtest.h>

#include "support/EditorFixture.h"
#include "support/TestPanel.h"
#include "support/TestPatchNode.h"

/* Draws the whole window, with a board holding modules and cables, into a PNG in the build
   folder (editor-render.png), so that anyone can look at it. The test panel stands in for the
   module panels. */
TEST (EditorRender, WholeWindowWithModulesAndCables)
{
    PanelFactory::setMaker ("TestPatch", [] (BoardView& b) { return std::make_unique<TestPanel> (&b); });
    {
        EditorFixture ef;
        std::vector<TestPatchNode*> modules;
        for (int slot : { 1, 5, 9, 24, 30 })
        {
            auto node = std::make_unique<TestPatchNode> (&ef.processor());
            node->setSlot (slot);
            modules.push_back (node.get());
            ef.processor().placeNode (std::move (node));
        }
        ef.processor().connectJacks (modules[1]->jackId ("level"), modules[0]->jackId ("out"));
        ef.processor().connectJacks (modules[3]->jackId ("level"), modules[2]->jackId ("out"));
        ef.processor().connectJacks (modules[4]->jackId ("level"), modules[1]->jackId ("out"));
        ef.fixture.place ("Lumaro", 12); // a module without a panel of its own yet
        ef.board().refresh();
        ASSERT_EQ (ef.board().panels.size(), 5u);
        ASSERT_EQ (ef.board().patchSurface.connections.size(), 3u);

        // The ghost of a module being dragged shows too.
        ef.dragOver ("Morvex", ef.cellPixel (13, 1));

        auto& editor = *ef.editor;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }

        const auto file = juce::File (QUILLET_RENDER_DIR).getChildFile ("editor-render.png");
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        const auto back = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (back.isValid());
        EXPECT_EQ (back.getWidth(), 1354);
        EXPECT_EQ (back.getHeight(), 768);

        // The browser's frame, and a board that is more than its background colour.
        EXPECT_EQ (image.getPixelAt (5, 300), juce::Colour (0xff505050));
        EXPECT_NE (image.getPixelAt (135 + 500, 300), juce::Colour (0xff1e1e1e));
    }
    PanelFactory::setMaker ("TestPatch", {});
}

#include <gtest/gtest.h>

#include "support/EditorFixture.h"
#include "support/TestPanel.h"
#include "support/TestPatchNode.h"

namespace EditorRenderTests
{

/* Draws the whole window, with a board holding modules and cables, into a PNG in the build
   folder (editor-render.png), so that anyone can look at it: the module panels built so far
   (saturator, gain, compressor, equaliser) with cables, and the test panel standing in as the
   CV source. */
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
        auto* fendra = ef.fixture.place ("Fendra", 12);
        auto* gain = ef.fixture.place ("Gain", 15);
        ef.fixture.place ("Vantor", 17);
        ef.fixture.place ("Quindle", 31);
        ef.fixture.place ("Lumaro", 36); // a module without a panel of its own yet
        const auto io = [] (NodeBase* node, int k) { return node->state.getChildWithName (NodeBase::IO).getChild (k)[NodeBase::IO_ID].toString(); };
        ef.processor().connectJacks (io (fendra, 0), modules[3]->jackId ("out"));
        ef.processor().connectJacks (io (gain, 1), modules[4]->jackId ("out"));
        ef.board().refresh();
        ASSERT_EQ (ef.board().panels.size(), 9u);
        ASSERT_EQ (ef.board().patchSurface.connections.size(), 5u);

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

        // Every module panel drew its face where the board put it.
        for (auto& panel : ef.board().panels)
        {
            const auto centre = ef.board().getLocalPoint (panel.get(), juce::Point<int> (panel->getWidth() / 2, 190));
            const auto at = editor.getLocalPoint (&ef.board(), centre);
            EXPECT_NE (image.getPixelAt (at.x, at.y), juce::Colour (0xff1e1e1e)) << panel->getName();
        }
    }
    PanelFactory::setMaker ("TestPatch", {});
}
} // namespace EditorRenderTests

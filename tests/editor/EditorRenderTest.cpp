#include <gtest/gtest.h>

#include "engine/QLConfig.h"
#include "support/Cables.h"
#include "support/EditorFixture.h"

#include <map>

namespace EditorRenderTests
{

/* Draws the whole window, with a board holding every module type on its own panel and cables
   between them, into a PNG in the build folder (editor-render.png), so that anyone can look at
   it: an LFO modulates the filter's cutoff, and an envelope follower feeds the dispatcher, whose
   outputs go on to the saturator's drive and the delay's time. */
TEST (EditorRender, WholeWindowWithModulesAndCables)
{
    EditorFixture ef;

    // Each row is filled from its left end, every module as wide as its type.
    const std::vector<std::vector<juce::String>> rows {
        { "Fendra", "Gain", "Vantor", "Quindle", "Lumaro", "Kelvo" },
        { "EnvFollower", "Dispatcher", "Tarrow", "Morvex", "Adsr", "Regulator", "LFO", "CVWriter" },
    };
    std::map<juce::String, NodeBase*> placed;
    for (int row = 0; row < 2; ++row)
    {
        int column = 0;
        for (const auto& type : rows[(size_t) row])
        {
            const int width = Quillet::getUnitWidth (type);
            ASSERT_GT (width, 0) << type;
            ASSERT_LE (column + width, 21) << type;
            placed[type] = ef.fixture.place (type, row * 21 + column);
            ASSERT_NE (placed[type], nullptr) << type;
            column += width;
        }
    }

    auto& p = ef.processor();
    ASSERT_TRUE (Cables::connect (p, placed["LFO"], "normalRate", placed["Kelvo"], "cutoff"));
    ASSERT_TRUE (Cables::connect (p, placed["EnvFollower"], "out", placed["Dispatcher"], "in"));
    ASSERT_TRUE (Cables::connect (p, placed["Dispatcher"], "out1", placed["Fendra"], "drive"));
    ASSERT_TRUE (Cables::connect (p, placed["Dispatcher"], "out2", placed["Tarrow"], "delay"));
    ef.board().refresh();
    ASSERT_EQ (ef.board().panels.size(), 14u);
    ASSERT_EQ (ef.board().patchSurface.connections.size(), 4u);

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

    // The browser's frame.
    EXPECT_EQ (image.getPixelAt (5, 300), juce::Colour (0xff505050));

    // Every module panel drew its face where the board put it.
    for (auto& panel : ef.board().panels)
    {
        const auto centre = ef.board().getLocalPoint (panel.get(), juce::Point<int> (panel->getWidth() / 2, 190));
        const auto at = editor.getLocalPoint (&ef.board(), centre);
        EXPECT_NE (image.getPixelAt (at.x, at.y), juce::Colour (0xff1e1e1e)) << panel->getName();
    }
}
} // namespace EditorRenderTests

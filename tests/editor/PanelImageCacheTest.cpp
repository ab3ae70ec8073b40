#include <gtest/gtest.h>

#include "editor/PanelImageCache.h"
#include "panels/GainPanel.h"
#include "panels/PanelDisplays.h"
#include "panels/VantorPanel.h"
#include "support/EditorFixture.h"
#include "support/RepaintRecorder.h"
#include "widgets/KTKnob.h"

#include <functional>
#include <stdexcept>

namespace PanelImageCacheTests
{

/* The board draws its panels from each panel's kept image. Those pictures must be the pixels the
   panels would draw themselves: at the window's scale, after a part changed, and after the
   scale changed. */
namespace
{
/** The board alone, drawn as the window draws it at a screen scale over the window's. */
juce::Image drawBoard (Board& board, float screenScale = 1.0f)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) board.getWidth() * screenScale),
                       juce::roundToInt ((float) board.getHeight() * screenScale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (screenScale));
    board.paintEntireComponent (g, true);
    return image;
}

/** The board drawn with every panel drawing itself, as without the kept images; the panels keep
    no image afterwards. */
juce::Image drawBoardWithoutImages (Board& board, float screenScale = 1.0f)
{
    for (auto& panel : board.panels)
        panel->setCachedComponentImage (nullptr);
    return drawBoard (board, screenScale);
}

/** The largest difference of a colour channel between two pictures of one size. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = a.getBounds() == b.getBounds() ? 0 : 255;
    for (int y = 0; y < a.getHeight() && y < b.getHeight(); ++y)
        for (int x = 0; x < a.getWidth() && x < b.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            largest = juce::jmax (largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()));
        }
    return largest;
}

/** A board with panels of every kind of part: knobs, captions and sockets (saturator), a meter
    and a switch (gain), the compressor's meter and levers, and a plain panel. */
struct PanelBoard
{
    PanelBoard()
    {
        ef.fixture.place ("Fendra", 2);
        ef.fixture.place ("Gain", 7);
        ef.fixture.place ("Vantor", 10);
        ef.fixture.place ("Lumaro", 24);
        ef.board().refresh();
    }

    template <typename Panel>
    Panel& panel (int slot)
    {
        for (auto& p : ef.board().panels)
            if (p->getSlot() == slot)
                return dynamic_cast<Panel&> (*p);
        throw std::runtime_error ("no panel");
    }

    EditorFixture ef;
    PlainPanelFor lumaro { "Lumaro" };
};
} // namespace

TEST (PanelImageCache, BoardDrawsThePixelsThePanelsDraw)
{
    PanelBoard pb;
    auto& board = pb.ef.board();
    ASSERT_EQ (board.panels.size(), 4u);
    ASSERT_EQ (pb.ef.editor->uiScale, 0.75f);
    for (auto& panel : board.panels)
        ASSERT_NE (dynamic_cast<PanelImageCache*> (panel->getCachedComponentImage()), nullptr);

    const auto cached = drawBoard (board);
    const auto again = drawBoard (board); // copied from the kept images alone
    EXPECT_EQ (largestDifference (cached, again), 0);
    EXPECT_LE (largestDifference (cached, drawBoardWithoutImages (board)), 1);
}

// Each change to a part redraws only that part into the panel's image, and the result is what
// drawing the whole image again gives; the change also reaches the window.
TEST (PanelImageCache, ChangedPartsShowAsIfThePanelWereDrawnAgain)
{
    PanelBoard pb;
    auto& board = pb.ef.board();
    auto& fendra = pb.panel<ModulePanel> (2);
    auto& gain = pb.panel<GainPanel> (7);
    auto& vantor = pb.panel<VantorPanel> (10);
    drawBoard (board);

    const std::pair<const char*, std::function<void()>> changes[] = {
        { "knob turned", [&] { fendra.knobFor ("drive")->setValue (fendra.knobFor ("drive")->maxValue); } },
        { "knob modulated", [&] { fendra.knobFor ("sag")->setModulationOffset (0.3f); } },
        { "value on the label", [&] { fendra.knobFor ("mix")->displayValueOnLabel(); } },
        { "meter moved", [&] { PanelDisplays::meterTick (gain.meter, -3.0f, -12.0f, true); } },
        { "reduction shown", [&] { PanelDisplays::meterTick (vantor.meter, -9.0f, -9.0f, true); } },
        { "switch flipped", [&] { vantor.switchFor ("sidechain")->setState (1); } },
        { "panel selected", [&] { gain.select(); } },
        { "part moved", [&] { fendra.knobFor ("warmth")->setTopLeftPosition (40, 200); } },
        { "part hidden", [&] { gain.meter.setVisible (false); } },
    };

    for (const auto& [name, change] : changes)
    {
        SCOPED_TRACE (name);
        RepaintRecorder recorder (board);
        change();
        EXPECT_FALSE (recorder.region().isEmpty() && ! recorder.wholeComponent()) << "the window is not told";

        const auto updated = drawBoard (board);
        for (auto& panel : board.panels)
            panel->repaint();
        EXPECT_LE (largestDifference (updated, drawBoard (board)), 1); // antialiased edges may round apart
    }
}

// A new window scale (the board's layout) or a new screen scale (the window moved to another
// monitor) draws each image anew at that scale. On a screen at twice the scale the faces are
// resampled as they are drawn, with or without the images, and may round a few levels apart.
TEST (PanelImageCache, NewScaleDrawsTheImagesAgain)
{
    struct Row
    {
        float windowScale, screenScale;
        int tolerance;
    };
    const Row rows[] = { { 0.62f, 1.0f, 1 }, { 0.5f, 1.0f, 1 }, { 0.75f, 2.0f, 4 }, { 1.0f, 1.0f, 1 } };
    for (const auto& [windowScale, screenScale, tolerance] : rows)
    {
        SCOPED_TRACE (juce::String (windowScale) + " on a screen at " + juce::String (screenScale));
        PanelBoard pb;
        auto& board = pb.ef.board();
        drawBoard (board);

        pb.ef.editor->uiScale = windowScale;
        board.repositionPanels();
        const auto cached = drawBoard (board, screenScale);
        EXPECT_LE (largestDifference (cached, drawBoardWithoutImages (board, screenScale)), tolerance);
    }
}
} // namespace PanelImageCacheTests

/*
 * Tests the cable layer drawn over the board. It checks which palette colour each cable takes, the
 * curve a cable follows, and that a cable missing a socket is not drawn. It also checks that
 * painting never adds jack records and that each change repaints only the area its cables cover.
 * drawLayer renders the layer alone over an opaque colour. centreOnLayer finds where a socket's
 * centre falls on the layer. changedPixels compares two renders against the region a
 * RepaintRecorder saw, so a test can prove no changed pixel lay outside what was repainted.
 */
#include <gtest/gtest.h>

#include "support/PatchBoard.h"
#include "support/RepaintRecorder.h"

#include <algorithm>
#include <functional>

namespace PatchSurfaceTests
{

using namespace WidgetTest;

namespace
{
// These are the colours the tests expect for the first, second and third cable, checked against
// palette indices 0, 2 and 4 below.
const juce::Colour colour0 { 0xffe6a46e }, colour2 { 0xffe66292 }, colour4 { 0xff8357e6 };

/** The layer drawn alone over an opaque background. */
juce::Image drawLayer (PatchSurface& surface, juce::Colour background)
{
    // The image is filled with an opaque colour first, so a cable's translucency blends into a
    // known background.
    juce::Image image (juce::Image::ARGB, surface.getWidth(), surface.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (background);
    surface.paintEntireComponent (g, true);
    return image;
}

/** Pixels that differ between two pictures of the layer: how many, and how many of them lie
    outside a region. */
std::pair<int, int> changedPixels (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& region)
{
    // Pixels are compared as 32-bit words, which relies on both images being the same size and
    // format, as drawLayer makes them. Identical rows are skipped whole.
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    int changed = 0, outside = 0;
    for (int y = 0; y < a.height; ++y)
    {
        const auto* rowA = reinterpret_cast<const juce::uint32*> (a.getLinePointer (y));
        const auto* rowB = reinterpret_cast<const juce::uint32*> (b.getLinePointer (y));
        if (std::equal (rowA, rowA + a.width, rowB))
            continue;
        for (int x = 0; x < a.width; ++x)
            if (rowA[x] != rowB[x])
            {
                ++changed;
                if (! region.containsPoint ({ x, y }))
                    ++outside;
            }
    }
    return { changed, outside };
}

juce::Point<int> centreOnLayer (PatchSurface& surface, juce::Component& socket)
{
    const auto a = surface.getLocalArea (&socket, socket.getLocalBounds());
    // The centre uses integer halves, so an even width of 8 at x 10 gives 14.
    return { a.getX() + a.getWidth() / 2, a.getY() + a.getHeight() / 2 };
}
} // namespace

TEST (PatchSurface, CableColoursStepByTwoAndDropsSpendOne)
{
    PatchBoard pb;
    for (int slot : { 1, 3, 5, 7, 9, 11, 13, 15 })
        pb.place (slot);
    auto& board = pb.open();
    auto& surface = board.surface;

    // Each call drags one output onto another panel's input, then samples the rendered layer at
    // the output socket's centre.
    const auto cable = [&] (int fromSlot, int toSlot)
    {
        pb.dragSocket (pb.panel (fromSlot).output, { pb.centreOnBoard (pb.panel (toSlot).input) });
        return drawLayer (surface, juce::Colours::black)
            .getPixelAt (centreOnLayer (surface, pb.panel (fromSlot).output).x, centreOnLayer (surface, pb.panel (fromSlot).output).y);
    };

    // A cable spends two indices, one for each end, so the third cable starts at index 4 and the
    // first cable's input holds index 1.
    EXPECT_EQ (cable (1, 3), colour0);
    EXPECT_EQ (cable (5, 7), colour2);
    EXPECT_EQ (cable (9, 11), colour4);
    EXPECT_EQ (surface.colourIndexOf (pb.panel (3).input.jackId), 1); // the input took the next index

    // A drag that ends on nothing still spends a colour on its start socket.
    pb.dragSocket (pb.panel (13).output, { juce::Point<int> (800, 950) });
    EXPECT_EQ (surface.colourIndexOf (pb.panel (13).output.jackId), 6);
    pb.dragSocket (pb.panel (15).output, { pb.centreOnBoard (pb.panel (1).input) });
    EXPECT_EQ (surface.colourIndexOf (pb.panel (15).output.jackId), 7);
}

TEST (PatchSurface, InputFirstCableTakesTheOutputsColourAfterARebuild)
{
    PatchBoard pb;
    auto* a = pb.place (2);
    auto* b = pb.place (6);
    auto& board = pb.open();
    // The drag starts at the input and ends on the output, the reverse of the usual direction.
    pb.dragSocket (pb.panel (6).input, { pb.centreOnBoard (pb.panel (2).output) });
    ASSERT_TRUE (pb.cabled (b->jackId ("level"), a->jackId ("out")));

    // Committed from the input: drawn in the input's colour (index 0) ...
    auto dot = [&] { auto p = centreOnLayer (board.surface, pb.panel (2).output); return drawLayer (board.surface, juce::Colours::black).getPixelAt (p.x, p.y); };
    EXPECT_EQ (dot(), colour0);

    // ... and, listed from its output after the next rebuild, in the output's (index 1).
    board.surface.syncConnections();
    EXPECT_EQ (dot(), juce::Colour (0xffe6de7a));
}

TEST (PatchSurface, CableSagsThroughItsBezierMidpoint)
{
    PatchBoard pb;
    auto* a = pb.place (0);
    auto* b = pb.place (10);
    pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
    auto& board = pb.open();
    auto& surface = board.surface;

    const auto p0 = centreOnLayer (surface, pb.panel (0).output);
    const auto p3 = centreOnLayer (surface, pb.panel (10).input);
    // h is the board's middle line and d is a quarter of the horizontal gap. Each control point is
    // pushed down by its socket's distance to h, so an upper-row socket's control point lands
    // exactly on h, which is 512.
    const int h = surface.getHeight() / 2;
    const int d = std::abs (p0.x - p3.x) / 4;
    const juce::Point<float> c1 ((float) (p0.x + d), (float) (p0.y + std::abs (p0.y - h)));
    const juce::Point<float> c2 ((float) (p3.x + d), (float) (p3.y + std::abs (p3.y - h)));
    EXPECT_EQ (c1.y, 512.0f); // upper-row sockets bend down to the board's middle line
    EXPECT_EQ (c2.y, 512.0f);
    // This is the cubic Bezier at t = 0.5, (P0 + 3·C1 + 3·C2 + P3) / 8.
    const auto mid = (p0.toFloat() + c1 * 3.0f + c2 * 3.0f + p3.toFloat()) / 8.0f;

    const juce::Colour background (0xff203040);
    const auto colour = board.surface.cableColours[board.surface.colourIndexOf (pb.panel (0).output.jackId)];
    // The cable is drawn with alpha 0x99 over the background, and each channel may differ by 2 for
    // antialiasing.
    const auto expected = background.overlaidWith (colour.withAlpha ((juce::uint8) 0x99));
    const auto got = drawLayer (surface, background).getPixelAt (juce::roundToInt (mid.x), juce::roundToInt (mid.y));
    EXPECT_NEAR (got.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (got.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (got.getBlue(), expected.getBlue(), 2);

    // Away from the curve the background shows through.
    EXPECT_EQ (drawLayer (surface, background).getPixelAt (juce::roundToInt (mid.x), juce::roundToInt (mid.y) - 40), background);
}

TEST (PatchSurface, CableWithoutBothSocketsIsNotDrawn)
{
    PatchBoard pb;
    auto* a = pb.place (0);
    auto* b = pb.place (10);
    pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
    auto& board = pb.open();
    ASSERT_EQ (board.surface.connections.size(), 1u);

    // The cable's input end loses its socket (its panel is gone): nothing of the cable is drawn.
    {
        const StateLock::ScopedLockType sl (pb.processor().getStateLock());
        board.panels.removeObject (board.panelAt (10));
    }
    // With its input socket gone, even the output end of the cable must leave the black background
    // untouched.
    const auto image = drawLayer (board.surface, juce::Colours::black);
    const auto p0 = centreOnLayer (board.surface, pb.panel (0).output);
    EXPECT_EQ (image.getPixelAt (p0.x, p0.y), juce::Colours::black);
}

TEST (PatchSurface, UnknownOrEmptyIdentifiersBindNothing)
{
    PatchBoard pb;
    pb.place (0);
    auto& board = pb.open();
    // The jack count is recorded before painting a connection whose identifiers match no jack. It
    // must not grow.
    const auto jacksBefore = pb.processor().jacks.size();

    board.surface.connections.emplace_back ("no-such-jack", "");
    drawLayer (board.surface, juce::Colours::black);
    EXPECT_EQ (pb.processor().jacks.size(), jacksBefore); // painting never inserts records
}

TEST (PatchSurface, RepaintsOnlyWhatCablesCoverBeforeAndAfterTheyChange)
{
    PatchBoard pb;
    pb.place (2);
    pb.place (6);
    auto* c = pb.place (30);
    auto* d = pb.place (34);
    // This cable at slots 30 and 34 is never touched, so the repaint region must never reach its
    // input socket.
    pb.processor().connectJacks (d->jackId ("level"), c->jackId ("out")); // a cable no step touches
    auto& board = pb.open();
    auto& surface = board.surface;
    auto& start = pb.panel (2).output;
    auto& target = pb.panel (6);
    RepaintRecorder recorder (surface);

    // Mouse events are sent straight to the socket, with the press at its centre. dragTo keeps the
    // left button held, and release sends a mouse-up with no button.
    const auto dragTo = [&] (KTJack& socket, juce::Point<int> onBoard)
    {
        const auto down = socket.getLocalBounds().getCentre();
        socket.mouseDrag (mouse (socket, socket.getLocalPoint (&board, onBoard), down, left, true));
    };
    const auto release = [&] (KTJack& socket, juce::Point<int> onBoard)
    {
        const auto down = socket.getLocalBounds().getCentre();
        socket.mouseUp (mouse (socket, socket.getLocalPoint (&board, onBoard), down, none, true));
    };

    struct Step
    {
        const char* name;
        std::function<void()> act;
        bool changesPixels;
    };
    const Step steps[] = {
        { "drag starts", [&] { dragTo (start, { 400, 300 }); }, true },
        { "drag moves", [&] { dragTo (start, { 520, 420 }); }, true },
        { "drag reaches a socket", [&] { dragTo (start, pb.centreOnBoard (target.input)); }, true },
        { "release commits", [&] { release (start, pb.centreOnBoard (target.input)); }, false }, // same colour, same place
        { "layout moves the target", [&] { target.column = 4; board.repositionPanels(); }, true },
        { "cable picked up", [&] { dragTo (target.input, pb.centreOnBoard (target.input) + juce::Point<int> (0, 40)); }, true },
        { "dropped on nothing", [&] { release (target.input, { 800, 950 }); }, true },
    };

    const auto layer = surface.getLocalBounds();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto before = drawLayer (surface, juce::Colours::black);
        recorder.clear();
        step.act();
        // Both renders are compared against what the recorder saw during this step alone, since it
        // was cleared just before the action.
        const auto [changed, outside] = changedPixels (before, drawLayer (surface, juce::Colours::black), recorder.region());

        EXPECT_EQ (changed > 0, step.changesPixels);
        EXPECT_EQ (outside, 0); // nothing of the old or new cable is left unrepainted
        EXPECT_FALSE (recorder.wholeComponent());
        const auto bounds = recorder.region().getBounds();
        // The bounding box of the repainted region must stay under a quarter of the layer's area,
        // so a step never repaints near everything.
        EXPECT_LT (bounds.getWidth() * bounds.getHeight(), layer.getWidth() * layer.getHeight() / 4);
        EXPECT_FALSE (recorder.region().intersects (surface.getLocalArea (&pb.panel (34).input, pb.panel (34).input.getLocalBounds())));
    }
    // After all the drags and drops, the cable no step touched is still connected.
    EXPECT_TRUE (pb.cabled (d->jackId ("level"), c->jackId ("out")));
}
} // namespace PatchSurfaceTests

/*
 * Drives QLPanel on a PatchBoard without a real window, by calling its mouse, key and timer
 * handlers directly. Checks cover both what it draws and what it changes in the processor. Moves
 * and deletes are read back from the processor's nodes, jacks and host parameters. Modulation
 * tests run one audio block and then call the modulation timer by hand, so the offset comes from
 * that block. A graph update detaches every panel, and a detached panel must hold no link to the
 * engine until a rebuild binds new panels.
 */
#include <gtest/gtest.h>

#include "support/PatchBoard.h"
#include "widgets/KTArt.h"

namespace QLPanelTests
{

using namespace WidgetTest;

namespace
{
// A press and a release with no button at the same point select the panel without dragging it. The
// default (34, 20) lies inside the panel near its top-left.
void click (QLPanel& panel, juce::Point<int> at = { 34, 20 })
{
    panel.mouseDown (mouse (panel, at, at, left));
    panel.mouseUp (mouse (panel, at, at, none));
}

/** A picked-up panel dragged to each board point in turn, then released. The long press itself
    needs a real pointer and is covered by the windowed tests. */
void move (PatchBoard& pb, QLPanel& panel, std::initializer_list<juce::Point<int>> boardPoints)
{
    const juce::Point<int> down (34, 20);
    panel.mouseDown (mouse (panel, down, down, left));
    // pickedUp is set right after the press, so the drags below count as moves of a held panel
    // without waiting for the pick-up timer.
    panel.pickedUp = true;
    juce::Point<int> last = down;
    for (auto p : boardPoints)
    {
        // mouseDrag takes panel-local positions, so each board point is converted. The drag's
        // origin stays at the press point.
        last = panel.getLocalPoint (pb.board.get(), p);
        panel.mouseDrag (mouse (panel, last, down, left, true));
    }
    // The release lands where the last drag ended, or at the press point when no board points are
    // given.
    panel.mouseUp (mouse (panel, last, down, none, true));
}

// Offsetting 20 pixels right and down puts the point inside the cell rather than on its edge.
juce::Point<int> inCell (int column, int row) { return TestBoard::cellOrigin (column, row) + juce::Point<int> (20, 20); }
} // namespace

TEST (QLPanel, FaceScrewsAndSelectionBorder)
{
    PatchBoard pb;
    auto& board = pb.open();
    QLPanel panel (&board, 3, KTArt::named ("face_gain_png").data, KTArt::named ("face_gain_png").size);
    EXPECT_EQ (panel.getWidth(), 208);
    EXPECT_EQ (panel.getHeight(), 371);

    const auto screw = KTArt::image ("screw_png");
    // Each screw is probed at its centre. The same pixel of the screw art must appear at all six
    // positions: three across, at the top and at the bottom.
    const juce::Point<int> screwProbe (screw.getWidth() / 2, screw.getHeight() / 2);
    auto image = snapshot (panel);
    for (int x : { 22, 91, 161 })
        for (int y : { 1, 353 })
            EXPECT_EQ (image.getPixelAt (x + screwProbe.x, y + screwProbe.y), screw.getPixelAt (screwProbe.x, screwProbe.y))
                << x << ", " << y;

    // The columns at x 0 and x 2 hold two different frame colours at mid height, and the face
    // drawn over the middle hides the second.
    EXPECT_EQ (image.getPixelAt (0, 180), juce::Colour (0xff080808));
    EXPECT_EQ (image.getPixelAt (2, 180), juce::Colour (0xff9e9fa0));
    EXPECT_NE (image.getPixelAt (100, 180), juce::Colour (0xff9e9fa0)); // the face covers the middle

    panel.select();
    // Selecting turns the pixel at x 2 to the selection colour, so the border is drawn over the
    // frame.
    EXPECT_EQ (snapshot (panel).getPixelAt (2, 180), juce::Colour (0xfff0e32e));
}

// At the window's scale the face is drawn from a copy resampled once and placed on whole screen
// pixels: a face with one bright band must show its flat colours unchanged and the band's edge
// within a pixel of where the panel's transform puts it.
TEST (QLPanel, ScaledFaceLandsWhereTheTransformPutsIt)
{
    // The face is flat apart from one band 20 pixels wide starting at x 100. It is encoded as PNG
    // because the panel takes face data and size, as it does for bundled art.
    const juce::Colour flat (0xff204060), band (0xffe0c040);
    juce::Image face (juce::Image::ARGB, 200, 363, true);
    {
        juce::Graphics g (face);
        g.fillAll (flat);
        g.setColour (band);
        g.fillRect (100, 0, 20, 363);
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (face, png);

    PatchBoard pb;
    auto& board = pb.open();
    QLPanel panel (&board, 3, static_cast<const char*> (png.getData()), (int) png.getDataSize());
    juce::Component parent;
    parent.setSize (400, 400);
    parent.addAndMakeVisible (panel);

    // Resampling may move each channel by up to 2. Alpha is not compared.
    const auto close = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
               && std::abs (a.getBlue() - b.getBlue()) <= 2;
    };
    for (const float scale : { 0.75f, 0.62f, 0.5f })
        for (const int x : { 83, 152, 222 })
        {
            SCOPED_TRACE (juce::String (scale) + " at " + juce::String (x));
            panel.setTopLeftPosition (x, 100);
            panel.setTransform (juce::AffineTransform::scale (scale));
            const auto drawn = parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f);

            // The formula places the face 4 pixels inside the panel. At x 83 and scale 0.5 the
            // band runs from (83 + 4 + 100) × 0.5 = 93.5 to (83 + 4 + 120) × 0.5 = 103.5. The row
            // probed is 180 pixels down the panel: (100 + 180) × 0.5 = 140.
            const float bandLeft = ((float) x + 4.0f + 100.0f) * scale, bandRight = ((float) x + 4.0f + 120.0f) * scale;
            const int y = juce::roundToInt ((100.0f + 180.0f) * scale);
            EXPECT_TRUE (close (drawn.getPixelAt (juce::roundToInt ((bandLeft + bandRight) / 2.0f), y), band));
            EXPECT_TRUE (close (drawn.getPixelAt (juce::roundToInt (((float) x + 50.0f) * scale), y), flat));
            EXPECT_TRUE (close (drawn.getPixelAt (juce::roundToInt (((float) x + 160.0f) * scale), y), flat));

            // The scan starts 6 pixels left of the expected edge and finds the first column whose
            // red passes the midpoint of 0x20 and 0xe0, which is 128. If none does, the value
            // stays -1 and the check below fails.
            int firstBandColumn = -1;
            for (int px = juce::roundToInt (bandLeft) - 6; px < juce::roundToInt (bandRight) && firstBandColumn < 0; ++px)
                if (drawn.getPixelAt (px, y).getRed() > (flat.getRed() + band.getRed()) / 2)
                    firstBandColumn = px;
            EXPECT_NEAR ((float) firstBandColumn, bandLeft, 1.0f);
        }
}

TEST (QLPanel, ClickSelectsOnePanelAtMost)
{
    PatchBoard pb;
    pb.place (2);
    pb.place (6);
    pb.open();
    auto& a = pb.panel (2);
    auto& b = pb.panel (6);

    click (a);
    EXPECT_TRUE (a.isSelected());
    EXPECT_FALSE (a.pickedUp); // a short click never picks up
    EXPECT_FALSE (a.isTimerRunning (QLPanel::pickUpTimer));
    click (b);
    EXPECT_FALSE (a.isSelected());
    EXPECT_TRUE (b.isSelected());

    // A right click does not select.
    const juce::Point<int> at (34, 20);
    a.mouseDown (mouse (a, at, at, right));
    a.mouseUp (mouse (a, at, at, right));
    EXPECT_FALSE (a.isSelected());
}

TEST (QLPanel, MoveCommitsThroughTheProcessor)
{
    PatchBoard pb;
    auto* a = pb.place (3);
    auto* b = pb.place (10);
    auto& board = pb.open();
    // Host parameter indices follow slot order, so slot 3 comes before slot 10.
    EXPECT_EQ (a->firstParamIndex.load(), 0);
    EXPECT_EQ (b->firstParamIndex.load(), 1);

    // Over an occupied slot and off the grid the panel stays at the last free slot it reached.
    move (pb, pb.panel (10), { inCell (12, 0), inCell (3, 0), juce::Point<int> (10, 10), inCell (1, 1) });
    // The move passes the occupied cell 3 and an off-grid point, then ends on the free cell (1,
    // 1), which is slot 22 on this board.
    EXPECT_EQ (pb.processor().nodes[22].get(), b);
    EXPECT_TRUE (pb.processor().nodes[10]->isDummy.load());
    EXPECT_EQ ((int) b->state[NodeBase::NODE_SLOT], 22);
    // A move only marks the board for refresh, so each later move first rebuilds by hand to get
    // panels at the new slots.
    EXPECT_TRUE (board.refreshPending.load());

    board.rebuild();
    move (pb, pb.panel (22), { inCell (1, 0) });
    EXPECT_EQ (pb.processor().nodes[1].get(), b);
    EXPECT_EQ (b->firstParamIndex.load(), 0); // host parameters follow slot order
    EXPECT_EQ (a->firstParamIndex.load(), 1);

    // Away and back before the release commits nothing.
    board.rebuild();
    const int updates = board.detachCount.load();
    move (pb, pb.panel (1), { inCell (15, 1), inCell (1, 0) });
    // An unchanged count shows that a move ending on the panel's own slot made no graph update.
    EXPECT_EQ (board.detachCount.load(), updates);
    EXPECT_EQ (pb.processor().nodes[1].get(), b);
}

TEST (QLPanel, MoveIsNotCommittedAfterTheBoardChangedUnderIt)
{
    PatchBoard pb;
    auto* a = pb.place (3);
    pb.open();
    auto& panel = pb.panel (3);

    const juce::Point<int> down (34, 20);
    panel.mouseDown (mouse (panel, down, down, left));
    panel.pickedUp = true;
    const auto to = panel.getLocalPoint (pb.board.get(), inCell (8, 0));
    panel.mouseDrag (mouse (panel, to, down, left, true));

    // The host loads another board while the panel is held: the module is no longer there.
    pb.processor().removeNode (3, 0);
    auto* other = pb.place (8);
    // The release comes after slot 3 was emptied and slot 8 filled. It must leave the new module
    // at 8 and slot 3 as a dummy.
    panel.mouseUp (mouse (panel, to, down, none, true));

    EXPECT_EQ (pb.processor().nodes[8].get(), other);
    EXPECT_TRUE (pb.processor().nodes[3]->isDummy.load());
    (void) a;
}

TEST (QLPanel, DeleteAndBackspaceRemoveTheModuleAndItsCables)
{
    // Each key gets a fresh board. There a's out feeds b's level and c's out feeds a's level, so
    // deleting a must free a jack on each side.
    for (int keyCode : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
    {
        PatchBoard pb;
        auto* a = pb.place (2);
        auto* b = pb.place (6);
        auto* c = pb.place (10);
        pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
        pb.processor().connectJacks (a->jackId ("level"), c->jackId ("out"));
        pb.open();
        auto& pa = pb.panel (2);
        auto& pbPanel = pb.panel (6);
        // b's knob is driven by a's out, so its offset must return to noModulation once that cable
        // is gone.
        pbPanel.knob.modulationOffset = 0.3f;
        click (pa);

        // Other keys are left to the host.
        EXPECT_FALSE (pa.keyPressed (juce::KeyPress ('a'), &pa));
        EXPECT_FALSE (pa.keyPressed (juce::KeyPress (juce::KeyPress::F1Key), &pa));
        // A number equal to this platform's delete or backspace code is skipped, since that code
        // must delete.
        for (int platformNumber : { 0xF728, 0x7F }) // another platform's numbers are no delete keys here
            if (platformNumber != juce::KeyPress::deleteKey && platformNumber != juce::KeyPress::backspaceKey)
                EXPECT_FALSE (pa.keyPressed (juce::KeyPress (platformNumber), &pa));
        EXPECT_EQ (pb.processor().nodes[2].get(), a);

        EXPECT_TRUE (pa.keyPressed (juce::KeyPress (keyCode), &pa));
        EXPECT_TRUE (pb.processor().nodes[2]->isDummy.load());
        EXPECT_TRUE (pb.isFree (b->jackId ("level")));
        EXPECT_TRUE (pb.isFree (c->jackId ("out")));
        // The surviving module's own state must also record its out jack as connected to "-1".
        EXPECT_EQ ((juce::String) c->state.getChildWithName (NodeBase::IO).getChildWithName ("out")[NodeBase::IO_CONNECTED_TO], "-1");
        EXPECT_EQ (pbPanel.knob.modulationOffset, KTKnob::noModulation);
    }
}

TEST (QLPanel, ModulationOffsetIsTheMeanOfTheFirstSamples)
{
    struct Case
    {
        int blockSize;
        std::function<float (int)> signal;
        float expected;
    };
    // In each case the expected offset is half the mean of the first samples, at most 32 of them.
    // A constant 0.5 gives 0.25. For i/100 with i from 0 to 31 the mean is 0.155, giving 0.0775. A
    // 16-sample block of i/100 has mean 0.075, giving 0.0375.
    const Case cases[] = {
        { 512, [] (int) { return 0.5f; }, 0.25f },                                         // constant 0.5, max 1
        { 512, [] (int i) { return i < 32 ? (float) i / 100.0f : 9.0f; }, 0.0775f },       // only the first 32 count
        { 16, [] (int i) { return (float) i / 100.0f; }, 0.0375f },                        // a shorter block: all 16
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.blockSize);
        PatchBoard pb (row.blockSize);
        auto* a = pb.place (2);
        auto* b = pb.place (6);
        pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
        a->sample = row.signal;
        pb.open();
        pb.runBlock();

        auto& panel = pb.panel (6);
        ASSERT_TRUE (panel.isTimerRunning (QLPanel::modulationTimer));
        // Calling the timer by hand makes the offset come from the block just run, with no
        // waiting.
        panel.timerCallback (QLPanel::modulationTimer);
        EXPECT_NEAR (panel.knob.modulationOffset, row.expected, 1.0e-6f);

        // Disconnecting resets the offset and stops the timer at once, without another tick.
        pb.processor().disconnectJack (b->jackId ("level"));
        EXPECT_EQ (panel.knob.modulationOffset, KTKnob::noModulation);
        EXPECT_FALSE (panel.isTimerRunning (QLPanel::modulationTimer));
    }
}

TEST (QLPanel, NonFiniteModulationKeepsTheLastOffset)
{
    // Each non-finite value sits at sample 7, inside the averaged window. It must leave the
    // previous offset in place, and the next finite block must be averaged normally again.
    for (float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (bad);
        PatchBoard pb;
        auto* a = pb.place (2);
        auto* b = pb.place (6);
        pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
        pb.open();
        auto& panel = pb.panel (6);
        // Each tick swaps in a new source signal, runs one block and returns the offset the timer
        // computes from it.
        const auto tick = [&] (std::function<float (int)> signal)
        {
            a->sample = std::move (signal);
            pb.runBlock();
            panel.timerCallback (QLPanel::modulationTimer);
            return panel.knob.modulationOffset;
        };

        EXPECT_NEAR (tick ([] (int) { return 0.5f; }), 0.25f, 1.0e-6f);
        EXPECT_NEAR (tick ([bad] (int i) { return i == 7 ? bad : 0.5f; }), 0.25f, 1.0e-6f); // held
        EXPECT_NEAR (tick ([] (int) { return 0.25f; }), 0.125f, 1.0e-6f);                 // recovered
    }
}

TEST (QLPanel, DetachedPanelsLetGoOfTheEngine)
{
    PatchBoard pb;
    auto* a = pb.place (2);
    auto* b = pb.place (6);
    pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
    auto& board = pb.open();
    auto& old = pb.panel (6);
    ASSERT_TRUE (old.isTimerRunning (QLPanel::modulationTimer));

    // A graph update (here a module placed by the host) detaches every panel at once.
    auto* c = pb.place (0);
    EXPECT_TRUE (old.isDetached());
    EXPECT_EQ (old.input.jackNode, nullptr);
    EXPECT_EQ (old.knob.parameter, nullptr);
    EXPECT_FALSE (old.isTimerRunning (QLPanel::modulationTimer));
    EXPECT_TRUE (old.modulatedKnobs.empty());
    EXPECT_EQ (old.getNode(), nullptr);

    // The host parameters moved on (C now comes first): a drag on the old knob moves none of them.
    juce::AudioProcessorParameter* param0 = pb.processor().getSlotParameter (0);
    juce::AudioProcessorParameter* param1 = pb.processor().getSlotParameter (1);
    const float before0 = param0->getValue(), before1 = param1->getValue();
    old.knob.setValue (0.9f);
    // The timer callback also runs on the detached panel, to show that it writes no parameter
    // either.
    old.timerCallback (QLPanel::modulationTimer);
    EXPECT_EQ (param0->getValue(), before0);
    EXPECT_EQ (param1->getValue(), before1);

    // Its sockets start nothing, and the new records point at no old socket.
    pb.dragSocket (old.output, { juce::Point<int> (800, 950) });
    {
        // The jack records are read under the processor's state lock.
        const StateLock::ScopedLockType sl (pb.processor().getStateLock());
        for (auto* r : pb.processor().getAllJacks())
            EXPECT_EQ (r->jackComponent, nullptr);
    }

    // A detached panel is never bound again; the rebuild binds new ones.
    old.attachToNode (b);
    EXPECT_EQ (old.input.jackNode, nullptr);
    board.rebuild();
    // The rebuild shows the cable again and restarts the modulation timer on the new panel for
    // slot 6.
    EXPECT_TRUE (pb.cabled (b->jackId ("level"), a->jackId ("out")));
    EXPECT_TRUE (pb.panel (6).isTimerRunning (QLPanel::modulationTimer));
    (void) c;
}
} // namespace QLPanelTests

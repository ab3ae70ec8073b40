/*
 * Tests the board's patch sockets: each test builds a PatchBoard, places modules at slots, may
 * cable jacks through the processor before open(), then sends mouse events to sockets. Results are
 * checked in two places: the processor's jack records, and the board surface's connections,
 * colours and drag state. The connection rules run from a table, with a fresh board for each row.
 * Other tests cover lifting and replugging a cable, clicks that change nothing, the delayed target
 * light, and sockets clearing their record's link when the editor is destroyed.
 */
#include <gtest/gtest.h>

#include "support/PatchBoard.h"

namespace KTJackTests
{

using namespace WidgetTest;

namespace
{
// Where a drag is released; the switch in ConnectionRules maps each value to one socket or board
// point.
enum class Target
{
    ownInput,        // the input socket of the start socket's own module
    otherOutput,     // an output socket of another module
    connectedInput,  // an input of another module that already holds a cable
    emptySpace,      // board space with no panel
    freeInput,       // a free input of another module
};

struct RuleCase
{
    const char* name;
    bool startFromInput; // the drag starts at B's input instead of A's output
    Target target;
    // Expected outcome: whether B's level input ends up cabled to A's out.
    bool connects;
};

/** Modules A (slot 2), B (slot 6), C (slot 10) on the upper row; C's output feeds D (slot 14). */
struct RuleBoard : PatchBoard
{
    RuleBoard()
    {
        a = place (2);
        b = place (6);
        c = place (10);
        d = place (14);
        // This C-to-D cable makes D's input the already-connected target, and every row checks
        // that it survives.
        processor().connectJacks (d->jackId ("level"), c->jackId ("out"));
        open();
    }
    TestPatchNode *a, *b, *c, *d;
};
} // namespace

TEST (KTJack, ConnectionRules)
{
    const RuleCase cases[] = {
        { "same module", false, Target::ownInput, false },
        { "same direction", false, Target::otherOutput, false },
        { "already connected", false, Target::connectedInput, false },
        { "empty space", false, Target::emptySpace, false },
        { "output to input", false, Target::freeInput, true },
        { "input to output", true, Target::otherOutput, true },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        // A new board for each row, so a cable made in one row cannot change the next row's
        // counts.
        RuleBoard rb;
        auto& pa = rb.panel (2);
        auto& pb = rb.panel (6);
        auto& pd = rb.panel (14);

        // When starting from B's input, the otherOutput target becomes A's output, so a successful
        // drag in either direction links b.level to a.out.
        KTJack& start = row.startFromInput ? pb.input : pa.output;
        juce::Point<int> to;
        switch (row.target)
        {
            case Target::ownInput: to = rb.centreOnBoard (pa.input); break;
            case Target::otherOutput: to = rb.centreOnBoard (row.startFromInput ? pa.output : pb.output); break;
            case Target::connectedInput: to = rb.centreOnBoard (pd.input); break;
            // A fixed board point that no panel covers.
            case Target::emptySpace: to = { 800, 950 }; break;
            case Target::freeInput: to = rb.centreOnBoard (pb.input); break;
        }
        // The path has two points, 3 px below the target and then the target, so the last move
        // arrives on the socket rather than starting there.
        rb.dragSocket (start, { to + juce::Point<int> (0, 3), to });

        EXPECT_EQ (rb.cabled (rb.b->jackId ("level"), rb.a->jackId ("out")), row.connects);
        EXPECT_TRUE (rb.cabled (rb.d->jackId ("level"), rb.c->jackId ("out"))); // the old cable stays
        EXPECT_TRUE (rb.isFree (rb.a->jackId ("level")));
        EXPECT_TRUE (rb.isFree (rb.b->jackId ("out")));
        // One connection is the C-to-D cable; a successful row adds exactly one more.
        EXPECT_EQ (rb.board->surface.connections.size(), row.connects ? 2u : 1u);
        EXPECT_FALSE (rb.board->surface.isDrawingTempWire);

        // The drag's lights are off once it ends.
        for (auto* p : rb.board->panels)
            for (auto* s : { &static_cast<TestPanel*> (p)->input, &static_cast<TestPanel*> (p)->output })
                EXPECT_FALSE (s->highlighted);
    }
}

TEST (KTJack, PickingUpAndReplugging)
{
    enum class Release { elsewhere, sameSocket, otherInput };
    for (auto release : { Release::elsewhere, Release::sameSocket, Release::otherInput })
    {
        // The enum is printed as 0, 1 or 2 in failure traces.
        SCOPED_TRACE ((int) release);
        PatchBoard pb;
        auto* a = pb.place (2);
        auto* b = pb.place (6);
        auto* c = pb.place (10);
        pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
        pb.open();
        auto& socket = pb.panel (6).input;
        // The cable from A makes knobs on B's panel show modulation before it is lifted.
        EXPECT_FALSE (pb.panel (6).modulatedKnobs.empty());

        // One pixel of drag takes the cable out of both records at once.
        const auto from = pb.centreOnBoard (socket);
        // false keeps the button held, so the cable stays lifted while the test picks a release
        // point.
        pb.dragSocket (socket, { from + juce::Point<int> (1, 0) }, false);
        EXPECT_TRUE (pb.isFree (a->jackId ("out")));
        EXPECT_TRUE (pb.isFree (b->jackId ("level")));
        EXPECT_TRUE (pb.panel (6).modulatedKnobs.empty());
        EXPECT_EQ ((juce::String) a->state.getChildWithName (NodeBase::IO).getChildWithName ("out")[NodeBase::IO_CONNECTED_TO], "-1");
        // The lifted cable now hangs from A's output, its other end.
        EXPECT_EQ (pb.board->surface.replugSource.getComponent(), &pb.panel (2).output);

        juce::Point<int> to = release == Release::elsewhere ? juce::Point<int> (800, 950)
                            : release == Release::sameSocket ? from
                                                             : pb.centreOnBoard (pb.panel (10).input);
        // Events go to the socket where the drag began, so the board point is made local to it;
        // the press point stays that socket's centre.
        const auto local = socket.getLocalPoint (pb.board.get(), to);
        const auto down = socket.getLocalBounds().getCentre();
        socket.mouseDrag (mouse (socket, local, down, left, true));
        socket.mouseUp (mouse (socket, local, down, none, true));

        // Dropping the cable back on its own socket restores it, dropping it on C's free input
        // recables it, and dropping it on empty space loses it.
        EXPECT_EQ (pb.cabled (b->jackId ("level"), a->jackId ("out")), release == Release::sameSocket);
        EXPECT_EQ (pb.cabled (c->jackId ("level"), a->jackId ("out")), release == Release::otherInput);
        EXPECT_EQ (pb.board->surface.replugSource.getComponent(), nullptr);
    }
}

TEST (KTJack, ClickWithoutDragChangesNothing)
{
    PatchBoard pb;
    auto* a = pb.place (2);
    auto* b = pb.place (6);
    pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
    pb.open();

    // A plugged input, a plugged output and an unplugged input, each pressed and released at its
    // centre.
    for (auto* socket : { &pb.panel (6).input, &pb.panel (2).output, &pb.panel (2).input })
    {
        const auto c = socket->getLocalBounds().getCentre();
        socket->mouseDown (mouse (*socket, c, c, left));
        socket->mouseUp (mouse (*socket, c, c, none));
    }
    EXPECT_TRUE (pb.cabled (b->jackId ("level"), a->jackId ("out")));
    EXPECT_EQ (pb.board->surface.connections.size(), 1u);
    EXPECT_TRUE (pb.board->surface.jackColours.size() == 2u); // no colour spent on a click
}

TEST (KTJack, OfferedTargetLightsAfterItsTimer)
{
    PatchBoard pb;
    pb.place (2);
    pb.place (6);
    pb.open();
    auto& target = pb.panel (6).input;
    // lit takes a new snapshot on each call; unlit is the image from before any drag.
    const auto lit = [&] { return snapshot (target); };
    const auto unlit = lit();

    pb.dragSocket (pb.panel (2).output, { pb.centreOnBoard (target) }, false);
    EXPECT_TRUE (target.highlighted);
    EXPECT_TRUE (target.isTimerRunning());
    EXPECT_FALSE (sameImage (lit(), unlit));

    // Moving off the socket within its panel turns it off again; the release leaves it dark.
    const auto offTheSocket = pb.board->getLocalPoint (&pb.panel (6), juce::Point<int> (34, 340));
    pb.dragSocket (pb.panel (2).output, { offTheSocket }, false);
    EXPECT_FALSE (target.highlighted);
    // true releases the button over the target, and the light must still be off afterwards.
    pb.dragSocket (pb.panel (2).output, { pb.centreOnBoard (target) }, true);
    EXPECT_FALSE (target.highlighted);
    EXPECT_TRUE (sameImage (lit(), unlit));
}

TEST (KTJack, DestructorClearsItsRecordsLink)
{
    PatchBoard pb;
    auto* a = pb.place (2);
    pb.open();
    {
        // The jack records are read under the processor's state lock.
        const StateLock::ScopedLockType sl (pb.processor().getStateLock());
        EXPECT_EQ (pb.processor().findJack (a->jackId ("out"))->jackComponent, &pb.panel (2).output);
    }
    // Destroying the board destroys its sockets, and each socket's destructor nulls the
    // jackComponent link in its record.
    pb.board.reset(); // the editor closes; the records stay
    const StateLock::ScopedLockType sl (pb.processor().getStateLock());
    EXPECT_EQ (pb.processor().findJack (a->jackId ("out"))->jackComponent, nullptr);
    EXPECT_EQ (pb.processor().findJack (a->jackId ("level"))->jackComponent, nullptr);
}
} // namespace KTJackTests

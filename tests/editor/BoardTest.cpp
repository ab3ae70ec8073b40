/*
 * Exercises the board editor through fixtures: hit testing of design points against the slot grid,
 * free-slot checks, drag and drop of modules, the timer-driven panel rebuild, the power switch,
 * layout at different scales and hostile saved states. Grid cells map to slots as row × 21 +
 * column, so cell (7, 1) is slot 28 and cell (2, 1) is slot 23. A change to the processor reaches
 * the board only through a later rebuild. Tests therefore either call refresh() directly or read
 * getRebuildCount() before the change and then wait with waitForRebuild. Many checks compare what
 * the processor runs, what the board shows and what a save writes, taking the state lock wherever
 * jacks are looked up.
 */
#include <gtest/gtest.h>

#include "editor/BoardMenu.h"
#include "editor/PanelMenu.h"
#include "support/Cables.h"
#include "support/EditorFixture.h"
#include "support/ProbeNode.h"
#include "support/StateBlobText.h"
#include "support/TempFolder.h"
#include "widgets/KTKnob.h"
#include "widgets/WidgetTestSupport.h"

namespace BoardTests
{

namespace
{
// The cell (-1, -1) stands for no slot. It is what slotAt returns off the grid, the board's
// hoverSlot when nothing is hovered, and, in the move lists, a pointer off the grid.
const juce::Point<int> none { -1, -1 };

/** A module type's default record at a slot, with (parameter record, property, text) edits. */
juce::ValueTree moduleRecord (QuilletAudioProcessor& p, const juce::String& type, int slot,
                              std::initializer_list<std::array<const char*, 3>> edits = {})
{
    // The record is a deep copy of a newly created module's state, so the edits below never touch
    // a live module's tree.
    auto record = Quillet::createModule (type, &p, {})->state.createCopy();
    record.setProperty (NodeBase::NODE_SLOT, slot, nullptr);
    for (const auto& [param, property, text] : edits)
    {
        // Each edit names a parameter record by its type under PARAMS. The property is set as
        // text, so non-numeric and non-finite strings reach the load unparsed.
        auto rec = record.getChildWithName (NodeBase::PARAMS).getChildWithName (param);
        // The message names the module type that lacks the requested parameter record.
        EXPECT_TRUE (rec.isValid()) << type << " has no " << param;
        rec.setProperty (property, juce::String (text), nullptr);
    }
    return record;
}

/** Cables a record's output jack to one of its own inputs. */
juce::ValueTree patchedIntoItself (juce::ValueTree record, const char* input, const char* output)
{
    auto io = record.getChildWithName (NodeBase::IO);
    auto in = io.getChildWithName (input), out = io.getChildWithName (output);
    // Each end names the other's IO_ID, the two-sided form in which a cable is stored; cable()
    // below writes the same pair between two records.
    in.setProperty (NodeBase::IO_CONNECTED_TO, out.getProperty (NodeBase::IO_ID), nullptr);
    out.setProperty (NodeBase::IO_CONNECTED_TO, in.getProperty (NodeBase::IO_ID), nullptr);
    return record;
}

/** A module type's default record at a slot, one of its parameter records without a value. */
juce::ValueTree withoutValue (QuilletAudioProcessor& p, const juce::String& type, int slot, const char* param)
{
    auto record = moduleRecord (p, type, slot);
    // Only the current-value property is removed; the record and its range stay.
    record.getChildWithName (NodeBase::PARAMS).getChildWithName (param).removeProperty (NodeBase::PARAM_CURRENT_VALUE, nullptr);
    return record;
}

/** Links two jacks of module records at both ends, as a cable is stored. */
void cable (juce::ValueTree from, const char* output, juce::ValueTree to, const char* input)
{
    // Each end is named with the other's jack id, so the link reads the same from both records.
    Cables::name (from, output, Cables::jackId (to, input));
    Cables::name (to, input, Cables::jackId (from, output));
}

/** The cables the cable layer draws: its listed cables whose two sockets are on screen. */
Cables::Links drawnCables (Board& board)
{
    auto& p = board.getProcessor();
    // The lock is held while the cable layer's connections are resolved with findJack, as at every
    // jack lookup in these tests.
    const StateLock::ScopedLockType sl (p.getStateLock());
    Cables::Links drawn;
    for (const auto& [from, to] : board.patchSurface.connections)
    {
        auto* a = p.findJack (from);
        auto* b = p.findJack (to);
        // A listed connection counts only when both ids resolve and both jacks have a socket
        // component; any other listed connection is not drawn.
        if (a != nullptr && b != nullptr && a->jackComponent != nullptr && b->jackComponent != nullptr)
            drawn.insert ({ from, to });
    }
    return drawn;
}

void forEachDescendant (juce::Component& parent, const std::function<void (juce::Component&)>& visit)
{
    for (auto* child : parent.getChildren())
    {
        // Each child is visited before its own children, depth first, so the whole subtree is
        // covered.
        visit (*child);
        forEachDescendant (*child, visit);
    }
}
} // namespace

TEST (Board, HitTestOfDesignPoints)
{
    struct Case
    {
        juce::Point<int> design;
        juce::Point<int> cell;
    };
    // Across, x from 83 to 138 is column 0 and x 140 is column 1, while x 82 is off the grid.
    // Down, y from 101 to 471 is row 0 and y from 472 to 842 is row 1, while y 100 and y 843 are
    // off it. On the right, x 1528 is column 20, x 1529 to 1625 fall in columns 21 and 22, and x
    // 1626 is off the grid.
    const Case cases[] = {
        { { 140, 133 }, { 1, 0 } },   // inside the panel drawn in column 0, but column 1 of the hit test
        { { 138, 200 }, { 0, 0 } },
        { { 83, 200 }, { 0, 0 } },
        { { 82, 200 }, none },
        { { 200, 100 }, none },
        { { 200, 101 }, { 1, 0 } },
        { { 200, 471 }, { 1, 0 } },
        { { 200, 472 }, { 1, 1 } },
        { { 200, 842 }, { 1, 1 } },
        { { 200, 843 }, none },
        { { 1528, 300 }, { 20, 0 } },
        { { 1529, 300 }, { 21, 0 } }, // columns 21 and 22 exist for the hit test only
        { { 1625, 300 }, { 22, 0 } },
        { { 1626, 300 }, none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Board::slotAt (c.design), c.cell) << c.design.toString();
}

TEST (Board, FreeSlotTestAroundATwoSlotPanel)
{
    EditorFixture ef;
    auto& board = ef.board();
    // A two-slot panel with no node behind it, enough for the free-slot test.
    auto panel = std::make_unique<QLPanel> (&board, 2, nullptr, 0);
    panel->setSlotAndRow ({ 4, 0 });
    auto* twoSlots = panel.get();
    // The panel is pushed straight into panels without a rebuild, so isSlotAvailable sees it at
    // once.
    board.panels.push_back (std::move (panel));

    for (int column = -1; column <= 22; ++column)
    {
        // A 3-slot module starting at column c covers c to c + 2. With the panel on columns 4 and
        // 5, starts 2 to 5 meet it; start 5, for example, covers 5, 6 and 7. Start 18 is the last
        // that ends inside the 21 columns 0 to 20.
        const bool row0 = column >= 0 && column <= 18 && (column <= 1 || column >= 6);
        // Row 1 is empty, so only the grid's edges limit it.
        const bool row1 = column >= 0 && column <= 18;
        EXPECT_EQ (board.isSlotAvailable ({ column, 0 }, 3, nullptr), row0) << column;
        EXPECT_EQ (board.isSlotAvailable ({ column, 1 }, 3, nullptr), row1) << column;
    }
    // The panel being moved does not count against itself; a row past the grid never fits.
    EXPECT_TRUE (board.isSlotAvailable ({ 3, 0 }, 3, twoSlots));
    EXPECT_FALSE (board.isSlotAvailable ({ 0, -1 }, 1, nullptr));
    EXPECT_FALSE (board.isSlotAvailable ({ 0, 2 }, 1, nullptr));
}

TEST (Board, DropLandsInTheLastSlotWhereTheModuleFitted)
{
    // A Gain panel covers columns 4 and 5 of row 0; a 3-slot Tarrow is dragged around it.
    enum class End { dropped, leftTheBoard };
    struct Case
    {
        const char* what;
        std::vector<juce::Point<int>> moves; // grid cells, or (-1, -1) for a point off the grid
        End end;
        juce::Point<int> hover; // after the moves
        int createdAt;          // slot of the new Tarrow, or -1
    };
    // In the first case, (3, 0) would cover columns 3 to 5 and meet the Gain, and the off-grid
    // point leaves the hover at (1, 0), so the drop creates slot 1. Past the right edge, (19, 0)
    // would need columns 19 to 21, so the hover stays at 17. In the last case no cell ever fitted,
    // and nothing is created.
    const std::vector<Case> cases = {
        { "free, then occupied, then off the grid", { { 1, 0 }, { 3, 0 }, none }, End::dropped, { 1, 0 }, 1 },
        { "free in row 1", { { 7, 1 } }, End::dropped, { 7, 1 }, 28 },
        { "past the right edge", { { 17, 0 }, { 19, 0 } }, End::dropped, { 17, 0 }, 17 },
        { "left the board", { { 1, 0 } }, End::leftTheBoard, { 1, 0 }, -1 },
        { "never fitted", { { 4, 0 }, { 3, 0 }, none }, End::dropped, none, -1 },
    };

    PlainPanelFor gainPanel ("Gain");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture ef;
        // The Gain is placed in the processor, and refresh builds its panel at once, so the hover
        // checks see the occupied cells.
        ef.fixture.place ("Gain", 4);
        ef.board().refresh();
        ASSERT_EQ (ef.board().panels.size(), 1u);

        for (auto cell : c.moves)
            ef.dragOver ("Tarrow", cell == none ? juce::Point<int> (300, 700) : ef.cellPixel (cell.x, cell.y));
        EXPECT_EQ (ef.board().hoverSlot, c.hover);
        if (c.hover != none)
            EXPECT_TRUE (ef.board().ghostImage.isValid());

        if (c.end == End::leftTheBoard)
        {
            // Leaving the board clears the hover, so the following drop has no slot to fall back
            // on.
            ef.board().itemDragExit (ef.details ("Tarrow", { 0, 0 }));
            EXPECT_EQ (ef.board().hoverSlot, none);
        }
        // The drop point is off the grid, so the module lands only where hoverSlot last pointed.
        ef.drop ("Tarrow", { 300, 700 });
        EXPECT_EQ (ef.board().hoverSlot, none);

        for (int slot = 0; slot < Quillet::numSlots; ++slot)
            EXPECT_EQ (ef.typeAt (slot), slot == 4 ? "Gain" : slot == c.createdAt ? "Tarrow" : "dummy") << slot;
    }
}

TEST (Board, PointerAtBoardPixelBecomesDesignPoint)
{
    EditorFixture ef;
    ef.dragOver ("Dispatcher", { 105, 100 }); // design (140, 133)
    EXPECT_EQ (ef.board().hoverSlot, juce::Point<int> (1, 0));
}

TEST (Board, DropCreatesAPreparedModuleOfEveryType)
{
    EditorFixture ef;
    // Every unit type is dropped in turn into the same cell.
    for (const auto& type : Quillet::orderedUnitNames)
    {
        SCOPED_TRACE (type);
        const int before = ef.board().getRebuildCount();
        ef.dragOver (type, ef.cellPixel (2, 1));
        ef.drop (type, ef.cellPixel (2, 1));

        {
            const StateLock::ScopedLockType sl (ef.processor().getStateLock());
            // Cell (2, 1) is slot 2 + 21 = 23.
            auto* node = ef.processor().nodes[23].get();
            ASSERT_EQ (node->typeName, type);
            // The new node is a real module, knows its own slot, has its parameters assigned and
            // is prepared with 48 kHz, 512-sample, two-channel settings.
            EXPECT_FALSE (node->isDummy.load());
            EXPECT_EQ (node->slot.load(), 23);
            EXPECT_TRUE (node->paramsAssigned);
            EXPECT_EQ (node->sampleRate, 48000.0f);
            EXPECT_EQ (node->blockSize, 512);
            EXPECT_EQ (node->numChannels, 2);
        }
        // The rebuild that shows the new panel must happen before the slot is emptied again.
        EXPECT_TRUE (ef.waitForRebuild (before));

        // The board takes the next drop once its panels show the slot free again.
        const int dropped = ef.board().getRebuildCount();
        // Removing cell (2, 1) empties slot 23, as the next line checks.
        ef.processor().removeNode (2, 1);
        ASSERT_EQ (ef.typeAt (23), "dummy");
        EXPECT_TRUE (ef.waitForRebuild (dropped));
    }
}

TEST (Board, DroppedModuleGetsItsPanelAfterTheRefresh)
{
    PlainPanelFor lfoPanel ("LFO");
    EditorFixture ef;
    const int before = ef.board().getRebuildCount();
    ef.dragOver ("LFO", ef.cellPixel (9, 0));
    ef.drop ("LFO", ef.cellPixel (9, 0));
    EXPECT_TRUE (ef.board().panels.empty()); // the rebuild comes from the timer

    // The rebuild is waited for against the count read before the drop.
    ASSERT_TRUE (ef.waitForRebuild (before));
    ASSERT_EQ (ef.board().panels.size(), 1u);
    auto& panel = *ef.board().panels.front();
    EXPECT_EQ (panel.getName(), "LFO");
    EXPECT_EQ (panel.getSlot(), 9);
    EXPECT_EQ (panel.getNode(), ef.processor().nodes[9].get());
    EXPECT_EQ (panel.getParentComponent(), &ef.board());
    // 82.6 + 69.5 × 9 = 708.1, so the panel's left edge is pixel 708.
    EXPECT_EQ (panel.getX(), juce::roundToInt (82.6f + 69.5f * 9));
}

TEST (Board, RefreshBurstGivesOneRebuild)
{
    // Three requests before the message loop runs again: the delay restarts with each, and one
    // rebuild follows. (With the loop running between requests the verdict would depend on when
    // the framework's timer thread gets to run on a busy machine.)
    EditorFixture ef;
    // The burst starts only once no earlier refresh timer is pending, so an earlier rebuild cannot
    // raise the count.
    ASSERT_TRUE (ef.waitFor ([&] { return ! ef.board().isTimerRunning(); }));
    const int before = ef.board().getRebuildCount();
    for (int i = 0; i < 3; ++i)
        ef.board().shouldRefresh();
    EXPECT_EQ (ef.board().getRebuildCount(), before); // nothing is rebuilt inside a request
    ASSERT_TRUE (ef.waitForRebuild (before));
    ASSERT_TRUE (ef.waitFor ([&] { return ! ef.board().isTimerRunning(); }));
    // Waiting three delays after the rebuild shows that the burst queued no second rebuild.
    EditorFixture::pump (3 * Board::refreshDelayMs);
    EXPECT_EQ (ef.board().getRebuildCount(), before + 1);
}

TEST (Board, StalePanelsNeverLetADropReplaceAModule)
{
    // The processor changes behind the board's back (as a host's state load does before the
    // board's rebuild): the board still shows no panels, yet the drop must not take the slot.
    struct Case
    {
        const char* placed;
        int placedSlot;
        const char* dropped;
        juce::Point<int> cell;
    };
    const Case cases[] = {
        { "Gain", 1, "Tarrow", { 0, 0 } },   // the target's following slot is taken
        { "Gain", 0, "LFO", { 0, 0 } },      // the target itself is taken
        { "Lumaro", 21, "Gain", { 3, 1 } },  // a wide neighbour on the left reaches in
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dropped);
        EditorFixture ef;
        ef.fixture.place (c.placed, c.placedSlot);
        // Placing a module changes only the processor; no rebuild has run, so the board has no
        // panels.
        ASSERT_TRUE (ef.board().panels.empty());

        ef.dragOver (c.dropped, ef.cellPixel (c.cell.x, c.cell.y));
        // The hover still lands on the cell because the board's stale panels show it free, so the
        // refusal must come from the drop itself.
        ASSERT_EQ (ef.board().hoverSlot, c.cell);
        ef.drop (c.dropped, ef.cellPixel (c.cell.x, c.cell.y));

        // A Tarrow at slot 0 covers slots 0 to 2 and meets the Gain at slot 1. The Lumaro at slot
        // 21 is row 1, column 0, and per its case reaches cell 3, where the Gain is dropped.
        EXPECT_EQ (ef.typeAt (c.placedSlot), c.placed);
        for (int slot = 0; slot < Quillet::numSlots; ++slot)
            if (slot != c.placedSlot)
                EXPECT_EQ (ef.typeAt (slot), "dummy") << slot;
    }
}

TEST (Board, PowerSwitchShowsWhatTheProcessorDoes)
{
    // Whether a block reaches the modules, the way the host's automation left the master bypass.
    const auto processes = [] (BoardFixture& fixture, ProbeNode& probe)
    {
        const int before = probe.calls;
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        fixture.process (buffer);
        // A block counts as reaching the modules when the probe's call count rises during it.
        return probe.calls > before;
    };

    struct Case { float bypass; bool on; };
    // From the cases, a bypass of 0.5 or below leaves the board on, and 0.6 or above turns it off.
    for (const auto& c : { Case { 0.0f, true }, Case { 0.49f, true }, Case { 0.5f, true }, Case { 0.6f, false },
                           Case { 1.0f, false } })
    {
        SCOPED_TRACE (c.bypass);
        BoardFixture fixture;
        auto probeNode = std::make_unique<ProbeNode> (&fixture.processor);
        probeNode->setSlot (3);
        auto& probe = *probeNode;
        fixture.processor.placeNode (std::move (probeNode));

        // Shown when the switch is bound...
        fixture.processor.masterBypass->setValueNotifyingHost (c.bypass);
        // The editor is built after the bypass is set, so the switch's first state comes from
        // binding it.
        QuilletEditor editor (fixture.processor);
        auto& power = editor.board.powerButton;
        EXPECT_EQ (power.getName(), "power");
        EXPECT_EQ (processes (fixture, probe), c.on);
        EXPECT_EQ (power.currentState, c.on ? 1 : 0);

        // ... and when the host moves the bypass later.
        fixture.processor.masterBypass->setValueNotifyingHost (c.on ? 1.0f : 0.0f);
        // The switch's host timer is called by hand after each move. The first move, to the
        // opposite value, makes sure the second one really changes the switch.
        power.timerCallback (KTStateButton::hostTimer);
        fixture.processor.masterBypass->setValueNotifyingHost (c.bypass);
        power.timerCallback (KTStateButton::hostTimer);
        EXPECT_EQ (power.currentState, c.on ? 1 : 0);

        // A click toggles the switch and writes 1 minus its new state: the processor follows.
        const juce::Point<int> inside (5, 5);
        power.mouseDown (WidgetTest::mouse (power, inside, inside, WidgetTest::left));
        power.mouseUp (WidgetTest::mouse (power, inside, inside, WidgetTest::none));
        // Worked through for an on board: the switch goes from 1 to 0, writes 1 − 0 = 1 to the
        // bypass, and blocks stop reaching the modules.
        EXPECT_EQ (fixture.processor.masterBypass->getValue(), c.on ? 1.0f : 0.0f);
        EXPECT_EQ (processes (fixture, probe), ! c.on);
    }
}

TEST (Board, LayoutAtTheEditorsScale)
{
    PlainPanelFor quindlePanel ("Quindle");
    EditorFixture ef;
    // Slot 24 is cell (3, 1).
    ef.fixture.place ("Quindle", 21 + 3);
    ef.board().refresh();
    auto& board = ef.board();
    ASSERT_EQ (board.panels.size(), 1u);
    auto& panel = *board.panels.front();

    EXPECT_EQ (board.powerButton.getBounds(), juce::Rectangle<int> (1112, 29, 14, 14));
    EXPECT_EQ (board.logoButton.getBounds(), juce::Rectangle<int> (87, 10, 55, 55));
    // The left edge is round(82.6 + 69.5 × 3) = round(291.1) = 291. A width of 348 ends at
    // round(291.1 + 69.5 × 5) = 639, so the Quindle spans 5 slots. The y of 472 and height of 370
    // are row 1's band.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (291, 472, 348, 370));
    EXPECT_EQ (panel.getTransform(), juce::AffineTransform::scale (0.75f));

    // At the smallest scale a window takes, panels and cable layer follow the editor's scale.
    ef.editor->uiScale = QuilletEditor::minimumScale;
    // Only the transforms follow the new scale; bounds stay in design units, as the last check
    // shows.
    board.resized();
    EXPECT_EQ (panel.getTransform(), juce::AffineTransform::scale (0.41f));
    EXPECT_EQ (board.patchSurface.getTransform(), juce::AffineTransform::scale (0.41f));
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (291, 472, 348, 370));
}

TEST (Board, ReleaseOnTheBoardDeselectsEveryPanel)
{
    PlainPanelFor gainPanel ("Gain");
    EditorFixture ef;
    ef.fixture.place ("Gain", 0);
    ef.fixture.place ("Gain", 5);
    ef.board().refresh();
    ASSERT_EQ (ef.board().panels.size(), 2u);
    // Panel 1 is selected before the loop, so each release must clear more than one panel.
    ef.board().panels[1]->select();
    ASSERT_TRUE (ef.board().panels[1]->isSelected());

    // A plain release and a right-button release must both deselect.
    for (auto mods : { WidgetTest::none, WidgetTest::right })
    {
        ef.board().panels[0]->select();
        // x 10 lies left of the first column, so the release lands on the board rather than on a
        // panel.
        ef.board().mouseUp (WidgetTest::mouse (ef.board(), { 10, 700 }, { 10, 700 }, mods));
        for (auto& panel : ef.board().panels)
            EXPECT_FALSE (panel->isSelected());
    }
}

TEST (Board, CraftedStatesShowAsTheyRun)
{
    // Hostile boards loaded into an open window one after another while audio runs: what runs
    // shows, each panel at its own slot and over no other, every knob pointer and text finite,
    // every trace painted without leaving its screen, and colours kept only for jacks that exist.
    struct Row
    {
        // Each row names the case, builds its module records, lists the modules expected to run
        // and show, and may damage the blob.
        const char* what;
        std::function<std::vector<juce::ValueTree> (QuilletAudioProcessor&)> records;
        std::vector<juce::String> shown; // "type@slot", in slot order
        std::function<void (juce::MemoryBlock&)> damage = {}; // makes a blob the load refuses
    };
    const std::vector<Row> rows {
        { "range numbers that are not finite",
          [] (QuilletAudioProcessor& p)
          {
              return std::vector<juce::ValueTree> {
                  moduleRecord (p, "Quindle", 0, { { { "low_gain", "p_max", "-inf" } }, { { "low_freq", "p_skew_factor", "nan" } },
                                                   { { "high_freq", "p_skew_mag", "inf" } }, { { "makeup", "p_min", "nan" } } }),
                  moduleRecord (p, "Lumaro", 21, { { { "pre_delay", "p_skew_factor", "-inf" } }, { { "decay", "p_max", "1e300" } } }),
              };
          },
          { "Quindle@0", "Lumaro@21" } },
        { "a skew too large for the pointer's curve",
          [] (QuilletAudioProcessor& p) { return std::vector<juce::ValueTree> { moduleRecord (p, "Quindle", 0, { { { "low_freq", "p_skew_factor", "3e38" } } }) }; },
          { "Quindle@0" } },
        { "ranges of other numbers than the type's",
          [] (QuilletAudioProcessor& p)
          {
              return std::vector<juce::ValueTree> {
                  moduleRecord (p, "Quindle", 0, { { { "makeup", "p_min", "1" } }, { { "makeup", "p_value", "0" } }, { { "low_gain", "p_max", "40" } },
                                                   { { "low_gain", "p_value", "30" } }, { { "high_freq", "p_default", "100" } } }),
                  moduleRecord (p, "LFO", 21, { { { "waveform", "p_max", "1" } }, { { "waveform", "p_value", "4" } }, { { "rate", "p_min", "5" } }, { { "rate", "p_value", "1" } } }),
              };
          },
          { "Quindle@0", "LFO@21" } },
        { "skews far off their curves",
          [] (QuilletAudioProcessor& p)
          {
              return std::vector<juce::ValueTree> { moduleRecord (
                  p, "Adsr", 4, { { { "attack", "p_skew_factor", "-300" } }, { { "decay", "p_skew_factor", "610332" } }, { { "release", "p_skew_factor", "3.4e38" } } }) };
          },
          { "Adsr@4" } },
        { "a stepped value between two steps and 10,000 copies of a record",
          [] (QuilletAudioProcessor& p)
          {
              // 0.5 is written as a value between two steps of the gain's stepped parameter.
              auto gain = moduleRecord (p, "Gain", 2, { { { "gain", "p_value", "0.5" } } });
              auto params = gain.getChildWithName (NodeBase::PARAMS);
              for (int i = 0; i < 10000; ++i)
                  params.appendChild (params.getChildWithName ("gain").createCopy().setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.75, nullptr), nullptr);
              return std::vector<juce::ValueTree> { gain, moduleRecord (p, "LFO", 6, { { { "waveform", "p_value", "2.5" } } }) };
          },
          { "Gain@2", "LFO@6" } },
        { "text that is not UTF-8, after the board before",
          [] (QuilletAudioProcessor& p) { return std::vector<juce::ValueTree> { moduleRecord (p, "Kelvo", 0).setProperty ("name", "xyzw", nullptr) }; },
          { "Gain@2", "LFO@6" },
          [] (juce::MemoryBlock& blob)
          {
              // The first byte of "xyzw" in the serialised blob becomes 0xff, which is never valid
              // in UTF-8, so both loads refuse the blob. The expected list is therefore the
              // previous row's board, which stays in place.
              auto* text = static_cast<char*> (blob.getData());
              auto* at = std::search (text, text + blob.getSize(), "xyzw", "xyzw" + 4);
              ASSERT_NE (at, text + blob.getSize());
              *at = (char) 0xff;
          } },
        { "a regulator patched into itself, its remap far beyond its range",
          [] (QuilletAudioProcessor& p)
          { return std::vector<juce::ValueTree> { patchedIntoItself (moduleRecord (p, "Regulator", 3, { { { "remap", "p_value", "1e300" } } }), "in", "out") }; },
          { "Regulator@3" } },
        { "an equaliser reaching into a reverb's slot",
          [] (QuilletAudioProcessor& p) { return std::vector<juce::ValueTree> { moduleRecord (p, "Quindle", 6), moduleRecord (p, "Lumaro", 10) }; },
          { "Lumaro@10" } },
        { "an equaliser past its row's end",
          [] (QuilletAudioProcessor& p) { return std::vector<juce::ValueTree> { moduleRecord (p, "Gain", 21), moduleRecord (p, "Quindle", 18) }; },
          { "Gain@21" } },
        { "a gain without its value and a compressor's attack that is no number",
          [] (QuilletAudioProcessor& p)
          { return std::vector<juce::ValueTree> { withoutValue (p, "Gain", 0, "gain"), moduleRecord (p, "Vantor", 2, { { { "attack", "p_value", "abc" } } }) }; },
          { "Gain@0", "Vantor@2" } },
        // Links that are no cables, beside cables that are.
        { "two outputs naming one input",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), other = moduleRecord (p, "LFO", 2), gain = moduleRecord (p, "Gain", 4);
              cable (lfo, "normalRate", gain, "gain");
              // The second LFO names the Gain input that already holds the first LFO's cable,
              // without being named back.
              Cables::name (other, "normalRate", Cables::jackId (gain, "gain"));
              return std::vector<juce::ValueTree> { lfo, other, gain };
          },
          { "LFO@0", "LFO@2", "Gain@4" } },
        { "one output naming two inputs",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              cable (lfo, "normalRate", gain, "gain");
              // The Gain's pan names the LFO output that is already cabled to the Gain's gain.
              Cables::name (gain, "pan", Cables::jackId (lfo, "normalRate"));
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
        { "output to output",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), other = moduleRecord (p, "LFO", 2), gain = moduleRecord (p, "Gain", 4);
              // normalRate and halfRate are both LFO outputs; the second cable beside it is a real
              // one.
              cable (lfo, "normalRate", other, "halfRate");
              cable (lfo, "doubleRate", gain, "pan");
              return std::vector<juce::ValueTree> { lfo, other, gain };
          },
          { "LFO@0", "LFO@2", "Gain@4" } },
        { "input to input",
          [] (QuilletAudioProcessor& p)
          {
              auto gain = moduleRecord (p, "Gain", 0), other = moduleRecord (p, "Gain", 2);
              // The Gain's gain and the other Gain's pan are both inputs.
              cable (gain, "gain", other, "pan");
              return std::vector<juce::ValueTree> { gain, other };
          },
          { "Gain@0", "Gain@2" } },
        { "jacks linked to themselves",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              // Each jack names its own id.
              Cables::name (lfo, "normalRate", Cables::jackId (lfo, "normalRate"));
              Cables::name (gain, "gain", Cables::jackId (gain, "gain"));
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
        // Jack records that are not the type's own, and jacks of the identifier that means no cable.
        { "a gain with an extra output record before its own, an LFO cabled into its pan",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              cable (lfo, "normalRate", gain, "pan");
              // The extra "out" record goes in at index 0, ahead of the type's own jacks, and
              // names -1.
              gain.getChildWithName (NodeBase::IO).addChild (juce::ValueTree ("out").setProperty (NodeBase::IO_ID, juce::Uuid().toString(), nullptr)
                                                                 .setProperty (NodeBase::IO_IS_INPUT, false, nullptr)
                                                                 .setProperty (NodeBase::IO_CONNECTED_TO, -1, nullptr), 0, nullptr);
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
        { "a delay with an extra input record before its own, cabled from an LFO",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), tarrow = moduleRecord (p, "Tarrow", 4);
              const auto extraId = juce::Uuid().toString();
              // The extra input, inserted at index 0, and the LFO's halfRate name each other. A
              // real cable from normalRate to mix sits beside it.
              tarrow.getChildWithName (NodeBase::IO).addChild (juce::ValueTree ("extra").setProperty (NodeBase::IO_ID, extraId, nullptr)
                                                                  .setProperty (NodeBase::IO_IS_INPUT, true, nullptr)
                                                                  .setProperty (NodeBase::IO_CONNECTED_TO, Cables::jackId (lfo, "halfRate"), nullptr), 0, nullptr);
              Cables::name (lfo, "halfRate", extraId);
              cable (lfo, "normalRate", tarrow, "mix");
              return std::vector<juce::ValueTree> { lfo, tarrow };
          },
          { "LFO@0", "Tarrow@4" } },
        { "an input of identifier -1, named by an unplugged output",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              // The pan input takes the id -1, which the row's comment names as meaning no cable.
              gain.getChildWithName (NodeBase::IO).getChildWithName ("pan").setProperty (NodeBase::IO_ID, "-1", nullptr);
              Cables::name (gain, "pan", Cables::jackId (lfo, "normalRate"));
              Cables::name (lfo, "normalRate", "-1");
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
        { "an output of identifier -1, named by an unplugged input",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              lfo.getChildWithName (NodeBase::IO).getChildWithName ("halfRate").setProperty (NodeBase::IO_ID, "-1", nullptr);
              Cables::name (lfo, "halfRate", Cables::jackId (gain, "gain"));
              Cables::name (gain, "gain", "-1");
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
        { "links to a jack that is not on the board",
          [] (QuilletAudioProcessor& p)
          {
              auto lfo = moduleRecord (p, "LFO", 0), gain = moduleRecord (p, "Gain", 4);
              // Freshly made identifiers match no jack on the board.
              Cables::name (gain, "gain", juce::Uuid().toString());
              Cables::name (lfo, "halfRate", juce::Uuid().toString());
              return std::vector<juce::ValueTree> { lfo, gain };
          },
          { "LFO@0", "Gain@4" } },
    };

    EditorFixture ef;
    auto& board = ef.board();
    auto& processor = ef.processor();
    const TempFolder folder;
    // The first pass loads each board as a host's state, the second again, with new jacks, as a
    // patch file.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (row.what) + (pass == 0 ? ", as state" : ", as patch file"));
            const int before = board.getRebuildCount();
            auto blob = boardOf (row.records (processor));
            if (row.damage)
                row.damage (blob);
            const auto file = folder / "crafted.qlpat";
            ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
            // The first pass loads through loadState and the second through BoardMenu::load from
            // the written file.
            const bool loaded = pass == 0 ? processor.loadState (blob.getData(), (int) blob.getSize()) : BoardMenu::load (processor, file).ok;
            // A damaged blob must be refused by both routes, and every other blob accepted.
            ASSERT_EQ (loaded, ! row.damage);
            // A refused load leaves the board as it was, so a rebuild is waited for only after an
            // accepted one.
            if (loaded)
                ASSERT_TRUE (ef.waitForRebuild (before));

            // Long enough for the regulator's loop to run away to the end of the float range.
            juce::AudioBuffer<float> buffer (4, 512);
            // 160 blocks of 512 samples, a sine on all four channels, give 81,920 samples per
            // channel.
            for (int block = 0; block < 160; ++block)
            {
                for (int ch = 0; ch < 4; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (block * 512 + i)));
                ef.fixture.process (buffer);
            }
            // The snapshot paints the whole editor after the audio has run.
            const auto picture = ef.editor->createComponentSnapshot (ef.editor->getLocalBounds());
            EXPECT_TRUE (picture.isValid());

            std::vector<juce::String> running, shown;
            // Running modules are listed in processor order, as type@slot.
            for (auto& node : processor.nodes)
                if (! node->isDummy.load())
                    running.push_back (node->typeName + "@" + juce::String (node->slot.load()));
            for (auto& panel : board.panels)
                shown.push_back (panel->getNode()->typeName + "@" + juce::String (panel->getSlot()));
            EXPECT_EQ (running, row.shown);
            EXPECT_EQ (shown, row.shown);

            // Every cable drawn runs, and every link a module runs is drawn.
            EXPECT_EQ (drawnCables (board), Cables::running (processor));

            for (size_t i = 0; i < board.panels.size(); ++i)
            {
                auto& panel = *board.panels[i];
                // Panel bounds follow left = round(82.6 + 69.5 × column) and right = round(82.6 +
                // 69.5 × (column + width)). Row 0 sits at y 100 with height 372, and row 1 at y
                // 472 with height 370.
                const float x0 = 82.6f + 69.5f * (float) panel.column;
                const int left = juce::roundToInt (x0), right = juce::roundToInt (x0 + 69.5f * (float) panel.widthInSlots);
                EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (left, panel.row == 0 ? 100 : 472, right - left, panel.row == 0 ? 372 : 370))
                    << panel.getSlot();
                EXPECT_EQ (panel.getTransform(), juce::AffineTransform::scale (ef.editor->uiScale));
                // Every pair of panels is checked once for overlap.
                for (size_t j = i + 1; j < board.panels.size(); ++j)
                    EXPECT_FALSE (panel.getBounds().intersects (board.panels[j]->getBounds())) << panel.getSlot() << " and " << board.panels[j]->getSlot();
            }

            // Each knob is bound and shows the value its module runs and stores, with its
            // pointer on the arc and its text a number.
            forEachDescendant (board, [&] (juce::Component& c)
            {
                auto* knob = dynamic_cast<KTKnob*> (&c);
                if (knob == nullptr)
                    return;
                // The pointer angle must lie on the arc, within 1e-4 of slack at either end.
                const auto angle = knob->angleForValue (knob->value);
                EXPECT_TRUE (angle >= KTKnob::arcStart - 1.0e-4f && angle <= KTKnob::arcStart + KTKnob::arcSpan + 1.0e-4f)
                    << c.getName() << " at " << angle;
                int bound = 0;
                for (auto& node : processor.nodes)
                    for (int k = 0; k < node->getNumOfParamsNeeded(); ++k)
                        if (knob->parameter != nullptr && node->getParameter (k) == knob->parameter)
                        {
                            ++bound;
                            const auto room = std::abs (knob->maxValue - knob->minValue);
                            // The tolerance scales with the knob's range, plus 1e-6, so a
                            // zero-width range still gets a margin.
                            EXPECT_NEAR (knob->value, node->getParamValue (k), 1.0e-4f * room + 1.0e-6f) << node->typeName << " " << c.getName();
                            const auto stored = node->state.getChildWithName (NodeBase::PARAMS).getChild (k).getProperty (NodeBase::PARAM_CURRENT_VALUE);
                            // The stored value, read as a double and narrowed to float, must equal
                            // the running value exactly.
                            EXPECT_EQ ((float) (double) stored, node->getParamValue (k)) << node->typeName << " " << c.getName();
                        }
                EXPECT_EQ (bound, 1) << c.getName();
                // The knob's value is written into its label before the label walk below.
                knob->displayValueOnLabel();
            });
            forEachDescendant (board, [] (juce::Component& c)
            {
                // Labels must not show "nan" or "inf" in any letter case.
                if (auto* label = dynamic_cast<juce::Label*> (&c))
                    EXPECT_FALSE (label->getText().containsIgnoreCase ("nan") || label->getText().containsIgnoreCase ("inf")) << label->getText();
            });

            // What a save writes loads and saves again as it was, from the first save on.
            const auto saveOf = [] (QuilletAudioProcessor& p)
            {
                juce::MemoryBlock blob;
                p.getStateInformation (blob);
                return blob;
            };
            const auto nodesOf = [] (const juce::MemoryBlock& blob)
            {
                // Parses the text after the blob's first 8 bytes, leaving off its last byte, and
                // returns the nodes element's XML, or an empty string if either step fails.
                const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9));
                return xml != nullptr && xml->getChildByName ("nodes") != nullptr ? xml->getChildByName ("nodes")->toString() : juce::String();
            };
            const auto first = saveOf (processor);
            // The state goes from this processor to second and from second to third, so the first
            // save must already be a fixed point.
            QuilletAudioProcessor second, third;
            ASSERT_TRUE (second.loadState (first.getData(), (int) first.getSize()));
            const auto secondSave = saveOf (second);
            ASSERT_TRUE (third.loadState (secondSave.getData(), (int) secondSave.getSize()));
            EXPECT_EQ (secondSave, first) << whereTheyDiffer (first, secondSave);
            EXPECT_EQ (saveOf (third), secondSave);

            // One record per parameter, in the type's order.
            const auto saved = juce::parseXML (nodesOf (first));
            ASSERT_NE (saved, nullptr);
            for (auto* module : saved->getChildIterator())
            {
                // A fresh module of the same tag supplies the type's own parameter records to
                // compare against.
                const auto own = Quillet::createModule (module->getTagName(), &processor, {})->state.getChildWithName (NodeBase::PARAMS);
                const auto* params = module->getChildByName ("params");
                ASSERT_NE (params, nullptr) << module->getTagName();
                ASSERT_EQ (params->getNumChildElements(), own.getNumChildren()) << module->getTagName();
                for (int k = 0; k < own.getNumChildren(); ++k)
                    EXPECT_EQ (params->getChildElement (k)->getTagName(), own.getChild (k).getType().toString()) << module->getTagName();
            }

            // One record per jack, in the type's order, each bound to its own socket.
            for (auto& panel : board.panels)
            {
                const auto own = Quillet::createModule (panel->getNode()->typeName, &processor, {})->state.getChildWithName (NodeBase::IO);
                // The lock covers reading the node's state and resolving its jacks.
                const StateLock::ScopedLockType sl (processor.getStateLock());
                const auto io = panel->getNode()->state.getChildWithName (NodeBase::IO);
                EXPECT_EQ (io.getNumChildren(), own.getNumChildren()) << panel->getNode()->typeName;
                for (int k = 0; k < juce::jmin (io.getNumChildren(), own.getNumChildren()); ++k)
                {
                    EXPECT_EQ (io.getChild (k).getType(), own.getChild (k).getType()) << panel->getNode()->typeName;
                    const auto* record = processor.findJack (io.getChild (k).getProperty (NodeBase::IO_ID).toString());
                    ASSERT_NE (record, nullptr) << panel->getNode()->typeName << " " << k;
                    // Each of the type's jack records must resolve and have a socket on the panel.
                    EXPECT_NE (record->jackComponent, nullptr) << panel->getNode()->typeName << " " << own.getChild (k).getType().toString();
                }
            }

            // The cable layer keeps no more colours than the processor has jacks.
            EXPECT_LE (board.patchSurface.jackColours.size(), processor.jacks.size());
        }
}

TEST (Board, SavesAsItLoadsFromTheFirstSave)
{
    // A host value and a value in a module's own units do not map onto each other exactly both
    // ways, and a host parameter's record can come without a value: a save, a load and a save
    // give the same bytes all the same, from the first save on.
    const float fractions[] { 0.2f, 0.3f, 0.123456f, 0.33f, 0.7f, 0.9f };
    // The nodes at slots 0, 2 and 5, where each row's Gain, Vantor and LFO are placed.
    const auto modules = [] (EditorFixture& ef) { return std::vector<NodeBase*> { ef.processor().nodes[0].get(), ef.processor().nodes[2].get(), ef.processor().nodes[5].get() }; };
    struct Row
    {
        const char* what;
        std::function<void (EditorFixture&, const TempFolder&)> act;
    };
    const std::vector<Row> rows {
        { "values a host set",
          [&] (EditorFixture& ef, const TempFolder&)
          {
              int i = 0;
              for (auto* node : modules (ef))
                  for (int k = 0; k < node->getNumOfParamsNeeded(); ++k)
                      node->getParameter (k)->setValueNotifyingHost (fractions[i++ % std::size (fractions)]);
          } },
        { "the master bypass a host set", [] (EditorFixture& ef, const TempFolder&) { ef.processor().masterBypass->setValueNotifyingHost (0.3f); } },
        { "host parameter records without a value",
          [] (EditorFixture& ef, const TempFolder&)
          {
              // Records for parameters that hold their default already (as a save just wrote it)
              // and for one that moves.
              ef.fixture.save();
              // PARAM records with and without a value attribute, wrapped into a state blob below;
              // the nodes element is empty.
              const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet><PARAM id=\"0\"/><PARAM id=\"1\" value=\"0.25\"/><PARAM id=\"100\"/>"
                                "<PARAM id=\"master_bypass\"/><nodes/></Quillet>";
              const auto blob = stateBlobOfText (text);
              ASSERT_TRUE (ef.processor().loadState (blob.getData(), (int) blob.getSize()));
          } },
        { "module presets",
          [&] (EditorFixture& ef, const TempFolder& folder)
          {
              // Presets are applied through the panels, so all three must exist first.
              ASSERT_TRUE (ef.waitFor ([&] { return ef.board().panels.size() == 3; }));
              for (auto& panel : ef.board().panels)
              {
                  auto preset = panel->getNode()->state.createCopy();
                  auto params = preset.getChildWithName (NodeBase::PARAMS);
                  for (int k = 0; k < params.getNumChildren(); ++k)
                  {
                      auto rec = params.getChild (k);
                      const auto lo = (double) rec.getProperty (NodeBase::PARAM_MIN), hi = (double) rec.getProperty (NodeBase::PARAM_MAX);
                      // Each record's current value is set at a fraction of its min–max range,
                      // with the fraction cycling by record index.
                      rec.setProperty (NodeBase::PARAM_CURRENT_VALUE, lo + (hi - lo) * (double) fractions[(size_t) k % std::size (fractions)], nullptr);
                  }
                  // An attack whose host value does not come back from the value it gives.
                  if (params.getChildWithName ("attack").isValid())
                      params.getChildWithName ("attack").setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0 + 119.0 * 0.126857036, nullptr);
                  const auto file = folder / (panel->getName() + ".qlp");
                  juce::FileOutputStream out (file);
                  ASSERT_TRUE (out.openedOk());
                  preset.writeToStream (out);
                  out.flush();
                  // Each preset is written as the module's whole state tree and applied through
                  // the panel menu.
                  ASSERT_TRUE (PanelMenu::applyPreset (*panel, file).ok) << panel->getName();
              }
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EditorFixture ef;
        const TempFolder folder;
        for (const auto& [type, slot] : { std::pair<const char*, int> { "Gain", 0 }, { "Vantor", 2 }, { "LFO", 5 } })
            ef.fixture.place (type, slot);
        row.act (ef, folder);

        // Loaded where a board was before, its host parameters elsewhere.
        const auto first = ef.fixture.save();
        QuilletAudioProcessor again;
        // Every host parameter is first set to 0.5, so any value the state fails to carry shows as
        // a difference.
        for (auto* parameter : again.getParameters())
            parameter->setValueNotifyingHost (0.5f);
        ASSERT_TRUE (again.loadState (first.getData(), (int) first.getSize()));
        juce::MemoryBlock second;
        again.getStateInformation (second);
        // On failure, the message locates the first difference between the two saves.
        EXPECT_EQ (second, first) << whereTheyDiffer (first, second);
    }
}

TEST (Board, ClosingTheWindowLetsGoOfTheProcessor)
{
    PlainPanelFor gainPanel ("Gain");
    EditorFixture ef;
    ef.fixture.place ("Gain", 2);
    ef.board().refresh();
    // After a refresh, the board is the processor's registered listener.
    ASSERT_EQ (ef.processor().listener.load(), &ef.board());

    ef.editor.reset();
    EXPECT_EQ (ef.processor().listener.load(), nullptr);
    ef.fixture.place ("LFO", 10); // a graph update with no window calls nobody
    EXPECT_EQ (ef.typeAt (10), "LFO");
}
} // namespace BoardTests

/*
 * Keeps the editor's panels in step with the processor's module slots and lays them out on a
 * two-row grid measured in design pixels. refresh() rebuilds the panel list from the processor's
 * nodes and keeps it sorted by row, then column. repositionPanels() places those panels, and the
 * drag handlers share hoverSlot with paint() and the drop that creates a module. Every change to
 * the list holds the state lock, and detaching also holds the callback lock. Graph-update requests
 * arrive through the listener calls and become one delayed rebuild driven by the timer.
 */
#include "editor/Board.h"
#include "editor/BoardMenu.h"

#include "editor/PanelFactory.h"
#include "editor/PluginEditor.h"
#include "editor/UnitList.h"
#include "engine/ModuleFactory.h"
#include "widgets/KTArt.h"

#include <algorithm>
#include <cmath>

namespace
{
// Right edge of the layout: repositionPanels starts each row with 1626 - 82.6 = 1543.4 design
// pixels left, so no panel reaches past it.
constexpr float designWidth = 1626.0f;
// Row 0 spans 100 to 472 and row 1 spans 472 to 842, so the two rows meet without a gap.
constexpr int rowTop[2] = { 100, 472 };
constexpr int rowHeight[2] = { 372, 370 };
constexpr float ghostTop[2] = { 100.5f, 471.5f };

// Slots 0 to numColumns - 1 fill row 0 and the rest fill row 1; slot numColumns + 3 gives (3, 1).
juce::Point<int> cellOfSlot (int slot)
{
    return slot < Quillet::numColumns ? juce::Point<int> (slot, 0) : juce::Point<int> (slot - Quillet::numColumns, 1);
}
} // namespace

Board::Board (QuilletAudioProcessor& p, QuilletEditor& e)
    : processor (p), editor (e), powerButton (KTArt::powerStrip), patchSurface (this)
{
    logoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    logoButton.setPaintingIsUnclipped (true);

    setOpaque (true);
    backgroundImage = KTArt::image ("board_png");

    addAndMakeVisible (powerButton);
    addAndMakeVisible (patchSurface);
    // Kept above the panels, which are added after it on every rebuild, so cables stay drawn over
    // them.
    patchSurface.setAlwaysOnTop (true);

    powerButton.setName ("power");
    powerButton.setState (1);

    {
        // Held from the first rebuild until the board listens: a host's graph update in between
        // would otherwise replace modules under panels that nobody detaches.
        const StateLock::ScopedLockType sl (processor.getStateLock());
        refresh();
        powerButton.bindTo (dynamic_cast<QLAudioParameterFloat*> (processor.masterBypass), true);
        processor.listener = this;
    }

    addAndMakeVisible (logoButton);
    logoButton.onClick = [this]
    {
        editor.aboutComponent.setVisible (true);
        editor.addChildComponent (editor.aboutComponent);
    };
}

Board::~Board()
{
    {
        // No graph update can reach the board after this, and no module pushes into a display
        // that is about to go: the audio thread is held out while the links are cleared.
        const StateLock::ScopedLockType state (processor.getStateLock());
        {
            const juce::ScopedLock audio (processor.getCallbackLock());
            QuilletAudioProcessor::Listener* self = this;
            // Clears the listener only while it still points at this board, so a listener stored
            // by another board is left in place.
            processor.listener.compare_exchange_strong (self, nullptr);
            for (auto& panel : panels)
                panel->detach();
            // Audio-thread code stops pushing into visualizers owned by panels that are about to
            // be deleted.
            for (auto& node : processor.nodes)
                if (node != nullptr)
                    node->visualizer.store (nullptr);
        }
        // The panels are deleted while the state lock is still held, so a graph update waiting on
        // the lock finds an empty list.
        while (! panels.empty())
            panels.pop_back();
    }
    // Stopped so that a rebuild requested before destruction never runs on this board.
    stopTimer();
}

//==============================================================================
juce::Array<QLPanel*> Board::getPanelList()
{
    // Raw pointers in the list's row-then-column order; the board still owns the panels, and the
    // next refresh() deletes them.
    juce::Array<QLPanel*> list;
    for (auto& panel : panels)
        list.add (panel.get());
    return list;
}

float Board::getUiScale() const
{
    return editor.uiScale;
}

juce::Point<int> Board::slotAt (juce::Point<int> p) noexcept
{
    if (p.x < 83 || p.x > 1625)
        return { -1, -1 };
    // The row bands are 101 to 471 and 472 to 842; any point outside them is off the grid.
    const int row = (p.y >= 101 && p.y <= 471) ? 0 : (p.y >= 472 && p.y <= 842) ? 1 : -1;
    if (row < 0)
        return { -1, -1 };
    // With x = 200: 200 / 69.5 = 2.88, floor gives 2, minus 1 gives column 1. A column past the
    // grid is not clamped here; isSlotAvailable rejects it.
    return { (int) std::floor ((double) p.x / (double) slotWidth) - 1, row };
}

juce::Point<int> Board::getSlotFromMouseDrag (juce::Point<int> designPoint)
{
    return slotAt (designPoint);
}

bool Board::isSlotAvailable (juce::Point<int> cell, int width, QLPanel* ignoring)
{
    // Bounds first, so a (-1, -1) hover cell or a module running past the last column never fits.
    if (cell.x + width > Quillet::numColumns || cell.x < 0 || cell.y < 0 || cell.y > 1)
        return false;

    // The nearest neighbours by column, so that a panel being moved (whose place in the list
    // no longer follows its column) is still seen where it is.
    QLPanel* left = nullptr;
    QLPanel* right = nullptr;
    for (auto& panel : panels)
    {
        if (panel.get() == ignoring || panel->row != cell.y)
            continue;
        if (panel->column <= cell.x && (left == nullptr || panel->column >= left->column))
            left = panel.get();
        if (panel->column > cell.x && (right == nullptr || panel->column < right->column))
            right = panel.get();
    }

    // It fits when the left neighbour ends at or before cell.x and the right one starts at or
    // after cell.x + width. Example: a left panel at 2 with width 3 covers 2 to 4, so cell 5 with
    // width 2 fits against a right panel at 7.
    return (left == nullptr || cell.x >= left->column + left->widthInSlots)
        && (right == nullptr || cell.x + width <= right->column);
}

void Board::repositionPanels()
{
    const float s = getUiScale();
    // A zero scale would collapse every panel, so the layout is left as it is.
    if (s == 0.0f)
        return;

    float rowCursor[2] = { panelOriginX, panelOriginX };
    float remainder[2] = { designWidth - panelOriginX, designWidth - panelOriginX };
    // Scales below the editor's minimum fall back to its default scale, so panels never get a
    // transform that small.
    const auto transform = juce::AffineTransform::scale (s >= QuilletEditor::minimumScale ? s : QuilletEditor::defaultScale);

    // Walks slots in order with one x cursor per row. A panel advances the walk by its width, and
    // an empty slot advances the cursor by one slot width.
    for (int b = 0; b < Quillet::numSlots;)
    {
        const auto cell = cellOfSlot (b);
        const int r = cell.y;
        const auto found = std::find_if (panels.begin(), panels.end(), [cell] (const std::unique_ptr<QLPanel>& panel)
                                         { return panel->column == cell.x && panel->row == cell.y; });
        if (found != panels.end())
        {
            auto& panel = **found;
            // At least 1, so a panel claiming zero width still moves the walk forward.
            const int w = juce::jmax (1, panel.widthInSlots);
            const float a = juce::jmin (remainder[r], (float) w * slotWidth);
            const float x0 = rowCursor[r], x1 = rowCursor[r] + a;
            // Both ends are rounded and the width is their difference, so neighbours share an
            // edge. A width-2 panel at 82.6 spans 83 to 222 (width 139), and the next starts at
            // 221.6, which rounds to 222.
            panel.setBounds (juce::roundToInt (x0), rowTop[r], juce::roundToInt (x1) - juce::roundToInt (x0), rowHeight[r]);
            panel.setTransform (transform);
            rowCursor[r] = x1;
            remainder[r] -= a;
            b += w;
        }
        else
        {
            const float a = juce::jmin (remainder[r], slotWidth);
            rowCursor[r] += a;
            remainder[r] -= a;
            ++b;
        }
    }

    // Run after every panel has moved, so the cables read the new socket positions.
    patchSurface.followLayout();
}

//==============================================================================
void Board::refresh()
{
    {
        // Panels are deleted and built with the state lock held, so a detach from a host's
        // graph update never meets a list being changed.
        const StateLock::ScopedLockType state (processor.getStateLock());
        {
            // A panel may still hold links into its module (a rebuild without a graph update
            // before it); they go while no block is being processed.
            const juce::ScopedLock audio (processor.getCallbackLock());
            for (auto& panel : panels)
                panel->detach();
        }
        while (! panels.empty())
            panels.pop_back();

        for (int slot = 0; slot < Quillet::numSlots; ++slot)
        {
            auto* node = processor.nodes[(size_t) slot].get();
            // Empty slots, placeholders and nodes whose parameters are not assigned get no panel.
            if (node == nullptr || node->isDummy.load() || ! node->paramsAssigned)
                continue;

            auto panel = PanelFactory::create (node->typeName, *this);
            // A type the factory cannot build is left without a panel.
            if (panel == nullptr)
                continue;

            panel->setSlotAndRow (cellOfSlot (slot));
            panel->attachToNode (node);
            addAndMakeVisible (*panel);

            // Inserted after equal keys, keeping the list sorted by (row, column), which
            // getPanelList promises.
            const auto before = std::upper_bound (panels.begin(), panels.end(), panel,
                                                  [] (const std::unique_ptr<QLPanel>& a, const std::unique_ptr<QLPanel>& b)
                                                  { return std::make_pair (a->row, a->column) < std::make_pair (b->row, b->column); });
            panels.insert (before, std::move (panel));
        }
    }

    // Run outside the state lock, after the list is complete and before panels are laid out and
    // their jacks synced.
    patchSurface.syncConnections();
    repositionPanels();
    for (auto& panel : panels)
        panel->syncJackConnections();

    ++rebuildCount;
}

void Board::shouldRefresh()
{
    // Each request restarts the timer, so a burst of graph updates ends in one rebuild 16 ms after
    // the last request.
    startTimer (refreshDelayMs);
}

void Board::shouldDetachAll()
{
    jassert (processor.getStateLock().isHeldByCurrentThread());
    // Runs on the graph update's thread under the state lock, never waiting for the message
    // thread.
    for (auto& panel : panels)
        panel->detach();
}

void Board::timerCallback()
{
    // Stopped first: a request that arrives during the rebuild starts the timer again.
    stopTimer();
    refresh();
}

//==============================================================================
void Board::itemDragMove (const SourceDetails& details)
{
    draggedUnitName = details.description.toString();

    const float s = getUiScale();
    if (s <= 0.0f)
        return;
    // Local pixels are divided by the scale and truncated to design pixels. At scale 0.5, (300,
    // 250) becomes (600, 500), which is column 7 in row 1.
    const juce::Point<int> design ((int) ((float) details.localPosition.x / s), (int) ((float) details.localPosition.y / s));
    const auto cell = slotAt (design);
    if (cell == hoverSlot)
        return;

    // A cell that does not fit leaves hoverSlot at the last cell that did, so the ghost and a
    // later drop keep that cell.
    if (! isSlotAvailable (cell, Quillet::getUnitWidth (draggedUnitName), nullptr))
        return;

    ghostImage = UnitList::pictureFor (draggedUnitName);
    hoverSlot = cell;
    repaint();
}

void Board::itemDragExit (const SourceDetails&)
{
    hoverSlot = { -1, -1 };
    repaint();
}

void Board::itemDropped (const SourceDetails&)
{
    // Checks against the panels again, since the panels may have changed after the last hover
    // move.
    if (! isSlotAvailable (hoverSlot, Quillet::getUnitWidth (draggedUnitName), nullptr))
        return;

    createDroppedModule();

    hoverSlot = { -1, -1 };
    repaint();
    repositionPanels();
}

// Unlike isSlotAvailable, reads the processor's nodes, so it sees modules whose panels are not
// built yet.
bool Board::processorHasRoom (juce::Point<int> cell, int width) const
{
    jassert (processor.getStateLock().isHeldByCurrentThread());
    if (cell.x < 0 || cell.y < 0 || cell.y > 1 || width <= 0 || cell.x + width > Quillet::numColumns)
        return false;

    const int rowStart = cell.y * Quillet::numColumns;
    for (int c = 0; c < Quillet::numColumns; ++c)
    {
        const auto& node = processor.nodes[(size_t) (rowStart + c)];
        if (node == nullptr || node->isDummy.load())
            continue;
        const bool covered = c >= cell.x && c < cell.x + width;
        // A module at column 3 covering 3 slots reaches 3 to 5, so a cell at 5 is blocked (3 + 3 >
        // 5) and a cell at 6 is not.
        const bool reachesIn = c < cell.x && c + Quillet::getSlotsCovered (node->typeName) > cell.x;
        if (covered || reachesIn)
            return false;
    }
    return true;
}

void Board::createDroppedModule()
{
    const int width = Quillet::getUnitWidth (draggedUnitName);
    if (Quillet::getUnitIndex (draggedUnitName) < 0)
        return;
    // With no hover cell, (-1, -1) gives a negative slot, and the check below returns before any
    // lock is taken.
    const int slot = hoverSlot.y * Quillet::numColumns + hoverSlot.x;
    if (slot < 0 || slot >= Quillet::numSlots)
        return;

    const StateLock::ScopedLockType state (processor.getStateLock());
    // The state lock comes first and the callback lock after it, the order the editor uses
    // everywhere.
    const juce::ScopedLock audio (processor.getCallbackLock());

    // The panels may be older than the processor's slots (a state load waiting for its
    // rebuild): the slots themselves decide, so a drop never replaces a real module.
    if (! processorHasRoom (hoverSlot, width))
        return;

    auto module = Quillet::createModule (draggedUnitName, &processor, juce::ValueTree());
    if (module == nullptr)
        return;
    module->setSlot (slot);
    // Ownership moves to the processor, and the module's slot is set before the move.
    processor.placeNode (std::move (module));
}

//==============================================================================
void Board::mouseUp (const juce::MouseEvent& e)
{
    // Any button release on the board itself clears every panel's selection before a right-button
    // menu opens.
    for (auto& panel : panels)
        if (panel->isSelected())
            panel->deselect();

    if (e.mods.isRightButtonDown())
        showBoardMenu();
}

void Board::showBoardMenu()
{
    BoardMenu::show (processor, *this);
}

void Board::paint (juce::Graphics& g)
{
    const juce::Colour boardColour (0xff1e1e1e);
    if (backgroundImage.isValid() && ! getLocalBounds().isEmpty())
    {
        // The picture stretched to the board's size over the board's colour, made once per size
        // rather than per paint: without transparent pixels, drawing it is a plain copy.
        if (scaledBackground.getBounds() != getLocalBounds())
        {
            // Opaque RGB image, the board colour under the resampled picture; rebuilt only when
            // the board's size changes.
            scaledBackground = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
            juce::Graphics bg (scaledBackground);
            bg.fillAll (boardColour);
            bg.drawImageAt (KTArt::resampledForScreen (backgroundImage, getWidth(), getHeight()), 0, 0);
        }
        g.drawImageAt (scaledBackground, 0, 0);
    }
    else
    {
        g.fillAll (boardColour);
    }

    if (hoverSlot.x != -1 && hoverSlot.y != -1 && ghostImage.isValid())
    {
        // The ghost's x in design pixels matches the layout's slot start, for example 82.6 + 69.5
        // * 2 = 221.6 for column 2; the whole image is then scaled to screen pixels.
        const auto x = (float) (82.6 + 69.5 * (double) hoverSlot.x);
        const auto y = hoverSlot.y == 0 ? ghostTop[0] : ghostTop[1];
        g.setOpacity (0.8f);
        g.drawImageTransformed (ghostImage, juce::AffineTransform::translation (x, y).scaled (getUiScale()));
    }
}

void Board::resized()
{
    const float s = getUiScale();
    // Design coordinates are multiplied by the scale and truncated, so the power switch and logo
    // move with the editor size.
    powerButton.setBounds ((int) (1483 * s), (int) (39 * s), (int) (19 * s), (int) (19 * s));
    // Kept at the full design size, with the transform below doing the scaling, as the panels do
    // in repositionPanels.
    patchSurface.setBounds (0, 0, 1626, 1024);
    logoButton.setBounds ((int) (117 * s), (int) (14 * s), (int) (74 * s), (int) (74 * s));
    patchSurface.setTransform (juce::AffineTransform::scale (s));
    repositionPanels();
}

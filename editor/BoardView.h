#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuilletAudioProcessor;
class PatchSurface;
class QLPanel;

/** What the module panels and the cable layer need of the board that holds them:
    the processor, the cable layer, the panel list, the editor's scale and the slot grid. The
    board implements it; panels reach it through QLPanel::board, the cable layer (which carries
    the sockets' drags) through its own link.

    Threading rule for the whole editor, where it meets the engine: every read or change of a jack
    record, a module or a module's state tree from editor code runs on the message thread with the
    processor's state lock held (QuilletAudioProcessor::getStateLock()); the callback lock, when
    needed, is taken after it. The graph update holds the state lock while it asks the board to
    detach its panels and while it replaces modules and jack records, so a panel, socket, knob or
    cable either sees the records whole or finds itself detached. The board therefore answers the
    processor's detach request by calling QLPanel::detach() on every panel right there (on the
    graph update's thread, never waiting for the message thread), and builds and deletes panels
    with the state lock held, so a detach never meets a half-built or half-deleted panel.
    Timers that read records only try the state lock and skip a tick when it is taken. Nothing
    that holds the state lock waits for the message thread. */
class BoardView
{
public:
    virtual ~BoardView() = default;

    virtual QuilletAudioProcessor& getProcessor() = 0;

    /** The cable layer drawn over the panels. */
    virtual PatchSurface* getPatchSurface() = 0;

    /** The panels on the board, sorted by row, then column. */
    virtual juce::Array<QLPanel*> getPanelList() = 0;

    /** Screen pixels per design pixel. */
    virtual float getUiScale() const = 0;

    /** (column, row) of the grid cell under a design point, or (-1, -1) off the grid. */
    virtual juce::Point<int> getSlotFromMouseDrag (juce::Point<int> designPoint) = 0;

    /** Whether a module of that width fits at (column, row), not counting the given panel. */
    virtual bool isSlotAvailable (juce::Point<int> columnAndRow, int widthInSlots, QLPanel* ignoring) = 0;

    /** Places every panel from its column and row and lets the cable layer follow. */
    virtual void repositionPanels() = 0;

    /** The board component itself (panels convert points into its coordinates). */
    virtual juce::Component& getBoardComponent() = 0;
};

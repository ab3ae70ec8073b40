#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "editor/BoardView.h"
#include "widgets/KTJack.h"

/** The transparent layer over the board's panels that draws the patch cables, owns the cable
    drag (a drag that starts on a socket: picking a cable up, offering target sockets, drawing the
    dragged cable) and commits a dropped cable through the processor. It keeps its own list of
    cables (pairs of jack identifiers, rebuilt from the jack records) and a colour per jack, kept
    for as long as the jack exists, so cables keep their colours across panel rebuilds.

    The layer covers the whole board, so repainting it re-renders every panel under it: it only
    ever repaints what a cable covers, before and after it changes (the dragged cable at each drag
    step; a cable that moved in a layout, came, went or changed colour).

    Jack records are looked up by identifier with the processor's non-inserting look-up, under the
    state lock, at every paint; the sockets of the drag are held as safe pointers, so a panel
    rebuilt during a drag simply ends it. */
class PatchSurface : public juce::Component,
                     public juce::MultiTimer,
                     public KTJack::CableHandler
{
public:
    enum TimerId
    {
        repaintTimerId = 0,
        stopTimerId = 1
    };

    static constexpr int numColours = 15;
    static constexpr int repaintIntervalMs = 16;
    static constexpr int stopDelayMs = 50;
    static constexpr float cableThickness = 7.0f;

    explicit PatchSurface (BoardView* board);
    ~PatchSurface() override;

    /** Rebuilds the cable list from the processor's jack records, giving new cables colours. */
    void syncConnections();

    /** Ends a cable drag, committing the cable when a target socket is set. */
    void clearTempWire();

    /** Moves the dragged cable (from a socket to a target socket or to a point in design pixels)
        and repaints what it covered and covers now. */
    void setTempWire (KTJack* from, KTJack* to, juce::Point<int> designEnd);

    /** Follows a layout: repaints the cables that moved, now and every 16 ms for 50 ms (the
        board calls it after each layout). */
    void followLayout();

    // KTJack::CableHandler: a drag on a socket picks up its cable or starts a new one, offers the
    // socket under the pointer and draws the cable; the release commits it.
    void socketDragged (KTJack& socket, juce::Point<int> position) override;
    void socketReleased (KTJack& socket, juce::Point<int> position) override;

    void drawCable (juce::Graphics& g, KTJack* from, KTJack* to, int index);
    void paint (juce::Graphics&) override;
    void timerCallback (int timerID) override;

    /** The colour index given to a jack, or -1. */
    int colourIndexOf (const juce::String& jackId) const;

    /** The layer's pixels a cable from a socket to a socket, or to tempEnd, can touch; empty
        without a start socket. */
    juce::Rectangle<int> cableArea (KTJack* from, KTJack* to) const;

    juce::Component::SafePointer<KTJack> tempFrom;
    juce::Component::SafePointer<KTJack> tempTo;
    juce::Point<int> tempEnd;
    bool isDrawingTempWire = false;
    BoardView* board = nullptr;
    juce::Colour cableColours[numColours];
    std::vector<std::pair<juce::String, juce::String>> connections;
    std::unordered_map<juce::String, int> jackColours;

    /** The colour index of the next new entry: the count of entries ever made, modulo the
        colours, so that forgetting the jacks that have gone changes no colour to come. */
    int nextColour = 0;

    /** The far end of the cable the drag under way picked up (the start of the dragged
        cable), or nullptr. */
    juce::Component::SafePointer<KTJack> replugSource;

private:
    void giveColourIfNone (const juce::String& jackId);

    /** The colour index the next new entry of jackColours takes, moving the count on. */
    int takeNextColour() noexcept;

    /** The socket's panel, when it sits on one of this board's panels. */
    QLPanel* panelOf (KTJack& socket) const;

    /** The panel under a point of a socket's pixels (design pixels of the board into
        designPoint), or nullptr. */
    QLPanel* findPanelUnder (KTJack& socket, juce::Point<int> position, juce::Point<int>& designPoint) const;

    /** The curve of a cable between two points of the layer. */
    juce::Path cablePath (juce::Point<int> start, juce::Point<int> end) const;

    /** A listed cable as it was last asked to be painted: its ends, colour and area. */
    struct PaintedCable
    {
        juce::String from, to;
        int colourIndex = 0;
        juce::Rectangle<int> area;

        bool operator== (const PaintedCable& other) const
        {
            return from == other.from && to == other.to && colourIndex == other.colourIndex && area == other.area;
        }
    };

    /** Every listed cable with both sockets on screen, as it would be painted now. The caller
        holds the state lock. */
    std::vector<PaintedCable> listedCables() const;

    /** The colour a cable is drawn in, by its start jack, else by its place in the list. */
    int colourIndexFor (const juce::String& fromJack, int index) const;

    /** Repaints every cable that changed since it was last asked to be painted (moved, gone,
        new, or in another colour), where it was and where it is now. The caller holds the state
        lock. */
    void repaintChangedCables();

    /** One step of following a layout; false when the state lock was busy. */
    bool followLayoutStep();

    /** Repaints the dragged cable where it was and where it is now, as one area. */
    void repaintTempWire();

    /** The socket whose drag is under way. */
    juce::Component::SafePointer<KTJack> draggedSocket;
    std::vector<PaintedCable> paintedCables;
    juce::Rectangle<int> paintedTempWireArea;
    bool layoutSettled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchSurface)
};

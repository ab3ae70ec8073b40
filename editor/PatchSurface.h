#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "editor/BoardView.h"

class KTJack;

/** The transparent layer over the board's panels that draws the patch cables and the cable being
    dragged, and commits a dropped cable through the processor. It keeps its own list of cables
    (pairs of jack identifiers, rebuilt from the jack records) and a colour per jack that only
    grows, so cables keep their colours across panel rebuilds.

    Jack records are looked up by identifier with the processor's non-inserting look-up, under the
    state lock, at every paint; the sockets of the drag are held as safe pointers, so a panel
    rebuilt during a drag simply ends it. */
class PatchSurface : public juce::Component,
                     public juce::MultiTimer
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

    explicit PatchSurface (BoardView* board);
    ~PatchSurface() override;

    /** Rebuilds the cable list from the processor's jack records, giving new cables colours. */
    void syncConnections();

    /** Ends a cable drag, committing the cable when a target socket is set. */
    void clearTempWire();

    /** Updates the drag from a socket's drag event and keeps the repaint timer running. */
    void setTempWire (KTJack* from, KTJack* to, juce::Point<int> designEnd);

    /** Starts the layout repaint: every 16 ms for 50 ms (the board calls it after each layout). */
    void followLayout();

    void drawCable (juce::Graphics& g, KTJack* from, KTJack* to, int index);
    void paint (juce::Graphics&) override;
    void timerCallback (int timerID) override;

    /** The colour index given to a jack, or -1. */
    int colourIndexOf (const juce::String& jackId) const;

    juce::Component::SafePointer<KTJack> tempFrom;
    juce::Component::SafePointer<KTJack> tempTo;
    juce::Point<int> tempEnd;
    bool isDrawingTempWire = false;
    BoardView* board = nullptr;
    juce::Colour cableColours[numColours];
    std::vector<std::pair<juce::String, juce::String>> connections;
    std::unordered_map<juce::String, int> jackColours;

private:
    void giveColourIfNone (const juce::String& jackId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchSurface)
};

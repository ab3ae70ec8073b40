#pragma once

#include "widgets/AudioVisualizerRing.h"
#include "widgets/KTSignalMonitor.h"

class NodeBase;

/** The signal scope of a control-signal panel: the kit's scope screen drawing the level ring
    that the module fills from the audio thread.

    Linking: linkTo() makes the module push its output into the ring; unlink() (the panel's
    detach) and the destructor end the link under the processor's callback lock, so no block is
    ever pushed into a ring that has gone. Both run while the module still exists: the graph
    update detaches panels before it replaces any module, and the board detaches its panels
    before it deletes them. */
class ScopeDisplay : public KTSignalMonitor
{
public:
    ScopeDisplay();
    ~ScopeDisplay() override;

    /** The picture shown faintly on the glass; the screen is redrawn when it already exists. */
    void setIcon (const juce::Image& picture);

    void linkTo (NodeBase& node);
    void unlink();
    bool isLinked() const noexcept { return ring.getFeedingNode() != nullptr; }

    /** One 16 ms animation tick: whether the trace was repainted. A fed trace repaints every
        tick; once the module reports no input, every second tick for 120 ticks, then not until
        it is fed again. */
    bool tick();

    AudioVisualizerRing ring;
    int idleTicks = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeDisplay)
};

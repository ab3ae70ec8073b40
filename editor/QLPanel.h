#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <unordered_map>
#include <vector>

#include "editor/BoardView.h"

class KTJack;
class KTKnob;
class NodeBase;
class QLAudioParameterFloat;
class QLJackNode;

/** Base of every module panel: the module's face with its screws and selection border, selection
    by a click, picking up by a long press and moving to free slots, removal with Delete or
    Backspace, the CV modulation shown on knobs and a 16 ms animation tick for displays.

    A panel is drawn through a PanelImageCache: the board's repaints copy its picture, and only
    what asked for a repaint (a knob that turned, a meter that moved) is drawn again. Whatever
    changes the look of a panel or of one of its parts must therefore repaint that part, as
    every widget of the kit does.

    Panels bind their sockets and knobs through bindSocket and bindKnob, so that detach() can let
    go of all of them in one place: the board calls detach() from the graph update (on the thread
    that runs it, with the processor's state lock held) before any module or jack record is
    replaced. A detached panel never touches the engine again and is never attached again; the
    board's rebuild deletes it. */
class QLPanel : public juce::Component,
                public juce::MultiTimer,
                public juce::KeyListener
{
public:
    enum TimerId
    {
        pickUpTimer = 0,
        modulationTimer = 1,
        animationTimer = 2
    };

    static constexpr int pickUpDelayMs = 120;
    static constexpr int tickIntervalMs = 16;
    static constexpr float slotWidth = 69.5f;
    static constexpr int panelHeight = 371;
    static constexpr int modulationSamples = 32;

    QLPanel (BoardView* board, int widthInSlots, const char* faceImageData, int faceImageSize);
    ~QLPanel() override;

    void setSlotAndRow (juce::Point<int> columnAndRow, bool ignored = false);

    /** The slot the panel shows its module at: column + 21 x row. */
    int getSlot() const noexcept;

    virtual void attachToNode (NodeBase*) {}
    /** Shows the values of a module state on the panel's controls without binding them to
        anything: the panel as a module with that state looks when it lands (its picture). */
    virtual void showValuesOf (const juce::ValueTree& /*moduleState*/) {}
    virtual void detachWithNode() {}
    /** Offers the free, compatible socket under a board point (design pixels) as a cable target
        and lights it; with dragEnded set, turns all lights off. Works over the bound sockets. */
    virtual KTJack* getPatchCableDestination (KTJack* start, juce::Point<int> boardPoint, bool dragEnded);
    virtual void resetJackSelection();
    bool keyPressed (const juce::KeyPress& key, juce::Component* originator) override;
    virtual NodeBase* getNode() { return attachedNode.load(); }
    virtual void syncJackConnections() {}
    /** Pulls out every cable at the panel's sockets. */
    virtual void cleanup();
    virtual void animationTimerTick() {}
    void timerCallback (int timerID) override;

    /** Lets go of the engine: clears every socket's record link, unbinds the knobs, stops the
        timers and runs detachWithNode. Runs with the state lock held; idempotent. */
    void detach();
    bool isDetached() const noexcept { return detached.load(); }

    /** Selection: the panel wants the keyboard focus and listens to its own keys. */
    bool isSelected() const;
    void select();
    void deselect();

    /** Removes the module (after pulling out its cables), as Delete and the menu's remove do. */
    void removeModule();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void childBoundsChanged (juce::Component*) override;

    juce::Image screwImage;
    juce::Image faceImage;
    int widthInSlots = 1;
    int column = 0;
    int row = 0;
    BoardView* board = nullptr;
    bool pickedUp = false;
    int presetSource = -1;
    juce::String presetName;
    std::unordered_map<juce::String, KTKnob*> modulatedKnobs;
    int pixelWidth = 0;
    int slotBeforeMove = -1;
    juce::Point<int> mouseDownPoint;

protected:
    /** Links a socket to a module's jack record (and the record back to the socket) and hands
        its drags to the board's cable layer. An empty or unknown identifier binds no record.
        Call from attachToNode. */
    void bindSocket (KTJack& socket, const juce::String& jackId);

    /** Binds a knob to a host parameter; the knob then commits under the state lock. */
    void bindKnob (KTKnob& knob, QLAudioParameterFloat* parameter);

    /** Remembers the module; call from attachToNode. */
    void setAttachedNode (NodeBase* node)
    {
        if (! isDetached())
            attachedNode.store (node);
    }

    /** The knob starts showing the modulation coming into the socket (jackConnected's step). */
    void showModulation (KTJack& own, KTKnob& knob);

    /** The knob fed by that socket stops showing modulation (jackDisconnected's step). */
    void hideModulation (KTJack& own);

    /** Sockets bound in attachToNode, in binding order. */
    const std::vector<KTJack*>& getBoundSockets() const noexcept { return boundSockets; }

private:
    void pickUpTimerFired();
    void updateModulation();
    void dragPickedUp (const juce::MouseEvent& e);
    void commitMove();

    /** Draws the face; at a scale other than 1 from a copy resampled once to the screen size,
        placed on whole screen pixels, so a repaint only copies it. */
    void paintFace (juce::Graphics& g, int w, int h);

    juce::Image scaledFace;
    float scaledFaceScale = 0.0f;
    std::vector<KTJack*> boundSockets;
    std::vector<KTKnob*> boundKnobs;
    std::atomic<NodeBase*> attachedNode { nullptr };
    std::atomic<bool> detached { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QLPanel)
};

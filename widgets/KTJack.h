#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/QLJackWidget.h"

class QLJackNode;
class StateLock;

/** The on-screen patch socket of a module panel. It shows one jack record, lights while the
    pointer is over it or while it is offered as the target of a dragged cable, and reports the
    drags that start on it to its cable handler (the cable layer), which picks up, draws and
    commits the cables.

    The record link (jackNode) is only read or written with the processor's state lock held: the
    graph update clears it through the panel's detach before the records are replaced. */
class KTJack : public juce::Component,
               public juce::Timer,
               public QLJackWidget
{
public:
    /** What a panel learns of cables plugged into or pulled out of its sockets. The engine's
        calls (with its own jack type) reach the socket versions. A panel that implements the
        socket versions adds `using KTJack::Listener::jackConnected;` and the same for
        jackDisconnected, so that both stay visible. */
    class Listener : public QLJackWidget::Listener
    {
    public:
        virtual void jackConnected (KTJack* own, KTJack* other) = 0;
        virtual void jackDisconnected (KTJack* own) = 0;

        void jackConnected (QLJackWidget* own, QLJackWidget* other) final;
        void jackDisconnected (QLJackWidget* own) final;
    };

    /** Carries the cables: told of every drag and release that starts on a socket, with the
        pointer's position in the socket's own pixels. */
    class CableHandler
    {
    public:
        virtual ~CableHandler() = default;
        virtual void socketDragged (KTJack& socket, juce::Point<int> position) = 0;
        virtual void socketReleased (KTJack& socket, juce::Point<int> position) = 0;
    };

    static constexpr int highlightDelayMs = 16;

    KTJack();
    ~KTJack() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    bool highlighted = false;
    juce::Image jackImage;
    QLJackNode* jackNode = nullptr;
    /** The key of jackNode in the processor's jack map ("i_id"), kept with the link. */
    juce::String jackId;
    /** The processor's state lock, which guards the link; set with it. */
    const StateLock* recordLock = nullptr;
    /** Where the socket's drags go; set by the panel that binds it. It must outlive the socket
        (the board owns the cable layer and the panels). */
    CableHandler* cableHandler = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTJack)
};

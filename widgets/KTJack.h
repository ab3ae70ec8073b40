#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/QLJackWidget.h"

class QLJackNode;
class StateLock;
class QLPanel;

/** The on-screen patch socket of a module panel. It shows one jack record, lights while the
    pointer is over it or while a panel offers it as the target of a dragged cable, and starts,
    picks up and drops cables: the cable layer draws and commits them.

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

    static constexpr int highlightDelayMs = 16;

    KTJack();
    ~KTJack() override;

    /** The panel this socket sits on, or nullptr. */
    QLPanel* getPanel() const;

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
    juce::Component::SafePointer<KTJack> replugSource;

private:
    /** The panel under an event's position, in design pixels of the board, or nullptr. */
    QLPanel* findPanelUnder (const juce::MouseEvent& e, juce::Point<int>& designPoint) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTJack)
};

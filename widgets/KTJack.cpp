/*
 * Implements the patch socket: it loads its two-frame picture, repaints on pointer changes so that
 * paint can choose the lit or unlit frame, and passes drags and releases on to the cable handler
 * in the socket's own pixels. On destruction it clears the jack record's back-link under the state
 * lock.
 */
#include "widgets/KTJack.h"

#include "engine/QLJackNode.h"
#include "engine/StateLock.h"
#include "widgets/KTArt.h"

void KTJack::Listener::jackConnected (QLJackWidget* own, QLJackWidget* other)
{
    // Jacks that are not sockets are dropped; `other` is passed on even when its cast gives null.
    if (auto* socket = dynamic_cast<KTJack*> (own))
        jackConnected (socket, dynamic_cast<KTJack*> (other));
}

void KTJack::Listener::jackDisconnected (QLJackWidget* own)
{
    if (auto* socket = dynamic_cast<KTJack*> (own))
        jackDisconnected (socket);
}

KTJack::KTJack()
{
    jackImage = KTArt::image ("jack_png");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
}

KTJack::~KTJack()
{
    // Records outlive the editor: a record must not keep pointing at a socket that is gone.
    if (recordLock != nullptr)
    {
        const StateLock::ScopedLockType sl (*recordLock);
        // The link is cleared only if the record still points here, since another socket may have
        // taken the record.
        if (jackNode != nullptr && jackNode->jackComponent == this)
            jackNode->jackComponent = nullptr;
        jackNode = nullptr;
    }
}

void KTJack::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTJack::mouseExit (const juce::MouseEvent&) { repaint(); }
void KTJack::mouseDown (const juce::MouseEvent&) { repaint(); }

void KTJack::timerCallback()
{
    repaint();
    // One-shot timer: a start gives a single delayed repaint.
    stopTimer();
}

void KTJack::paint (juce::Graphics& g)
{
    if (! jackImage.isValid())
        return;
    const bool lit = isMouseOverOrDragging() || highlighted;
    // The lit frame sits below the unlit one, starting at half the image height. The source area
    // is the component's own size, so nothing is scaled.
    g.drawImage (jackImage, 0, 0, getWidth(), getHeight(), 0, lit ? jackImage.getHeight() / 2 : 0, getWidth(), getHeight());
}

void KTJack::mouseDrag (const juce::MouseEvent& e)
{
    if (cableHandler != nullptr)
        cableHandler->socketDragged (*this, e.getEventRelativeTo (this).getPosition());
}

void KTJack::mouseUp (const juce::MouseEvent& e)
{
    repaint();
    if (cableHandler != nullptr)
        cableHandler->socketReleased (*this, e.getEventRelativeTo (this).getPosition());
}

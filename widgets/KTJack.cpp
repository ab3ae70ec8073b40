#include "widgets/KTJack.h"

#include "editor/PatchSurface.h"
#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTArt.h"

void KTJack::Listener::jackConnected (QLJackWidget* own, QLJackWidget* other)
{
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
        if (jackNode != nullptr && jackNode->jackComponent == this)
            jackNode->jackComponent = nullptr;
        jackNode = nullptr;
    }
}

QLPanel* KTJack::getPanel() const
{
    return findParentComponentOfClass<QLPanel>();
}

void KTJack::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTJack::mouseExit (const juce::MouseEvent&) { repaint(); }
void KTJack::mouseDown (const juce::MouseEvent&) { repaint(); }

void KTJack::timerCallback()
{
    repaint();
    stopTimer();
}

void KTJack::paint (juce::Graphics& g)
{
    if (! jackImage.isValid())
        return;
    const bool lit = isMouseOverOrDragging() || highlighted;
    g.drawImage (jackImage, 0, 0, getWidth(), getHeight(), 0, lit ? jackImage.getHeight() / 2 : 0, getWidth(), getHeight());
}

QLPanel* KTJack::findPanelUnder (const juce::MouseEvent& e, juce::Point<int>& designPoint) const
{
    auto* panel = getPanel();
    if (panel == nullptr || panel->board == nullptr)
        return nullptr;

    auto& boardComponent = panel->board->getBoardComponent();
    const auto onBoard = boardComponent.getLocalPoint (this, e.getPosition().toFloat());
    const float scale = panel->board->getUiScale();
    designPoint = { (int) (onBoard.x / scale), (int) (onBoard.y / scale) };

    for (auto* candidate : panel->board->getPanelList())
        if (candidate->getBounds().contains (designPoint))
            return candidate;
    return nullptr;
}

void KTJack::mouseDrag (const juce::MouseEvent& e)
{
    auto* panel = getPanel();
    if (panel == nullptr || panel->board == nullptr || panel->isDetached())
        return;
    auto* surface = panel->board->getPatchSurface();
    auto& processor = panel->board->getProcessor();

    KTJack* start = nullptr;
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        if (jackNode == nullptr)
            return; // a socket without a record starts nothing

        // Dragging a connected socket picks the cable up: it leaves both records at once and
        // its other end becomes the start of the dragged cable.
        if (jackNode->connectedTo != nullptr)
        {
            replugSource = dynamic_cast<KTJack*> (jackNode->connectedTo->jackComponent);
            processor.disconnectJack (jackId);
            if (surface != nullptr)
                surface->syncConnections();
        }
        start = replugSource != nullptr ? replugSource.getComponent() : this;
    }

    juce::Point<int> designPoint;
    KTJack* destination = nullptr;
    auto* under = findPanelUnder (e, designPoint);
    if (under != nullptr && under != start->getPanel())
        destination = under->getPatchCableDestination (start, designPoint, false);

    if (surface != nullptr)
        surface->setTempWire (start, destination, designPoint);
}

void KTJack::mouseUp (const juce::MouseEvent& e)
{
    repaint();
    auto* panel = getPanel();
    if (panel == nullptr || panel->board == nullptr)
        return;

    KTJack* start = replugSource != nullptr ? replugSource.getComponent() : this;
    juce::Point<int> designPoint;
    auto* under = findPanelUnder (e, designPoint);
    if (under != nullptr && under != start->getPanel())
        under->getPatchCableDestination (start, designPoint, true);

    if (auto* surface = panel->board->getPatchSurface())
        surface->clearTempWire();
    replugSource = nullptr;
}

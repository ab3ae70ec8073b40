/*
 * Ties the scope screen to its level ring and passes linking, unlinking and animation ticks
 * through to the ring and PanelDisplays.
 */
#include "panels/ScopeDisplay.h"

#include "panels/PanelDisplays.h"

ScopeDisplay::ScopeDisplay()
{
    visualizer.setSource (&ring);
}

ScopeDisplay::~ScopeDisplay()
{
    // The ring stops being fed before the visualizer lets go of it.
    unlink();
    visualizer.setSource (nullptr);
}

void ScopeDisplay::setIcon (const juce::Image& picture)
{
    icon = picture;
    if (screenImage.isValid())
        drawScreen();
}

void ScopeDisplay::linkTo (NodeBase& node)
{
    ring.attachTo (&node);
}

void ScopeDisplay::unlink()
{
    ring.detach();
}

bool ScopeDisplay::tick()
{
    const bool repaints = PanelDisplays::scopeTick (ring.isActive(), idleTicks);
    if (repaints)
        visualizer.repaint();
    return repaints;
}

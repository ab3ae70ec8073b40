// The framework declares its X11 layer only to a file that asks for it before its first include
// (this file therefore stays out of the precompiled header and the batched compilation).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowedTestKit.h"

#include <juce_events/juce_events.h>
// The framework's own hook into its event loop, for a connection whose events wait unseen.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <memory>

namespace WindowedTestKit
{
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

namespace
{
/** Sends what waits in the X connection's output buffer (a pointer warp stays there until then)
    and lets the framework handle every X event already read from the connection. A round trip
    (any query the framework or this kit makes) reads the events that came before its reply into
    the client's queue, where the event loop's watch on the connection never sees them: they
    would wait for the next event the server sends. */
void handleQueuedXEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        x->xSync (display, False);
        connection = x->xConnectionNumber (display);
    }
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}
} // namespace

bool waitFor (const std::function<bool()>& condition, int boundMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        handleQueuedXEvents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

bool handlePendingMessages()
{
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    return waitFor ([handled] { return *handled; });
}

namespace
{
struct XWindow
{
    ::Display* display = nullptr;
    ::Window window = 0;
};

XWindow xWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr)
        return {};
    return { windowSystem->getDisplay(), (::Window) peer->getNativeHandle() };
}

/** Whether the X input focus is in the component's window. */
bool hasFocus (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr && peer->isFocused();
}
} // namespace

bool isMapped (juce::Component& window)
{
    const auto xw = xWindowOf (window);
    if (xw.display == nullptr || xw.window == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XWindowAttributes attributes {};
    if (x->xGetWindowAttributes (xw.display, xw.window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;

    int rootX = 0, rootY = 0;
    ::Window child = 0;
    if (x->xTranslateCoordinates (xw.display, xw.window, attributes.root, 0, 0, &rootX, &rootY, &child) == 0)
        return false;

    const auto* peer = window.getPeer();
    const auto placed = (peer->getBounds().getPosition().toDouble() * peer->getPlatformScaleFactor()).roundToInt();
    return placed == juce::Point<int> (rootX, rootY);
}

bool show (juce::Component& window, bool makeActive)
{
    if (! hasDisplay())
        return false;
    juce::Desktop::setMousePosition ({ 1915, 1075 });
    // No title bar: the framework closes every open menu when a window with a title bar hears of
    // a change of its frame (the user may be dragging it), and a window manager sends such notices
    // whenever it likes. A plug-in's own window, inside a host's, has none either.
    window.addToDesktop (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    if (! waitFor ([&window] { return isMapped (window); }))
        return false;
    if (! makeActive)
        return true;

    // The window manager may take a while to act on a request; it is repeated until it has.
    int polls = 0;
    return waitFor ([&]
    {
        if (hasFocus (window))
            return true;
        if (polls++ % 100 == 0)
            window.toFront (true);
        return false;
    });
}

bool movePointer (juce::Component& window, juce::Point<int> localPoint)
{
    juce::Desktop::setMousePosition (window.localPointToGlobal (localPoint));
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    return waitFor ([&]
    {
        auto* target = window.getComponentAt (localPoint);
        return target != nullptr && source.getComponentUnderMouse() == target;
    });
}

void pointerEvent (juce::Component& window, juce::Point<int> localPoint, juce::ModifierKeys mods)
{
    window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, localPoint.toFloat(), mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
}
} // namespace WindowedTestKit

// The framework declares its X11 layer only to a file that asks for it before its first include
// (this file therefore stays out of the precompiled header and the batched compilation).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "widgets/HostKeyboardFocus.h"

bool HostKeyboardFocus::request (juce::Component& component)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || ! component.isShowing())
        return false;

    auto* display = windowSystem->getDisplay();
    const auto window = (::Window) peer->getNativeHandle();
    if (display == nullptr || window == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    const auto parentOf = [&] (::Window w) -> ::Window
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int numChildren = 0;
        if (x->xQueryTree (display, w, &root, &parent, &children, &numChildren) == 0)
            return 0;
        if (children != nullptr)
            x->xFree (children);
        return parent == root ? 0 : parent;
    };

    const auto parent = parentOf (window);
    if (parent == 0)
        return false; // a top-level window of its own

    x->xSetInputFocus (display, window, RevertToParent, CurrentTime);
    x->xSync (display, False);
    return true;
   #else
    juce::ignoreUnused (component);
    return false;
   #endif
}

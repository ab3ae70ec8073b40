// The framework declares its X11 layer only to a file that asks for it before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ForeignWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ForeignWindow
{
namespace
{
::Display* display()
{
    // When the framework has no window system instance there is no display, and no window can be
    // found.
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

long pidOf (::Display* d, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    // With only-if-exists set, None means no client on the display has named this atom, so no
    // window carries a process id.
    const auto pidAtom = x->xInternAtom (d, "_NET_WM_PID", True);
    if (pidAtom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Reads one 32-bit item. Xlib hands format-32 data back as longs, hence the unsigned long
    // read. Any other reply leaves -1.
    if (x->xGetWindowProperty (d, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        pid = (long) *reinterpret_cast<unsigned long*> (data);
    if (data != nullptr)
        x->xFree (data);
    return pid;
}

/** Searches the window and its descendants (a window manager frames the top-level windows). */
::Window search (::Display* d, ::Window window, int pid, int depth)
{
    auto* x = juce::X11Symbols::getInstance();
    // The root itself (depth 0) is never matched, and a window of the process counts only once it
    // is mapped and viewable.
    if (depth > 0 && pidOf (d, window) == pid)
    {
        XWindowAttributes attributes {};
        if (x->xGetWindowAttributes (d, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return window;
    }
    // Windows are checked down to depth 3, but children are listed only at depths 0 to 2, so a
    // client under a frame, plus one level more, is still reached.
    if (depth >= 3)
        return 0;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ::Window found = 0;
    // The first match in depth-first order wins and ends the search of the remaining siblings.
    if (x->xQueryTree (d, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = search (d, children[i], pid, depth + 1);
        if (children != nullptr)
            x->xFree (children);
    }
    return found;
}
} // namespace

unsigned long findViewableWindowOf (int pid)
{
    auto* d = display();
    if (d == nullptr)
        return 0;
    // Another process's windows come and go while they are searched: a window gone in between
    // makes a request fail, which is no error here.
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // Errors from windows that vanish mid-search go to this handler and are dropped; the previous
    // handler is kept so it can be put back.
    const auto previousHandler = x->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
    const auto found = search (d, x->xDefaultRootWindow (d), pid, 0);
    // The sync makes the server deliver pending errors while the silent handler is still
    // installed.
    x->xSync (d, False);
    x->xSetErrorHandler (previousHandler);
    return (unsigned long) found;
}

bool askToClose (unsigned long window)
{
    auto* d = display();
    if (d == nullptr || window == 0)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (::Window) window;
    event.xclient.message_type = x->xInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The message carries the delete-window protocol atom and a timestamp, the form a window that
    // accepts WM_DELETE_WINDOW expects.
    event.xclient.data.l[0] = (long) x->xInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // True means only that the request was sent; whether the window closes is up to its owner. The
    // flush pushes the request out without waiting.
    const auto sent = x->xSendEvent (d, (::Window) window, False, NoEventMask, &event) != 0;
    x->xFlush (d);
    return sent;
}
} // namespace ForeignWindow

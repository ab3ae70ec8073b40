#pragma once

/** Windows of another process on the X display this test program uses (the framework's own
    connection): found by the process id the framework writes on each of its windows. */
namespace ForeignWindow
{
/** The id of a viewable window that the given process owns, or 0. */
unsigned long findViewableWindowOf (int pid);

/** Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW). */
bool askToClose (unsigned long window);
} // namespace ForeignWindow

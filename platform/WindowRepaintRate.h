#pragma once

// How often the framework repaints this application's own windows
// (platform/linux/WindowRepaintRateLinux.cpp, platform/mac/WindowRepaintRateMac.cpp).
// Message thread.
namespace tarvo
{
    // On Linux the framework repaints a window on a timer at the display's refresh
    // rate (100 Hz where the display names none), for the whole life of the window,
    // whether anything changed or not. The manager's window draws only a plain
    // background and, when the web view fails, a line of text (the page is drawn by
    // the web view's own process, unaffected), so it caps that timer at `hz`. Call it
    // before the first window is made; it holds until the display list is read again
    // (on Linux only when the global scale factor changes, which the manager never
    // does). No effect on macOS, where the system drives repaints.
    void limitWindowRepaintRate (int hz);
}

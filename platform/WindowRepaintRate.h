#pragma once

namespace juce { class Component; }

// How often the framework repaints this application's own windows
// (platform/linux/WindowRepaintRateLinux.cpp, platform/mac/WindowRepaintRateMac.cpp;
// repaintNow in platform/WindowRepaintRate.cpp). Message thread.
namespace tarvo
{
    // On Linux the framework repaints a window on a timer at the display's refresh
    // rate (100 Hz where the display names none), for the whole life of the window,
    // whether anything changed or not. The manager's window draws only a plain
    // background and, when the web view fails, a line of text (the page is drawn by
    // the web view's own process, in a window of its own that covers the whole
    // content), so it caps that timer at `hz`; what the application itself changes it
    // draws at once with repaintNow. Call it before the first window is made; it holds
    // until the display list is read again (on Linux only when the global scale factor
    // changes, which the manager never does). No effect on macOS, where the system
    // drives repaints.
    void limitWindowRepaintRate (int hz);

    // Marks all of `c` for repainting and draws what its window has pending now,
    // instead of at the capped timer's next beat. Nothing when `c` is not on screen.
    void repaintNow (juce::Component& c);
}

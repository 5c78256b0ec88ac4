/*
 * Forces one component's repaint to be drawn at once instead of waiting for the window's capped
 * repaint timer.
 */
#include "platform/WindowRepaintRate.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tarvo
{
    void repaintNow (juce::Component& c)
    {
        c.repaint();
        if (auto* peer = c.getPeer())
            peer->performAnyPendingRepaintsNow();
    }
}

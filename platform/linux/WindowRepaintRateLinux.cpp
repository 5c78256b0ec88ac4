#include "platform/WindowRepaintRate.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tarvo
{
    // The framework's window takes its repaint timer's rate from the display it sits on
    // each time its bounds are read back from the X server, so the cap is a display
    // rate no higher than `hz`. Desktop owns the display list as a mutable object and
    // hands out only a const view of it: writing through it is well defined.
    void limitWindowRepaintRate (int hz)
    {
        if (hz <= 0)
            return;

        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        for (auto& d : displays.displays)
            if (! d.verticalFrequencyHz.has_value() || *d.verticalFrequencyHz <= 0.0 || *d.verticalFrequencyHz > hz)
                d.verticalFrequencyHz = (double) hz;
    }
}

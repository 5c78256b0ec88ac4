#include "platform/WindowRepaintRate.h"

namespace tarvo
{
    // The system's display link drives repaints only while something is drawn.
    void limitWindowRepaintRate (int) {}
}

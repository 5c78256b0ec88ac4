/*
 * Answers the applications folder as the fixed system-wide /Applications path.
 */
#include "platform/AppLocation.h"

namespace hub
{
    juce::File AppLocation::applicationsFolder()
    {
        return juce::File ("/Applications");
    }
}

/*
 * Names this platform with the fixed lowercase word linux.
 */
#include "platform/PlatformWord.h"

namespace hub
{
    juce::String platformWord()
    {
        return "linux";
    }
}

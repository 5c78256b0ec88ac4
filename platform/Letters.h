#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // Letter and digit classification of every script that does not depend on the
    // process's current locale: ASCII by rule, everything else by the system's
    // classification in a UTF-8 locale ("C.UTF-8", "en_US.UTF-8", ...) when the system
    // has one, else the framework's. Any thread.
    class Letters
    {
    public:
        static bool isLetterOrDigit (juce::juce_wchar c);
    };
}

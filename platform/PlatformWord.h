#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The word the vendor's catalog uses for this operating system: "macos" on macOS,
    // "linux" on Linux. It chooses the catalog's manager entry and the installer
    // artifacts of a release; words are compared exactly. Chosen here and nowhere else.
    // Any thread.
    juce::String platformWord();
}

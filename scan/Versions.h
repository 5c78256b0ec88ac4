#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The one ordering of version texts. Stateless; any thread.
    class Versions
    {
    public:
        // -1 when a is older than b, 0 when equal, +1 when a is newer. Components are
        // cut at "."; each is a leading decimal number plus a suffix that marks a
        // pre-release (sorting before the bare number). Never fails.
        static int compare (const juce::String& a, const juce::String& b);

        // The highest of a list: earlier wins ties, an empty text never replaces a
        // non-empty one.
        static juce::String highestOf (const juce::StringArray& versions);
    };

    // Reads one version component: the value of its leading ASCII digits (saturating at
    // the largest 32-bit value; 0 without digits) and the rest as the suffix.
    void splitComponent (const juce::String& component, int& number, juce::String& suffix);
}

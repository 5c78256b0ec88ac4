#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // String values of XML property lists (a bundle's Info.plist). A small reader of
    // its own that walks the text once, with no recursion: the framework's general
    // XML parser looped forever on some malformed lists and recurses once per level.
    // Stateless; any thread.
    class PlistReader
    {
    public:
        // The string value under `key` in the top-level dictionary of an XML property
        // list; empty when there is none (binary lists, malformed files, missing key).
        // The file's bytes are decoded by hub::TextDecoder (UTF-8 or UTF-16).
        static juce::String readString (const juce::File& plist, const juce::String& key);

        // Same, from property-list text already in memory.
        static juce::String readStringFromText (const juce::String& text, const juce::String& key);
    };
}

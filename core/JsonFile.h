#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The one way this program writes a JSON file: hub::JsonWriter (strict JSON, so
    // hub::JsonReader reads back every file written here), the whole file at once
    // with "\r\n" line ends, written to a temporary file next to the target and then
    // moved over it, so a reader finds the old file or the new one, never a part.
    // The target's folder must exist. Any thread, one writer per file at a time.
    class JsonFile
    {
    public:
        // Fails (the target unchanged) when the temporary file cannot be written or moved.
        static juce::Result write (const juce::File& target, const juce::var& value);
    };
}

/*
 * Turns the value into strict JSON text with JsonWriter and replaces the target in one call,
 * naming the file on failure.
 */
#include "core/JsonFile.h"

#include "core/JsonWriter.h"

namespace hub
{
    juce::Result JsonFile::write (const juce::File& target, const juce::var& value)
    {
        if (target.replaceWithText (JsonWriter::toText (value, false), false, false, "\r\n"))
            return juce::Result::ok();
        return juce::Result::fail ("Could not write " + target.getFileName());
    }
}

#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // Writes values as strict JSON (RFC 8259), so that everything this program
    // writes can be read back by JsonReader. The framework's own writer escapes the
    // bell character as "\a", which is not JSON and which a strict reader refuses.
    //
    // Output is ASCII only: characters outside it are written as \u escapes
    // (surrogate pairs above U+FFFF), control characters as \b \f \n \r \t or \u00XX.
    // Numbers: int and int64 in decimal; doubles in the shortest form that reads back
    // as the same double, a whole one with ".0" so that it reads back as a double.
    // A double that is not finite, undefined values and anything that is not JSON
    // (methods, binary data, objects other than DynamicObject) are written as null.
    // Containers nested deeper than JsonReader::maxDepth are written as null, so a
    // value that refers to itself cannot run away.
    //
    // Layout: all on one line ("{"a": 1, "b": [2, 3]}"), or, like the framework's
    // writer, one member or element per line ("\n"), indented by two spaces.
    //
    // Stateless; any thread; never fails.
    class JsonWriter
    {
    public:
        static juce::String toText (const juce::var& value, bool allOnOneLine = false);

        // A string's JSON form, quotes included.
        static juce::String quote (const juce::String& text);
    };
}

#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The one reader of JSON documents from outside: the registry's catalog and
    // release documents, plug-in module descriptions, and the files this program
    // keeps (cache, dismissals). It reads exactly the JSON of RFC 8259 and refuses
    // everything else: single quotes, comments, trailing commas, "1.", "- 5", "007",
    // NaN and Infinity, unknown escapes such as "\q" or "\a", raw control characters
    // in strings, text after the top value.
    //
    // Input: UTF-8 bytes. One leading UTF-8 byte-order mark is skipped (RFC 8259
    // lets a reader ignore it; some servers and editors write one); one anywhere
    // else is not JSON. Any JSON value may stand at the top.
    //
    // Output, as the framework's values:
    // - objects: a DynamicObject, members in document order. A name that appears
    //   twice keeps its first place and its last value (the framework's own rule).
    //   The empty name is a name like any other (held as the empty Identifier).
    // - arrays: an Array<var>; strings: juce::String; true/false: bool; null: void.
    // - numbers (Numbers::asValues): an integer that fits 32 bits as int, one that
    //   fits 64 bits as int64, every other number as the nearest double. A number
    //   too large for a double is refused (RFC 8259 lets a reader limit the range);
    //   one too small for it reads as zero.
    //   With Numbers::asValuesOrText numbers are values as above, except those no
    //   value holds: an integer beyond 64 bits and a number too large for a double
    //   are a string holding their text from the document, so a reader that wants
    //   text gets the digits as written and one that wants a number can still
    //   convert the string.
    //   With Numbers::asSourceText every number is instead a string holding its
    //   exact text from the document ("43238739491675588363897", "1.50", "-0"), for
    //   readers that take members as text whatever their JSON type.
    //
    // Text in strings is always well-formed: an escaped surrogate pair is the one
    // character it encodes; an escaped surrogate without its partner, an escaped NUL
    // ("\u0000") and bytes that are not well-formed UTF-8 become U+FFFD (TextDecoder's
    // rules). Member names are read the same way.
    //
    // Guards: the parse does not recurse; containers nested deeper than maxDepth
    // are refused (the values it hands out are destroyed and written recursively by
    // the framework, so depth stays bounded). Time and memory are linear in the
    // input; nothing past `size` bytes is read.
    //
    // Stateless; any thread. Failure is a value: Result::ok() is false, with a short
    // reason and the byte offset where reading stopped.
    class JsonReader
    {
    public:
        enum class Numbers { asValues, asValuesOrText, asSourceText };

        struct Result
        {
            juce::var value;       // void when reading failed
            juce::String error;    // empty when it succeeded
            size_t offset = 0;     // byte offset of the failure in the input

            bool ok() const { return error.isEmpty(); }
        };

        // Containers (objects and arrays) may be nested this deep; one more is refused.
        // Real documents nest a handful of levels; the registry has always taken 200.
        static constexpr int maxDepth = 200;

        static Result parse (const void* data, size_t size, Numbers numbers = Numbers::asValues);
        static Result parse (const juce::MemoryBlock& data, Numbers numbers = Numbers::asValues);

        // Text the caller already holds (its UTF-8 form is read).
        static Result parse (const juce::String& text, Numbers numbers = Numbers::asValues);
    };
}

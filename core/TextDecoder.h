#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace hub
{
    // The one way bytes from outside (files, the network, other programs' output)
    // become text. What comes out is always well-formed: every code unit sequence
    // that is not a Unicode scalar value becomes U+FFFD, so the framework's string
    // never holds broken UTF-8 and nothing after this works on it.
    //
    // UTF-8 is read strictly: only well-formed, shortest-form sequences of scalar
    // values are characters. Anything else becomes one U+FFFD per maximal subpart
    // (the longest start of a well-formed sequence, or a single byte where none
    // starts), as the Unicode standard recommends: "\xE2\x82" is one U+FFFD,
    // "\xC0\xAF" is two.
    //
    // UTF-16 (either byte order) joins a high surrogate with the low surrogate that
    // follows it; a surrogate without its partner becomes U+FFFD, and so does a last
    // odd byte.
    //
    // A NUL (the byte 0, the unit 0) becomes U+FFFD as well: the framework's string
    // ends at a NUL, so keeping it would cut the text there, and dropping it would
    // silently join the characters on either side ("de.tarvo.\0x" must not read as
    // "de.tarvo.x").
    //
    // Stateless; every member may be called from any thread. Nothing fails: the worst
    // input gives a text of U+FFFD characters.
    class TextDecoder
    {
    public:
        static constexpr juce::juce_wchar replacement = 0xfffd;

        enum class Encoding { utf8, utf16le, utf16be };

        // The encoding of a document and the length of its byte-order mark. A mark
        // decides (FF FE: UTF-16 LE, FE FF: UTF-16 BE, EF BB BF: UTF-8). Without one,
        // a document whose first two bytes are a zero and a non-zero ASCII byte is
        // UTF-16 in that order (XML and JSON documents begin with an ASCII character,
        // and UTF-8 text never holds a NUL); everything else is UTF-8.
        struct Detected
        {
            Encoding encoding = Encoding::utf8;
            size_t markBytes = 0;
        };
        static Detected detect (const void* data, size_t size);

        // The bytes of a document as text: encoding detected, byte-order mark dropped.
        static juce::String decode (const void* data, size_t size);
        static juce::String decode (const juce::MemoryBlock& data);

        // Bytes in a known encoding as text. Nothing is dropped: a leading U+FEFF is
        // kept as that character.
        static juce::String decode (const void* data, size_t size, Encoding encoding);

        // The same as well-formed UTF-8 bytes without a NUL, for readers that gather
        // text as bytes.
        static std::string toUtf8 (const void* data, size_t size, Encoding encoding);

        // One step of UTF-8 decoding for parsers that walk bytes themselves. `left`
        // (at least 1) is how many bytes s may be read at; nothing past that is read.
        // Sets `out` to the scalar value at s, or to U+FFFD for a maximal subpart
        // that is not one, and returns the number of bytes taken (at least 1). A NUL
        // byte gives 0 here; callers that build text map it as they need.
        static size_t nextUtf8 (const unsigned char* s, size_t left, juce::juce_wchar& out);

        // Appends a code point as UTF-8; a value that is not a scalar value, and 0,
        // append U+FFFD.
        static void appendUtf8 (std::string& out, juce::juce_wchar c);

        // Whether bytes are well-formed UTF-8 without a NUL: exactly the input that
        // decode (..., utf8) hands back unchanged.
        static bool isCleanUtf8 (const void* data, size_t size);

        // A framework string of bytes the caller knows to be well-formed UTF-8
        // without a NUL (from toUtf8 or appendUtf8).
        static juce::String fromCleanUtf8 (const std::string& utf8);
    };
}

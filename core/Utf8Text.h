#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The one reading of UTF-8 bytes that come from outside (registry documents,
    // cached files, plug-in bundles, the output of system tools): every byte sequence
    // that is not a well-formed, shortest-form Unicode scalar value becomes U+FFFD,
    // one per byte, so what follows works on valid text only. The framework's own
    // check lets some ill-formed sequences through, and its string functions then
    // step past the end of the text. Stateless; any thread.
    class Utf8Text
    {
    public:
        static constexpr juce::juce_wchar replacement = 0xfffd;

        // Text of `size` raw bytes. Well-formed sequences are kept as they are; a NUL
        // byte (which the framework's strings cannot hold) and every byte of an
        // ill-formed sequence become U+FFFD. Empty for more than 2^31 - 1 bytes.
        static juce::String fromBytes (const char* data, size_t size);

        // The code points of `size` raw bytes (a NUL byte is kept as code point 0).
        static juce::Array<juce::juce_wchar> decode (const char* data, size_t size);

        // Text made of code points; a 0 among them is dropped.
        static juce::String fromCodePoints (const juce::Array<juce::juce_wchar>& chars);

        // The same text, with anything that was not valid UTF-8 replaced.
        static juce::String sanitise (const juce::String& text);

        // Length of the well-formed UTF-8 sequence at s (1 to 4), or 0 when the bytes
        // there are not one; `left` is how many bytes may be read.
        static size_t sequenceLength (const unsigned char* s, size_t left);
    };
}

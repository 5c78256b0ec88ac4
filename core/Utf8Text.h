#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // UTF-8 bytes from outside (registry documents, cached files, the output of
    // system tools, the web view helper's lines) as text, by hub::TextDecoder's one
    // policy: well-formed, shortest-form sequences of scalar values are kept, and
    // every maximal subpart that is not one becomes U+FFFD, so what follows works on
    // valid text only. These are the shapes of that reading its callers use.
    // Stateless; any thread.
    class Utf8Text
    {
    public:
        static constexpr juce::juce_wchar replacement = 0xfffd;

        // Text of `size` raw bytes. A NUL byte (which the framework's strings cannot
        // hold) becomes U+FFFD too. Empty for more than 2^31 - 1 bytes.
        static juce::String fromBytes (const char* data, size_t size);

        // The code points of `size` raw bytes (a NUL byte is kept as code point 0).
        static juce::Array<juce::juce_wchar> decode (const char* data, size_t size);

        // Text made of code points; a 0 among them is dropped.
        static juce::String fromCodePoints (const juce::Array<juce::juce_wchar>& chars);

        // The same text, with anything that was not valid UTF-8 replaced.
        static juce::String sanitise (const juce::String& text);
    };
}

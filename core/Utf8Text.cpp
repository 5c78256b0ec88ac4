/*
 * Turns outside UTF-8 bytes into framework strings or code-point arrays, and code points back into
 * strings, all through TextDecoder so callers only ever see valid text. fromBytes and sanitise
 * hand whole buffers to TextDecoder::decode. decode steps through one sequence at a time with
 * nextUtf8. fromCodePoints re-encodes with appendUtf8.
 */
#include "core/Utf8Text.h"

#include "core/TextDecoder.h"

#include <cstring>
#include <limits>

namespace hub
{
    juce::String Utf8Text::fromBytes (const char* bytes, size_t size)
    {
        // The framework's strings take an int length, so a larger input gives empty text rather
        // than cut-off text.
        if (size == 0 || size > (size_t) std::numeric_limits<int>::max())
            return {};
        return TextDecoder::decode (bytes, size, TextDecoder::Encoding::utf8);
    }

    juce::Array<juce::juce_wchar> Utf8Text::decode (const char* data, size_t size)
    {
        juce::Array<juce::juce_wchar> out;
        // Reserves one slot per input byte, capped at 2^24, so a huge size does not allocate
        // everything up front.
        out.ensureStorageAllocated ((int) juce::jmin (size, (size_t) 1 << 24));
        const auto* s = reinterpret_cast<const unsigned char*> (data);
        size_t i = 0;
        while (i < size)
        {
            juce::juce_wchar c = 0;
            i += TextDecoder::nextUtf8 (s + i, size - i, c);
            out.add (c);
        }
        return out;
    }

    juce::String Utf8Text::fromCodePoints (const juce::Array<juce::juce_wchar>& chars)
    {
        std::string utf8;
        utf8.reserve ((size_t) chars.size());
        for (auto c : chars)
            if (c != 0)
                TextDecoder::appendUtf8 (utf8, c);
        return TextDecoder::fromCleanUtf8 (utf8);
    }

    juce::String Utf8Text::sanitise (const juce::String& text)
    {
        auto* raw = text.toRawUTF8();
        const auto size = std::strlen (raw);
        if (TextDecoder::isCleanUtf8 (raw, size))
            return text;
        return TextDecoder::decode (raw, size, TextDecoder::Encoding::utf8);
    }
}

#include "core/Utf8Text.h"

#include <cstring>
#include <limits>
#include <string>

namespace hub
{
    size_t Utf8Text::sequenceLength (const unsigned char* s, size_t left)
    {
        if (left == 0)
            return 0;
        const auto b = s[0];
        const auto cont = [&] (size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
            return k < left && s[k] >= lo && s[k] <= hi;
        };
        // Overlong forms, stray continuation bytes, surrogates and values above
        // U+10FFFF are not well-formed.
        if (b < 0x80)                          return 1;
        if (b >= 0xc2 && b <= 0xdf)            return cont (1) ? 2 : 0;
        if (b == 0xe0)                         return cont (1, 0xa0) && cont (2) ? 3 : 0;
        if (b == 0xed)                         return cont (1, 0x80, 0x9f) && cont (2) ? 3 : 0;
        if (b >= 0xe1 && b <= 0xef)            return cont (1) && cont (2) ? 3 : 0;
        if (b == 0xf0)                         return cont (1, 0x90) && cont (2) && cont (3) ? 4 : 0;
        if (b >= 0xf1 && b <= 0xf3)            return cont (1) && cont (2) && cont (3) ? 4 : 0;
        if (b == 0xf4)                         return cont (1, 0x80, 0x8f) && cont (2) && cont (3) ? 4 : 0;
        return 0;
    }

    juce::String Utf8Text::fromBytes (const char* bytes, size_t size)
    {
        if (size == 0 || size > (size_t) std::numeric_limits<int>::max())
            return {};

        const auto* s = reinterpret_cast<const unsigned char*> (bytes);

        // Most text is well-formed: then it is taken as it is, without a copy.
        size_t i = 0;
        while (i < size)
        {
            const auto len = s[i] == 0 ? 0 : sequenceLength (s + i, size - i);
            if (len == 0)
                break;
            i += len;
        }
        if (i == size)
            return juce::String::fromUTF8 (bytes, (int) size);

        static constexpr char replacementBytes[] = "\xef\xbf\xbd";
        std::string clean;
        clean.reserve (size + 16);
        clean.append (bytes, i);
        while (i < size)
        {
            const auto len = s[i] == 0 ? 0 : sequenceLength (s + i, size - i);
            if (len == 0)
            {
                clean.append (replacementBytes, 3);
                ++i;
            }
            else
            {
                clean.append (bytes + i, len);
                i += len;
            }
        }
        if (clean.size() > (size_t) std::numeric_limits<int>::max())
            return {};
        return juce::String::fromUTF8 (clean.data(), (int) clean.size());
    }

    juce::Array<juce::juce_wchar> Utf8Text::decode (const char* data, size_t size)
    {
        juce::Array<juce::juce_wchar> out;
        out.ensureStorageAllocated ((int) juce::jmin (size, (size_t) 1 << 24));
        const auto* s = reinterpret_cast<const unsigned char*> (data);
        size_t i = 0;
        while (i < size)
        {
            const auto len = sequenceLength (s + i, size - i);
            if (len == 0)
            {
                out.add (replacement);
                ++i;
                continue;
            }

            juce::juce_wchar value = s[i];
            if (len > 1)
            {
                value &= (juce::juce_wchar) (0xff >> (len + 1));
                for (size_t k = 1; k < len; ++k)
                    value = (value << 6) | (juce::juce_wchar) (s[i + k] & 0x3f);
            }
            out.add (value);
            i += len;
        }
        return out;
    }

    juce::String Utf8Text::fromCodePoints (const juce::Array<juce::juce_wchar>& chars)
    {
        juce::Array<juce::juce_wchar> z;
        z.ensureStorageAllocated (chars.size() + 1);
        for (auto c : chars)
            if (c != 0)
                z.add (c);
        z.add (0);
        return juce::String (juce::CharPointer_UTF32 (z.getRawDataPointer()));
    }

    juce::String Utf8Text::sanitise (const juce::String& text)
    {
        auto* raw = text.toRawUTF8();
        const auto size = std::strlen (raw);
        auto chars = decode (raw, size);
        if (! chars.contains (replacement))
            return text;
        return fromCodePoints (chars);
    }
}

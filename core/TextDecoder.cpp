/*
 * Turns outside bytes into well-formed text in two stages. toUtf8 rewrites UTF-8 or UTF-16 input
 * as UTF-8, replacing every ill-formed part and every NUL with U+FFFD. fromCleanUtf8 then wraps
 * that result in a juce::String. nextUtf8 and appendUtf8 are the shared single-step decoder and
 * encoder. isCleanUtf8 walks input with the same decoder to tell whether it would pass through
 * unchanged. The decode overloads chain detect, dropping the mark, toUtf8 and fromCleanUtf8, in
 * that order.
 */
#include "core/TextDecoder.h"

namespace hub
{
    size_t TextDecoder::nextUtf8 (const unsigned char* s, size_t left, juce::juce_wchar& out)
    {
        // s[0] is read without a check, which is why left must be at least 1.
        const unsigned b = s[0];
        if (b < 0x80)
        {
            out = (juce::juce_wchar) b;
            return 1;
        }

        // The well-formed sequences: the lead byte decides the length and the range
        // of the second byte (which excludes overlong forms, surrogates and values
        // above U+10FFFF); the others are plain continuation bytes.
        size_t length = 0;
        unsigned lo = 0x80, hi = 0xbf, value = 0;
        // The lead bytes C0, C1 and F5 to FF start no well-formed sequence and fall to the else
        // branch, one byte each: "\xC0\xAF" gives two U+FFFD, since AF is then also a lone byte.
        if (b >= 0xc2 && b <= 0xdf)      { length = 2; value = b & 0x1f; }
        else if (b == 0xe0)              { length = 3; value = b & 0x0f; lo = 0xa0; }
        else if (b == 0xed)              { length = 3; value = b & 0x0f; hi = 0x9f; }
        else if (b >= 0xe1 && b <= 0xef) { length = 3; value = b & 0x0f; }
        else if (b == 0xf0)              { length = 4; value = b & 0x07; lo = 0x90; }
        else if (b >= 0xf1 && b <= 0xf3) { length = 4; value = b & 0x07; }
        else if (b == 0xf4)              { length = 4; value = b & 0x07; hi = 0x8f; }
        else
        {
            out = replacement;
            return 1;
        }

        // A second byte outside [lo, hi] ends the subpart at the lead byte. For E0 9F, 9F is below
        // lo A0, so only E0 is taken and 9F is decoded on its own next.
        if (left < 2 || s[1] < lo || s[1] > hi)
        {
            out = replacement;
            return 1;
        }
        value = (value << 6) | (s[1] & 0x3fu);

        for (size_t k = 2; k < length; ++k)
        {
            if (k >= left || (s[k] & 0xc0u) != 0x80u)
            {
                // Example "\xE2\x82" with left 2: the second byte is in range, then k = 2 reaches
                // left, so 2 bytes are taken for one U+FFFD.
                out = replacement;   // the maximal subpart is the k bytes read so far
                return k;
            }
            value = (value << 6) | (s[k] & 0x3fu);
        }
        out = (juce::juce_wchar) value;
        return length;
    }

    void TextDecoder::appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        auto v = (juce::uint32) c;
        // Zero, surrogates and values past U+10FFFF are all written as U+FFFD. Example U+00E9:
        // C0|(E9>>6) = C3, then 80|(E9&3F) = A9.
        if (v == 0 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
            v = replacement;

        if (v < 0x80)
            out += (char) v;
        else if (v < 0x800)
        {
            out += (char) (0xc0 | (v >> 6));
            out += (char) (0x80 | (v & 0x3f));
        }
        else if (v < 0x10000)
        {
            out += (char) (0xe0 | (v >> 12));
            out += (char) (0x80 | ((v >> 6) & 0x3f));
            out += (char) (0x80 | (v & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (v >> 18));
            out += (char) (0x80 | ((v >> 12) & 0x3f));
            out += (char) (0x80 | ((v >> 6) & 0x3f));
            out += (char) (0x80 | (v & 0x3f));
        }
    }

    TextDecoder::Detected TextDecoder::detect (const void* data, size_t size)
    {
        const auto* b = static_cast<const unsigned char*> (data);
        // A mark is checked before the zero-byte heuristic, so a marked document never falls
        // through to the guesses below.
        if (size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
            return { Encoding::utf8, 3 };
        if (size >= 2 && b[0] == 0xff && b[1] == 0xfe)
            return { Encoding::utf16le, 2 };
        if (size >= 2 && b[0] == 0xfe && b[1] == 0xff)
            return { Encoding::utf16be, 2 };
        // Example "{\0" is read as UTF-16 LE with no mark, and "\0{" as UTF-16 BE.
        if (size >= 2 && b[0] != 0 && b[0] < 0x80 && b[1] == 0)
            return { Encoding::utf16le, 0 };
        if (size >= 2 && b[0] == 0 && b[1] != 0 && b[1] < 0x80)
            return { Encoding::utf16be, 0 };
        return { Encoding::utf8, 0 };
    }

    std::string TextDecoder::toUtf8 (const void* data, size_t size, Encoding encoding)
    {
        const auto* s = static_cast<const unsigned char*> (data);
        std::string out;

        if (encoding == Encoding::utf8)
        {
            out.reserve (size);
            size_t i = 0;
            while (i < size)
            {
                // Runs of plain ASCII are copied as they are.
                size_t run = i;
                // A NUL ends the ASCII run, so it reaches nextUtf8, which yields 0, and is
                // replaced below.
                while (run < size && s[run] != 0 && s[run] < 0x80)
                    ++run;
                if (run > i)
                {
                    out.append (reinterpret_cast<const char*> (s + i), run - i);
                    i = run;
                    if (i >= size)
                        break;
                }

                juce::juce_wchar c = 0;
                const auto taken = nextUtf8 (s + i, size - i, c);
                // Well-formed sequences are copied as their original bytes. A genuine EF BF BD
                // also yields replacement and is re-appended as the same three bytes.
                if (c == replacement || c == 0)
                    appendUtf8 (out, replacement);
                else
                    out.append (reinterpret_cast<const char*> (s + i), taken);
                i += taken;
            }
            return out;
        }

        const bool big = encoding == Encoding::utf16be;
        const auto unitAt = [&] (size_t i) -> unsigned {
            return big ? ((unsigned) s[i] << 8) | s[i + 1] : ((unsigned) s[i + 1] << 8) | s[i];
        };

        // A first guess at capacity: a 2-byte unit becomes at most 3 bytes of UTF-8.
        out.reserve (size + size / 2);
        size_t i = 0;
        while (i + 1 < size)
        {
            const auto unit = unitAt (i);
            i += 2;
            // A high surrogate not followed by a low one becomes U+FFFD on its own, and the next
            // unit is decoded on the next pass. Example D83D DE00: 0x10000 + (0x3D << 10) + 0x200
            // = U+1F600.
            if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < size)
            {
                const auto next = unitAt (i);
                if (next >= 0xdc00 && next <= 0xdfff)
                {
                    i += 2;
                    appendUtf8 (out, (juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00)));
                    continue;
                }
            }
            appendUtf8 (out, (juce::juce_wchar) unit);   // a lone surrogate or 0 becomes U+FFFD here
        }
        // A last odd byte has no partner to form a unit.
        if (i < size)
            appendUtf8 (out, replacement);
        return out;
    }

    bool TextDecoder::isCleanUtf8 (const void* data, size_t size)
    {
        const auto* s = static_cast<const unsigned char*> (data);
        size_t i = 0;
        while (i < size)
        {
            if (s[i] == 0)
                return false;
            if (s[i] < 0x80)
            {
                ++i;
                continue;
            }
            juce::juce_wchar c = 0;
            const auto taken = nextUtf8 (s + i, size - i, c);
            // A literal U+FFFD in the input counts as clean; only a replacement caused by
            // ill-formed bytes rejects. taken == 3 means s[i+1] and s[i+2] lie within size.
            if (c == replacement && ! (taken == 3 && s[i] == 0xef && s[i + 1] == 0xbf && s[i + 2] == 0xbd))
                return false;
            i += taken;
        }
        return true;
    }

    juce::String TextDecoder::fromCleanUtf8 (const std::string& utf8)
    {
        // Checked only in debug builds; release builds trust the caller.
        jassert (isCleanUtf8 (utf8.data(), utf8.size()));
        // An empty input returns the empty string without building one from pointers.
        if (utf8.empty())
            return {};
        return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
    }

    juce::String TextDecoder::decode (const void* data, size_t size, Encoding encoding)
    {
        return fromCleanUtf8 (toUtf8 (data, size, encoding));
    }

    juce::String TextDecoder::decode (const void* data, size_t size)
    {
        const auto found = detect (data, size);
        // markBytes is never more than size, because detect only reports a mark it saw, so the
        // length cannot wrap.
        return decode (static_cast<const char*> (data) + found.markBytes, size - found.markBytes, found.encoding);
    }

    juce::String TextDecoder::decode (const juce::MemoryBlock& data)
    {
        return decode (data.getData(), data.getSize());
    }
}

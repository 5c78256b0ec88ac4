/*
 * Decodes the references in XML character data into UTF-8 in a single forward pass. Plain runs are
 * copied up to each '&'. Then a numeric character reference or one of five predefined entity names
 * is replaced. Any other '&' ends the pass with false. isXmlChar decides which numeric values are
 * allowed, and TextDecoder::appendUtf8 writes them.
 */
#include "core/XmlText.h"
#include "core/TextDecoder.h"

#include <cstring>

namespace hub
{
    namespace
    {
        // Compares exactly `length` bytes, folding only A-Z, so other bytes must match exactly;
        // the caller ensures both sides have that many.
        bool sameIgnoringAsciiCase (const char* a, const char* b, size_t length)
        {
            for (size_t k = 0; k < length; ++k)
            {
                auto x = a[k], y = b[k];
                if (x >= 'A' && x <= 'Z') x = (char) (x - 'A' + 'a');
                if (y >= 'A' && y <= 'Z') y = (char) (y - 'A' + 'a');
                if (x != y)
                    return false;
            }
            return true;
        }
    }

    bool XmlText::isXmlChar (juce::juce_wchar c)
    {
        const auto v = (juce::uint32) c;
        return v == 0x9 || v == 0xa || v == 0xd
            || (v >= 0x20 && v <= 0xd7ff)
            || (v >= 0xe000 && v <= 0xfffd)
            || (v >= 0x10000 && v <= 0x10ffff);
    }

    bool XmlText::decodeReferences (const char* raw, size_t size, std::string& out)
    {
        size_t i = 0;
        while (i < size)
        {
            // memchr searches only the remaining bytes, so a run without references is copied in
            // one append.
            const auto* amp = static_cast<const char*> (std::memchr (raw + i, '&', size - i));
            const auto stop = amp == nullptr ? size : (size_t) (amp - raw);
            out.append (raw + i, stop - i);
            if (amp == nullptr)
                return true;
            i = stop + 1;

            if (i < size && raw[i] == '#')
            {
                // A character reference: every digit is read once, however many
                // there are; the value stops growing once it is out of range.
                ++i;
                const bool hex = i < size && (raw[i] == 'x' || raw[i] == 'X');
                if (hex)
                    ++i;
                juce::uint32 value = 0;
                const auto digitsStart = i;
                for (; i < size; ++i)
                {
                    const auto ch = (unsigned char) raw[i];
                    int digit = -1;
                    if (ch >= '0' && ch <= '9')               digit = ch - '0';
                    else if (hex && ch >= 'a' && ch <= 'f')   digit = ch - 'a' + 10;
                    else if (hex && ch >= 'A' && ch <= 'F')   digit = ch - 'A' + 10;
                    if (digit < 0)
                        break;
                    // Clamping at 0x110000, one past the last code point, keeps the value out of
                    // range however many digits follow, and the arithmetic cannot overflow. For
                    // example, &#99999999; clamps at the seventh digit, and isXmlChar then refuses
                    // it. Leading zeros keep the value 0, so &#x0000e9; still gives U+00E9.
                    value = juce::jmin ((juce::uint32) 0x110000, value * (hex ? 16u : 10u) + (juce::uint32) digit);
                }
                // Refused: no digits (&#; or &#x;), input ending before ';', any other character
                // after the digits, or a non-XML character such as 0 or a surrogate.
                if (i == digitsStart || i >= size || raw[i] != ';' || ! isXmlChar ((juce::juce_wchar) value))
                    return false;
                ++i;
                TextDecoder::appendUtf8 (out, (juce::juce_wchar) value);
                continue;
            }

            static const struct { const char* name; char c; } predefined[] = {
                { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }
            };
            bool found = false;
            for (auto& p : predefined)
            {
                const auto length = std::strlen (p.name);
                // The length test keeps the comparison inside the input, so a name cut off at the
                // end counts as unknown.
                if (size - i >= length && sameIgnoringAsciiCase (raw + i, p.name, length))
                {
                    out += p.c;
                    i += length;
                    found = true;
                    break;
                }
            }
            if (! found)
                return false;
        }
        return true;
    }

    bool XmlText::decodeReferences (const std::string& raw, std::string& out)
    {
        return decodeReferences (raw.data(), raw.size(), out);
    }
}

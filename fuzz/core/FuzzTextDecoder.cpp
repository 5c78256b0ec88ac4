// Bytes from outside as text.
//
// What must hold: in every encoding the result is well-formed UTF-8 without a NUL
// (checked here by a validator of its own, not the decoder's); UTF-8 that already
// is so comes back byte for byte; UTF-16 that is well-formed without a NUL unit
// comes back as the same characters.
#include "core/TextDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    // Well-formed UTF-8 without NUL, by the definition: decode each sequence by its
    // length bits and check it is the shortest form of a scalar value.
    bool wellFormed (const std::string& s)
    {
        for (size_t i = 0; i < s.size();)
        {
            const auto b = (unsigned char) s[i];
            size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (n == 0 || b == 0 || i + n > s.size())
                return false;
            uint32_t v = n == 1 ? b : b & (0x7f >> n);
            for (size_t k = 1; k < n; ++k)
            {
                const auto c = (unsigned char) s[i + k];
                if ((c & 0xc0) != 0x80)
                    return false;
                v = (v << 6) | (c & 0x3f);
            }
            const uint32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
            if (v < least[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
                return false;
            i += n;
        }
        return true;
    }

    std::string asUtf16 (const std::string& utf8, bool big)
    {
        std::string out;
        const auto unit = [&] (uint32_t u) {
            out += (char) (big ? u >> 8 : u & 0xff);
            out += (char) (big ? u & 0xff : u >> 8);
        };
        const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (uint32_t) p.getAndAdvance();
            if (c >= 0x10000) { unit (0xd800 + ((c - 0x10000) >> 10)); unit (0xdc00 + ((c - 0x10000) & 0x3ff)); }
            else unit (c);
        }
        return out;
    }

    bool wellFormedUtf16 (const uint8_t* d, size_t size, bool big)
    {
        if (size % 2 != 0)
            return false;
        for (size_t i = 0; i < size; i += 2)
        {
            const uint32_t u = big ? (d[i] << 8 | d[i + 1]) : (d[i + 1] << 8 | d[i]);
            if (u == 0 || (u >= 0xdc00 && u <= 0xdfff))
                return false;
            if (u >= 0xd800 && u <= 0xdbff)
            {
                if (i + 3 >= size)
                    return false;
                const uint32_t l = big ? (d[i + 2] << 8 | d[i + 3]) : (d[i + 3] << 8 | d[i + 2]);
                if (l < 0xdc00 || l > 0xdfff)
                    return false;
                i += 2;
            }
        }
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using E = hub::TextDecoder::Encoding;
    const std::string input (reinterpret_cast<const char*> (data), size);

    const auto utf8 = hub::TextDecoder::toUtf8 (data, size, E::utf8);
    if (! wellFormed (utf8) || utf8.size() > 3 * size)
        std::abort();
    if (wellFormed (input) != (utf8 == input))
        std::abort();
    if (hub::TextDecoder::isCleanUtf8 (data, size) != wellFormed (input))
        std::abort();

    for (bool big : { false, true })
    {
        const auto wide = hub::TextDecoder::toUtf8 (data, size, big ? E::utf16be : E::utf16le);
        if (! wellFormed (wide))
            std::abort();
        if (wellFormedUtf16 (data, size, big) && asUtf16 (wide, big) != input)
            std::abort();
    }

    const auto text = hub::TextDecoder::decode (data, size);
    if (! wellFormed (text.toStdString()))
        std::abort();
    return 0;
}

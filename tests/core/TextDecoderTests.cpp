// Bytes from outside as text: UTF-8 strictly, UTF-16 with its surrogate pairs,
// and the byte-order marks that choose between them.
#include "core/TextDecoder.h"

#include <gtest/gtest.h>

using hub::TextDecoder;

namespace
{
    const std::string fffd = "\xef\xbf\xbd";

    std::string utf8 (const std::string& bytes)
    {
        return TextDecoder::toUtf8 (bytes.data(), bytes.size(), TextDecoder::Encoding::utf8);
    }

    std::string hex (const std::string& s)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s)
        {
            out += digits[c >> 4];
            out += digits[c & 15];
            out += ' ';
        }
        return out;
    }
}

TEST (TextDecoder, Utf8IsReadStrictlyWithOneReplacementPerMaximalSubpart)
{
    const auto r = fffd;
    struct Case { std::string in, out; };
    const Case cases[] = {
        { "plain ASCII", "plain ASCII" },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf" },
        { "\xef\xbf\xbd", "\xef\xbf\xbd" },                    // U+FFFD itself is a character
        { "\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a" },            // a mark is kept when the encoding is given
        // The Unicode standard's own example of maximal subparts.
        { "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d" },
        { "\xe2\x82", r },                                     // cut at the end: one
        { "\xf0\x9f\x98", r },
        { "\xe2\x82" "a", r + "a" },
        { "\xc0\xaf", r + r },                                 // overlong: no lead byte takes C0
        { "\xe0\x80\xaf", r + r + r },                         // overlong three-byte form
        { "\xf0\x80\x80\xaf", r + r + r + r },
        { "\xed\xa0\x80", r + r + r },                         // an encoded surrogate
        { "\xed\x9f\xbf", "\xed\x9f\xbf" },                    // U+D7FF is fine
        { "\xf4\x90\x80\x80", r + r + r + r },                 // above U+10FFFF
        { "\xf5\x80", r + r },
        { "\xff\xfe", r + r },
        { "\x80", r },
        { std::string ("a\0b", 3), "a" + r + "b" },            // NUL
        { std::string ("\0", 1), r },
        { "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (hex (c.in));
        const auto got = utf8 (c.in);
        EXPECT_EQ (hex (got), hex (c.out));
        EXPECT_EQ (TextDecoder::isCleanUtf8 (c.in.data(), c.in.size()), c.in == c.out);
        EXPECT_EQ (TextDecoder::decode (c.in.data(), c.in.size(), TextDecoder::Encoding::utf8).toStdString(), c.out);
    }
}

TEST (TextDecoder, Utf16JoinsPairsAndReplacesLoneHalves)
{
    const auto r = fffd;
    struct Case { std::string le; std::string out; };   // little-endian units
    const Case cases[] = {
        { std::string ("a\0\xe9\0\xac\x20", 6), "a\xc3\xa9\xe2\x82\xac" },
        { std::string ("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80" },                // a pair
        { std::string ("\xec\xdb\xad\xdf", 4), "\xf4\x8b\x8e\xad" },
        { std::string ("\x3d\xd8", 2), r },                                         // high at the end
        { std::string ("\x3d\xd8" "a\0", 4), r + "a" },                             // high, then no low
        { std::string ("\x3d\xd8\x3d\xd8\x00\xde", 6), r + "\xf0\x9f\x98\x80" },    // high, then a pair
        { std::string ("\x00\xde\x3d\xd8", 4), r + r },                             // low, then high
        { std::string ("a\0\0\0b\0", 6), "a" + r + "b" },                           // NUL unit
        { std::string ("a\0b", 3), "a" + r },                                       // odd last byte
        { std::string ("\xff\xfe" "a\0", 4), "\xef\xbb\xbf" "a" },                  // a mark is kept when the encoding is given
        { "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (hex (c.le));
        EXPECT_EQ (hex (TextDecoder::toUtf8 (c.le.data(), c.le.size(), TextDecoder::Encoding::utf16le)), hex (c.out));

        auto be = c.le;
        for (size_t i = 0; i + 1 < be.size(); i += 2)
            std::swap (be[i], be[i + 1]);
        EXPECT_EQ (hex (TextDecoder::toUtf8 (be.data(), be.size(), TextDecoder::Encoding::utf16be)), hex (c.out));
    }
}

TEST (TextDecoder, DetectsTheEncodingOfADocument)
{
    using E = TextDecoder::Encoding;
    struct Case { std::string bytes; E encoding; size_t mark; const char* text; };
    const Case cases[] = {
        { "\xef\xbb\xbf<a/>", E::utf8, 3, "<a/>" },
        { std::string ("\xff\xfe<\0a\0", 6), E::utf16le, 2, "<a" },
        { std::string ("\xfe\xff\0<\0a", 6), E::utf16be, 2, "<a" },
        { std::string ("<\0a\0", 4), E::utf16le, 0, "<a" },               // no mark: an ASCII character and a zero
        { std::string ("\0{\0}", 4), E::utf16be, 0, "{}" },
        { "<a/>", E::utf8, 0, "<a/>" },
        { std::string ("\xc3\xa9", 2), E::utf8, 0, "\xc3\xa9" },
        { std::string ("\0\0", 2), E::utf8, 0, "\xef\xbf\xbd\xef\xbf\xbd" },
        { std::string ("\xe9\0", 2), E::utf8, 0, "\xef\xbf\xbd\xef\xbf\xbd" },   // not ASCII: no guess
        { "\xef\xbb", E::utf8, 0, "\xef\xbf\xbd" },
        { "x", E::utf8, 0, "x" },
        { "", E::utf8, 0, "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (hex (c.bytes));
        const auto found = TextDecoder::detect (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (found.encoding, c.encoding);
        EXPECT_EQ (found.markBytes, c.mark);
        EXPECT_EQ (TextDecoder::decode (c.bytes.data(), c.bytes.size()).toStdString(), c.text);
    }
    juce::MemoryBlock block ("\xef\xbb\xbfok", 5);
    EXPECT_EQ (TextDecoder::decode (block), "ok");
}

TEST (TextDecoder, AppendsOnlyScalarValues)
{
    struct Case { juce::juce_wchar c; std::string out; };
    const Case cases[] = {
        { 0x41, "A" }, { 0x7ff, "\xdf\xbf" }, { 0xffff, "\xef\xbf\xbf" }, { 0x10ffff, "\xf4\x8f\xbf\xbf" },
        { 0, fffd }, { 0xd800, fffd }, { 0xdfff, fffd }, { 0x110000, fffd }, { (juce::juce_wchar) 0xffffffff, fffd },
    };
    for (auto& c : cases)
    {
        std::string out;
        TextDecoder::appendUtf8 (out, c.c);
        EXPECT_EQ (hex (out), hex (c.out)) << std::hex << (unsigned) c.c;
    }
}

TEST (TextDecoder, EveryByteSequenceGivesCleanText)
{
    // Every one- and two-byte input and a sweep of three-byte ones: the result is
    // always clean, and clean input comes back unchanged.
    std::string in (3, '\0');
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned c : { 0x00u, 0x41u, 0x80u, 0x9fu, 0xa0u, 0xbfu, 0xc0u, 0xffu })
            {
                in[0] = (char) a; in[1] = (char) b; in[2] = (char) c;
                for (size_t n = 1; n <= 3; ++n)
                {
                    const auto out = TextDecoder::toUtf8 (in.data(), n, TextDecoder::Encoding::utf8);
                    ASSERT_TRUE (TextDecoder::isCleanUtf8 (out.data(), out.size())) << hex (in.substr (0, n));
                    if (TextDecoder::isCleanUtf8 (in.data(), n))
                    {
                        ASSERT_EQ (out, in.substr (0, n));
                    }
                    const auto wide = TextDecoder::toUtf8 (in.data(), n, TextDecoder::Encoding::utf16be);
                    ASSERT_TRUE (TextDecoder::isCleanUtf8 (wide.data(), wide.size())) << hex (in.substr (0, n));
                }
            }
}

// References in XML character data: what decodes, and where a document stops
// being well-formed.
#include "core/XmlText.h"

#include <gtest/gtest.h>

#include <optional>

using hub::XmlText;

namespace
{
    std::optional<std::string> decode (const std::string& raw)
    {
        std::string out;
        if (! XmlText::decodeReferences (raw, out))
            return std::nullopt;
        return out;
    }
}

TEST (XmlText, ReferencesAtTheEdgesOfTheCharacterRange)
{
    struct Case { const char* raw; std::optional<std::string> out; };
    const Case cases[] = {
        { "plain \xc3\xa9 text, no references", std::string ("plain \xc3\xa9 text, no references") },
        { "", std::string() },
        { "&#9;&#10;&#13;&#32;", std::string ("\t\n\r ") },   // the three controls XML allows
        { "&#xD7FF;", std::string ("\xed\x9f\xbf") },
        { "&#xE000;", std::string ("\xee\x80\x80") },
        { "&#xFFFD;", std::string ("\xef\xbf\xbd") },
        { "&#x10000;", std::string ("\xf0\x90\x80\x80") },
        { "&#x10FFFF;", std::string ("\xf4\x8f\xbf\xbf") },
        { "&#1114111;", std::string ("\xf4\x8f\xbf\xbf") },
        { "&#8;", std::nullopt },
        { "&#31;", std::nullopt },
        { "&#xDFFF;", std::nullopt },
        { "&#xFFFF;", std::nullopt },
        { "&#1114112;", std::nullopt },
        { "&#99999999999999999999999999999;", std::nullopt },
        { "&#x-1;", std::nullopt },
        { "&#12a;", std::nullopt },
        { "&#;", std::nullopt },
        { "&", std::nullopt },
        { "&#", std::nullopt },
        { "&#x", std::nullopt },
        { "&#x41", std::nullopt },
        { "&lt", std::nullopt },
        { "&;", std::nullopt },
        { "&lt;&#x3c;&#60;", std::string ("<<<") },
        { "&QUOT;&aPoS;&#X3C;", std::string ("\"'<") },     // any letter case, as the framework reads them
        { "&#XFFFE;", std::nullopt },
        { "&ltx;", std::nullopt },
        { "a&amp;b&amp;amp;", std::string ("a&b&amp;") },   // decoded once, not again
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.raw);
        EXPECT_EQ (decode (c.raw), c.out);
    }
}

TEST (XmlText, LongReferencesAreReadInOnePass)
{
    // A megabyte of leading zeros is still one reference.
    const std::string zeros (1 << 20, '0');
    EXPECT_EQ (decode ("&#x" + zeros + "41;"), std::string ("A"));
    EXPECT_EQ (decode ("&#" + zeros + "65;&#" + zeros + "66;"), std::string ("AB"));
    EXPECT_EQ (decode ("&#x" + zeros), std::nullopt);

    // Many ampersands: each looks only at its own reference.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "&amp;&#x41;";
    const auto out = decode (many);
    ASSERT_TRUE (out.has_value());
    EXPECT_EQ (out->size(), 200000u);
}

TEST (XmlText, AppendsToWhatIsThere)
{
    std::string out = "kept:";
    EXPECT_TRUE (XmlText::decodeReferences ("&#x41;", 6, out));
    EXPECT_EQ (out, "kept:A");
    // Only `size` bytes are read: the reference is cut there.
    EXPECT_FALSE (XmlText::decodeReferences ("&#x41;", 5, out));
}

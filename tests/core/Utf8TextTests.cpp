// The one reading of outside UTF-8: well-formed sequences kept, every maximal
// subpart that is not one (and NUL, which the framework's strings cannot hold) one U+FFFD.
#include "core/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    const char* const r = "\xef\xbf\xbd";   // U+FFFD

    std::string replaced (std::initializer_list<const char*> parts)
    {
        std::string s;
        for (auto* p : parts)
            s += p;
        return s;
    }
}

TEST (Utf8Text, KeepsWellFormedUtf8AndReplacesEveryIllFormedPart)
{
    struct Case { const char* name; std::string bytes; std::string expectedUtf8; };
    const Case cases[] = {
        { "ascii", "1.2.0", "1.2.0" },
        { "two-byte", "caf\xc3\xa9", "caf\xc3\xa9" },
        { "four-byte", "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!" },
        { "latin-1 byte", "caf\xe9", replaced ({ "caf", r }) },
        { "overlong digit", "\xc0\xb7.1", replaced ({ r, r, ".1" }) },
        { "stray continuation", "\xc3\xa9\xbc", replaced ({ "\xc3\xa9", r }) },
        { "surrogate", "\xed\xa0\x80", replaced ({ r, r, r }) },
        { "above the last code point", "\xf4\x90\x80\x80", replaced ({ r, r, r, r }) },
        { "cut at the end", "1\xe2\x82", replaced ({ "1", r }) },        // one maximal subpart
        { "NUL inside", std::string ("a\0b", 3), replaced ({ "a", r, "b" }) },
        { "nothing", "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = hub::Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text, juce::String::fromUTF8 (c.expectedUtf8.data(), (int) c.expectedUtf8.size()));

        // The code-point reading agrees (it keeps a NUL as 0, which text drops).
        auto points = hub::Utf8Text::decode (c.bytes.data(), c.bytes.size());
        for (auto& p : points)
            if (p == 0)
                p = hub::Utf8Text::replacement;
        EXPECT_EQ (hub::Utf8Text::fromCodePoints (points), text);
    }
}

TEST (Utf8Text, SanitiseKeepsValidTextAsItIs)
{
    const auto valid = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80");
    EXPECT_EQ (hub::Utf8Text::sanitise (valid), valid);
    EXPECT_EQ (hub::Utf8Text::fromCodePoints ({ 'a', 0, 'b' }), "ab");
    EXPECT_EQ (hub::Utf8Text::fromCodePoints ({ 'a', 0xd800, 'b', 0x110000 }), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b\xef\xbf\xbd"));
}

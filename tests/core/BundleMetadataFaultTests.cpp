// Seven ways the bundle metadata was read wrongly, one table each: what a
// moduleinfo.json or an Info.plist value reads as.
#include "BundleMetadata.h"

#include <gtest/gtest.h>

using test::ModuleInfo;
using test::readModuleInfo;
using test::readPlistValue;

namespace
{
    const std::string grin = "\xf0\x9f\x98\x80";        // U+1F600
    const std::string rare = "\xf4\x8b\x8e\xad";        // U+10B3AD, "\uDBEC\uDFAD"
    // The expected UTF-8 form of the replacement character, used wherever an unpaired surrogate or
    // an escaped NUL is read.
    const std::string fffd = "\xef\xbf\xbd";

    // An expected ModuleInfo with all three fields empty means the document contributed nothing.
    struct ModuleCase { const char* what; std::string json; ModuleInfo expected; };

    // The fields are compared one by one, so a failure names the field, and the trace shows both
    // the case label and its JSON.
    void checkModules (const std::vector<ModuleCase>& cases)
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + ": " + c.json);
            const auto got = readModuleInfo (c.json);
            EXPECT_EQ (got.name, c.expected.name);
            EXPECT_EQ (got.version, c.expected.version);
            EXPECT_EQ (got.classId, c.expected.classId);
        }
    }

    // UTF-8 text as UTF-16 bytes.
    std::string utf16 (const std::string& utf8, bool bigEndian, bool mark)
    {
        std::string out;
        // Appends one 16-bit code unit in the chosen byte order.
        const auto unit = [&] (unsigned u) {
            const char hi = (char) (u >> 8), lo = (char) (u & 0xff);
            out += bigEndian ? hi : lo;
            out += bigEndian ? lo : hi;
        };
        // The byte order mark is written in the same order as the text, so the reader is tested
        // both with and without it.
        if (mark)
            unit (0xfeff);
        const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (unsigned) p.getAndAdvance();
            // Code points above 0xFFFF become a surrogate pair; for U+1F600, 0x1F600 - 0x10000 =
            // 0xF600, so 0xF600 >> 10 = 0x3D gives 0xD83D and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
            if (c >= 0x10000)
            {
                unit (0xd800 + ((c - 0x10000) >> 10));
                unit (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
            else
                unit (c);
        }
        return out;
    }

    // One dictionary with two string keys; the encoding argument only changes the declared name,
    // and the bytes stay UTF-8 until utf16 converts them.
    std::string plist (const std::string& id, const std::string& version, const char* encoding = "UTF-8")
    {
        return std::string ("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>" + id + "</string>\n"
               "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
               "</dict>\n</plist>\n";
    }
}

// 1. Characters above U+FFFF written as escaped surrogate pairs.
TEST (BundleMetadataFaults, EscapedSurrogatePairsAreOneCharacter)
{
    // An escaped pair joins into one character; any half without its partner becomes the
    // replacement character; a cut-off escape makes the text invalid JSON, so every field comes
    // back empty.
    checkModules ({
        { "pair in every member", R"({"Name":"\uD83D\uDE00 Bot","Version":"2\ud83d\ude00","Classes":[{"CID":"\uDBEC\uDFAD"}]})",
          { grin + " Bot", "2" + grin, rare } },
        { "pair as a member name", R"({"\uD83D\uDE00":1,"Name":"N","Classes":[{"CID":"C"}]})", { "N", "", "C" } },
        { "lone high at the end", R"({"Name":"a\uD83D"})", { "a" + fffd, "", "" } },
        { "lone low", R"({"Name":"\uDE00a"})", { fffd + "a", "", "" } },
        { "high, then another escape", R"({"Name":"\uD83D\u0041"})", { fffd + "A", "", "" } },
        { "high, then a high and its low", R"({"Name":"\uD83D\uD83D\uDE00"})", { fffd + grin, "", "" } },
        { "low, then high", R"({"Name":"\uDE00\uD83D"})", { fffd + fffd, "", "" } },
        { "high, then a raw character", R"({"Name":"\uD83Dx"})", { fffd + "x", "", "" } },
        { "high, then a cut escape", R"({"Name":"\uD83D\uDE"})", { "", "", "" } },   // not JSON
    });
}

// 2. UTF-16 Info.plist files with a character above U+FFFF.
TEST (BundleMetadataFaults, Utf16PlistJoinsSurrogatePairs)
{
    // Both values hold characters above U+FFFF, so the reader must rejoin surrogate pairs in each
    // of the four byte-order cases.
    const auto id = "de.tarvo." + grin + "bot";
    const auto version = "1.0" + rare;
    struct Case { const char* what; bool big; bool mark; };
    for (auto c : { Case { "LE with mark", false, true }, Case { "BE with mark", true, true },
                    Case { "LE without mark", false, false }, Case { "BE without mark", true, false } })
    {
        SCOPED_TRACE (c.what);
        const auto bytes = utf16 (plist (id, version, "UTF-16"), c.big, c.mark);
        EXPECT_EQ (readPlistValue (bytes, "CFBundleIdentifier"), id);
        EXPECT_EQ (readPlistValue (bytes, "CFBundleShortVersionString"), version);
    }

    // Halves without their partner are U+FFFD, not code points of their own.
    auto bytes = utf16 (plist ("de.tarvo.X", "Q"), false, true);   // letters the rest does not hold
    // In little-endian UTF-16 an ASCII letter is its byte followed by a zero byte, so replacing
    // these two bytes swaps one letter for one raw code unit.
    const auto x = bytes.find (std::string ("X\0", 2));
    bytes.replace (x, 2, std::string ("\x3d\xd8", 2));         // a lone high surrogate
    const auto q = bytes.find (std::string ("Q\0", 2));
    // Two bytes are replaced by four, so one letter becomes two code units.
    bytes.replace (q, 2, std::string ("\x00\xde\x3d\xd8", 4));  // low, then high
    EXPECT_EQ (readPlistValue (bytes, "CFBundleIdentifier"), "de.tarvo." + fffd);
    EXPECT_EQ (readPlistValue (bytes, "CFBundleShortVersionString"), fffd + fffd);
}

// 3. Empty member names are valid JSON and cost nothing else.
TEST (BundleMetadataFaults, EmptyMemberNamesKeepTheOtherMembers)
{
    // Empty names are legal JSON member names, and the tests show the named members around them
    // are still read.
    checkModules ({
        { "first member", R"({"":"","Name":"+","Version":"1","Classes":[{"CID":"C"}]})", { "+", "1", "C" } },
        { "last member", R"({"Name":"N","Classes":[{"CID":"C"}],"":null})", { "N", "", "C" } },
        { "inside the class", R"({"Name":"N","Classes":[{"":1,"CID":"C","":2}]})", { "N", "", "C" } },
        { "nested", R"({"x":{"":{"":[{"":""}]}},"Name":"N"})", { "N", "", "" } },
    });
}

// 4. Escaped NULs are U+FFFD and cost nothing else.
TEST (BundleMetadataFaults, EscapedNulIsReplacementCharacter)
{
    checkModules ({
        { "in the name", R"({"Name":"a\u0000b","Version":"1","Classes":[{"CID":"C"}]})", { "a" + fffd + "b", "1", "C" } },
        { "elsewhere", R"({"Other":"\u0000","Name":"N","Classes":[{"CID":"C"}]})", { "N", "", "C" } },
        { "in a member name", R"({"Name\u0000":"x","Name":"N"})", { "N", "", "" } },
        { "whole class id", R"({"Classes":[{"CID":"\u0000"}]})", { "", "", fffd } },
    });
}

// 5. Character references of any length; ones that are not well-formed make the
// file malformed (no value at all), never literal text.
TEST (BundleMetadataFaults, CharacterReferencesOfAnyLength)
{
    // A value of nullopt means the whole file reads as malformed, not that the reference is kept
    // as literal text.
    struct Case { const char* reference; std::optional<std::string> value; };
    const Case cases[] = {
        { "&#x00000000009e;", std::string ("\xc2\x9e") },
        { "&#x9e;", std::string ("\xc2\x9e") },
        { "&#0000000000000000000065;", std::string ("A") },
        { "&#x000000000001F600;", grin },
        { "&#x1f600;&#128512;", grin + grin },
        { "&amp;&lt;&gt;&quot;&apos;", std::string ("&<>\"'") },
        { "&#x0;", std::nullopt },                // not a character
        { "&#1;", std::nullopt },                 // a control character XML forbids
        { "&#xD800;", std::nullopt },             // a surrogate
        { "&#xFFFE;", std::nullopt },
        { "&#x110000;", std::nullopt },
        { "&#x100000000000041;", std::nullopt },  // would wrap to 0x41 in 32 bits
        { "&#x;", std::nullopt },
        { "&#X41;&AMP;&Lt;", std::string ("A&<") },  // the framework's leniencies, kept
        { "&#65", std::nullopt },                 // no ";" before the element ends
        { "&nbsp;", std::nullopt },               // no entity is declared
        { "a & b", std::nullopt },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        // The reference follows "de.tarvo.", which is why every expected value carries that
        // prefix.
        const auto doc = plist (std::string ("de.tarvo.") + c.reference, "1.0");
        const auto got = readPlistValue (doc, "CFBundleIdentifier");
        if (c.value)
            EXPECT_EQ (got, "de.tarvo." + *c.value);
        else
            EXPECT_EQ (got, std::nullopt);
    }
}

// 6. Text that is not JSON contributes nothing.
TEST (BundleMetadataFaults, InvalidJsonContributesNothing)
{
    // Each document breaks strict JSON in one place: bad numbers, a raw control character or tab
    // in a string, an unknown escape, trailing commas or content, single quotes, a comment, NaN or
    // Infinity, a missing bracket or comma.
    const char* const broken[] = {
        R"({"Name":"N","Version":1.,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":- 5,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":007,"Classes":[{"CID":"C"}]})",
        "{\"Name\":\"N\x01\",\"Classes\":[{\"CID\":\"C\"}]}",
        "{\"Name\":\"N\tM\",\"Classes\":[{\"CID\":\"C\"}]}",
        R"({"Name":"N\q","Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Classes":[{"CID":"C"},]})",
        R"({"Name":"N","Classes":[{"CID":"C"}],})",
        R"({"Name":"N","Classes":[{"CID":"C"}]} x)",
        R"({"Name":"N","Classes":[{"CID":"C"}]}{})",
        R"({'Name':'N','Classes':[{'CID':'C'}]})",
        R"({"Name":"N",/* c */"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":NaN,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":-Infinity,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":+1,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":.5,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Version":0x10,"Classes":[{"CID":"C"}]})",
        R"({"Name":"N","Classes":[{"CID":"C"}])",
        R"({"Name":"N" "Classes":[{"CID":"C"}]})",
        R"({"Name":"N\a","Classes":[{"CID":"C"}]})",
    };
    for (auto* doc : broken)
    {
        SCOPED_TRACE (doc);
        // Even "Name", which comes before the fault, is not read: the document counts as invalid
        // as a whole.
        EXPECT_EQ (readModuleInfo (doc), ModuleInfo {});
    }
}

// 7. Numbers are their own text, whatever their size.
TEST (BundleMetadataFaults, NumbersReadAsTheirText)
{
    // Numbers are read as source text, so digits beyond 64 bits, trailing zeros, an exponent
    // beyond double and "-0" all come back exactly as written; true, null and an object give empty
    // text.
    checkModules ({
        { "beyond 64 bits", R"({"Classes":[{"CID":43238739491675588363897}]})", { "", "", "43238739491675588363897" } },
        { "just beyond int64", R"({"Classes":[{"CID":9223372036854775808}]})", { "", "", "9223372036854775808" } },
        { "just below int64", R"({"Classes":[{"CID":-9223372036854775809}]})", { "", "", "-9223372036854775809" } },
        { "beyond uint64", R"({"Classes":[{"CID":18446744073709551616}]})", { "", "", "18446744073709551616" } },
        { "fraction kept as written", R"({"Name":1.50,"Version":2.10})", { "1.50", "2.10", "" } },
        { "exponent beyond double", R"({"Version":1e400})", { "", "1e400", "" } },
        { "negative zero", R"({"Version":-0})", { "", "-0", "" } },
        { "not text or number", R"({"Name":true,"Version":null,"Classes":[{"CID":{}}]})", { "", "", "" } },
    });
}

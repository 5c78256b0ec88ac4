// What real bundle folders on disk read as through the bundle reader, one table per
// way their metadata files were once read wrongly: moduleinfo.json members and
// Info.plist values with characters above U+FFFF, empty member names, escaped NULs,
// long character references, text that is not JSON, and class ids beyond 64 bits.
#include "scan/InstallScan.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

using hub::InstallScan;
using hub::InstalledArtifact;

namespace
{
    // The three texts are UTF-8 bytes that the module and plist cases below expect to read back. A
    // lone surrogate half or an escaped NUL reads as fffd.
    const std::string grin = "\xf0\x9f\x98\x80";        // U+1F600
    const std::string rare = "\xf4\x8b\x8e\xad";        // U+10B3AD, "\uDBEC\uDFAD"
    const std::string fffd = "\xef\xbf\xbd";

    struct Module
    {
        std::string name, version, classId;
    };

    void writeBytes (const juce::File& f, const std::string& bytes)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
    }

    // A bundle whose Info.plist gives only an identifier, with this moduleinfo.json,
    // read by the bundle reader. The module's texts as read; a name that fell back
    // to the folder's reads as empty.
    Module readModule (const test::TempFolder& tmp, const std::string& json)
    {
        // Each call builds a new bundle folder with its own number inside the shared temp folder,
        // so no case reads a moduleinfo.json that an earlier case left behind.
        static int serial = 0;
        const auto bundle = tmp / ("Module " + juce::String (++serial) + ".vst3");
        test::writeFile (bundle.getChildFile ("Contents/Info.plist"),
                         "<plist><dict><key>CFBundleIdentifier</key><string>de.tarvo.module</string></dict></plist>");
        // Only this file differs between cases. The Info.plist is the same each time and has no
        // version, so an empty expected version means the module gave none.
        writeBytes (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), json);

        InstalledArtifact out;
        // The identifier in Info.plist lets this read succeed even when moduleinfo.json is broken,
        // so a case with unreadable module info gets three empty texts here rather than a failed
        // read.
        if (! InstallScan::readBundle (bundle, InstalledArtifact::VST3, InstalledArtifact::System, out))
        {
            ADD_FAILURE() << "bundle not read";
            return {};
        }
        // If the module gives no usable name, the reader uses the folder name, such as "Module 3".
        // Mapping that name to empty lets the cases expect "" without knowing the serial number.
        const auto name = out.name == bundle.getFileNameWithoutExtension() ? juce::String() : out.name;
        return { name.toStdString(), out.version.toStdString(), out.classId.toStdString() };
    }

    struct ModuleCase { const char* what; std::string json; Module expected; };

    void checkModules (const std::vector<ModuleCase>& cases)
    {
        test::TempFolder tmp;
        for (auto& c : cases)
        {
            // The trace shows the raw JSON of a failing case next to its label.
            SCOPED_TRACE (std::string (c.what) + ": " + c.json);
            const auto got = readModule (tmp, c.json);
            EXPECT_EQ (got.name, c.expected.name);
            EXPECT_EQ (got.version, c.expected.version);
            EXPECT_EQ (got.classId, c.expected.classId);
        }
    }

    // Bundle identifier and version of a bundle holding only this Info.plist; no
    // identifier when the bundle was not read.
    std::pair<std::string, std::string> readPlist (const test::TempFolder& tmp, const std::string& bytes)
    {
        static int serial = 0;
        const auto bundle = tmp / ("Plist " + juce::String (++serial) + ".component");
        // This bundle has no moduleinfo.json, so what readBundle gets comes only from these bytes.
        writeBytes (bundle.getChildFile ("Contents/Info.plist"), bytes);
        InstalledArtifact out;
        if (! InstallScan::readBundle (bundle, InstalledArtifact::AU, InstalledArtifact::User, out))
            return {};
        return { out.bundleId.toStdString(), out.version.toStdString() };
    }

    // The encoding in the XML declaration is a parameter. The UTF-16 cases can then declare the
    // encoding their bytes are actually in.
    std::string plist (const std::string& id, const std::string& version, const char* encoding = "UTF-8")
    {
        return std::string ("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>" + id + "</string>\n"
               "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
               "</dict>\n</plist>\n";
    }

    // UTF-8 text as UTF-16 bytes, characters above U+FFFF as surrogate pairs.
    std::string utf16 (const std::string& utf8, bool bigEndian, bool mark)
    {
        std::string out;
        // Writes one 16-bit code unit as two bytes. Big-endian puts the high byte first, and
        // little-endian puts the low byte first.
        const auto unit = [&] (unsigned u) {
            const char hi = (char) (u >> 8), lo = (char) (u & 0xff);
            out += bigEndian ? hi : lo;
            out += bigEndian ? lo : hi;
        };
        // The byte order mark is written as U+FEFF in the chosen byte order, so it comes out as FE
        // FF for big-endian and FF FE for little-endian.
        if (mark)
            unit (0xfeff);
        // Decoding into a juce::String lets the loop walk whole code points instead of UTF-8
        // bytes.
        const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (unsigned) p.getAndAdvance();
            // Worked example: for U+1F600, c - 0x10000 is 0xF600. Shifting right by 10 gives 0x3D,
            // so the high unit is 0xD83D. The low 10 bits are 0x200, so the low unit is 0xDE00.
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
}

TEST (BundleMetadata, EscapedSurrogatePairsInModuleInfoAreOneCharacter)
{
    // Any escaped surrogate half without its partner reads as fffd. A document that stops partway
    // through an escape is not JSON, so it gives nothing at all.
    checkModules ({
        { "pair in every member", R"({"Name":"\uD83D\uDE00 Bot","Version":"2\ud83d\ude00","Classes":[{"CID":"\uDBEC\uDFAD"}]})",
          { grin + " Bot", "2" + grin, rare } },
        { "pair as a member name", R"({"\uD83D\uDE00":1,"Name":"N","Classes":[{"CID":"C"}]})", { "N", "", "C" } },
        { "lone high at the end", R"({"Name":"a\uD83D"})", { "a" + fffd, "", "" } },
        { "lone low", R"({"Version":"\uDE00a"})", { "", fffd + "a", "" } },
        { "high, then another escape", R"({"Name":"\uD83D\u0041"})", { fffd + "A", "", "" } },
        { "low, then high", R"({"Classes":[{"CID":"\uDE00\uD83D"}]})", { "", "", fffd + fffd } },
        { "high, then a high and its low", R"({"Name":"\uD83D\uD83D\uDE00"})", { fffd + grin, "", "" } },
        { "high, then a raw character", R"({"Name":"\uD83Dx"})", { fffd + "x", "", "" } },
        { "high, then a cut escape", R"({"Name":"\uD83D\uDE"})", { "", "", "" } },   // not JSON
        { "raw four-byte UTF-8", "{\"Name\":\"" + grin + "\"}", { grin, "", "" } },
    });
}

TEST (BundleMetadata, Utf16InfoPlistJoinsSurrogatePairs)
{
    test::TempFolder tmp;
    // The identifier and version each hold a character above U+FFFF, so every UTF-16 variant has
    // to join a surrogate pair to match them.
    const auto id = "de.tarvo." + grin + "bot";
    const auto version = "1.0" + rare;
    struct Case { const char* what; bool big; bool mark; };
    for (auto c : { Case { "LE with mark", false, true }, Case { "BE with mark", true, true },
                    Case { "LE without mark", false, false }, Case { "BE without mark", true, false } })
    {
        SCOPED_TRACE (c.what);
        // All four byte orders and mark settings describe the same plist, so every one must give
        // the same identifier and version.
        const auto got = readPlist (tmp, utf16 (plist (id, version, "UTF-16"), c.big, c.mark));
        EXPECT_EQ (got.first, id);
        EXPECT_EQ (got.second, version);
    }

    // Halves without their partner are U+FFFD, not characters of their own.
    auto bytes = utf16 (plist ("de.tarvo.X", "Q"), false, true);
    // In little-endian UTF-16, "X" is the two bytes 58 00. Swapping those two bytes for 3D D8
    // writes the unit 0xD83D, a high half with nothing after it.
    bytes.replace (bytes.find (std::string ("X\0", 2)), 2, std::string ("\x3d\xd8", 2));          // lone high
    // The two-byte "Q" unit becomes 0xDE00 followed by 0xD83D, so the version is a low half and
    // then a high half, and each half turns into its own fffd.
    bytes.replace (bytes.find (std::string ("Q\0", 2)), 2, std::string ("\x00\xde\x3d\xd8", 4));   // low, then high
    const auto got = readPlist (tmp, bytes);
    EXPECT_EQ (got.first, "de.tarvo." + fffd);
    EXPECT_EQ (got.second, fffd + fffd);
}

TEST (BundleMetadata, EmptyMemberNamesKeepTheModuleInfo)
{
    // In every case the members after an empty name are still read. The "inside the class" case
    // also has two empty names repeated in one object.
    checkModules ({
        { "first member", R"({"":"","Name":"+","Version":"1","Classes":[{"CID":"C"}]})", { "+", "1", "C" } },
        { "last member", R"({"Name":"N","Classes":[{"CID":"C"}],"":null})", { "N", "", "C" } },
        { "inside the class", R"({"Name":"N","Classes":[{"":1,"CID":"C","":2}]})", { "N", "", "C" } },
        { "nested", R"({"x":{"":{"":[{"":""}]}},"Name":"N","Version":"2"})", { "N", "2", "" } },
    });
}

TEST (BundleMetadata, EscapedNulIsReplacementCharacter)
{
    // A member named "Name" with an escaped NUL after it is a different member. The plain "Name"
    // that follows it still supplies the module name.
    checkModules ({
        { "in the name", R"({"Name":"a\u0000b","Version":"1","Classes":[{"CID":"C"}]})", { "a" + fffd + "b", "1", "C" } },
        { "elsewhere", R"({"Other":"\u0000","Name":"N","Classes":[{"CID":"C"}]})", { "N", "", "C" } },
        { "in a member name", R"({"Name\u0000":"x","Name":"N"})", { "N", "", "" } },
        { "whole class id", R"({"Classes":[{"CID":"\u0000"}],"Version":"3"})", { "", "3", fffd } },
    });
}

TEST (BundleMetadata, CharacterReferencesOfAnyLengthInInfoPlist)
{
    test::TempFolder tmp;
    // A value of nullopt marks a plist that is not well-formed. An empty std::string could not
    // serve for that, because a reference can also read as empty text.
    struct Case { const char* reference; std::optional<std::string> value; };
    const Case cases[] = {
        { "&#x00000000009e;", std::string ("\xc2\x9e") },
        { "&#x9e;", std::string ("\xc2\x9e") },
        { "&#0000000000000000000065;", std::string ("A") },
        { "&#x000000000001F600;", grin },
        { "&#x1f600;&#128512;", grin + grin },
        { "&amp;&lt;&gt;&quot;&apos;", std::string ("&<>\"'") },
        { "&#X41;&AMP;&Lt;", std::string ("A&<") },   // the framework's leniencies, kept
        // Not well-formed: the whole list is malformed, so the bundle has no identity.
        { "&#x0;", std::nullopt },
        { "&#1;", std::nullopt },
        { "&#xD800;", std::nullopt },
        { "&#xFFFE;", std::nullopt },
        { "&#x110000;", std::nullopt },
        { "&#x100000000000041;", std::nullopt },   // would wrap to 0x41 in 32 bits
        { "&#x;", std::nullopt },
        { "&#65", std::nullopt },
        { "&nbsp;", std::nullopt },
        { "a & b", std::nullopt },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        const auto got = readPlist (tmp, plist (std::string ("de.tarvo.") + c.reference, "1.0"));
        // The identifier is expected as the prefix plus the reference's value, or as empty when
        // the reference makes the plist malformed.
        EXPECT_EQ (got.first, c.value ? "de.tarvo." + *c.value : std::string());
    }

    // A broken reference in a value nobody asked for still makes the list malformed.
    const auto other = "<plist><dict><key>CFBundleIdentifier</key><string>de.tarvo.x</string>"
                       "<key>Copyright</key><string>A&B</string></dict></plist>";
    EXPECT_EQ (readPlist (tmp, other).first, "");
}

TEST (BundleMetadata, ModuleInfoThatIsNotJsonContributesNothing)
{
    std::vector<ModuleCase> cases;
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
    // An expected Module of {} means all three texts are empty. A broken moduleinfo.json gives
    // neither a name, nor a version, nor a class id, even from the members that come before the
    // fault.
    for (auto* doc : broken)
        cases.push_back ({ "not JSON", doc, {} });
    checkModules (cases);

    // A raw NUL inside a string is a control character too.
    test::TempFolder tmp;
    // The sizeof - 1 length keeps the embedded NUL and drops only the terminator. Building the
    // string from a plain const char* would stop at the NUL.
    const char nulDoc[] = "{\"Name\":\"N\0\",\"Classes\":[{\"CID\":\"C\"}]}";
    const auto withNul = readModule (tmp, std::string (nulDoc, sizeof (nulDoc) - 1));
    // The NUL sits inside the Name string, but the class id after it is lost as well, because the
    // whole document is rejected.
    EXPECT_EQ (withNul.name, "");
    EXPECT_EQ (withNul.classId, "");

    // With no bundle identifier, unreadable module info leaves no identity at all.
    const auto bundle = tmp / "Broken.vst3";
    // This bundle has no Info.plist, and its moduleinfo.json has a trailing comma in the class
    // array.
    writeBytes (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), R"({"Classes":[{"CID":"C"},]})");
    InstalledArtifact out;
    EXPECT_FALSE (InstallScan::readBundle (bundle, InstalledArtifact::VST3, InstalledArtifact::System, out));
}

TEST (BundleMetadata, NumbersInModuleInfoReadAsTheirText)
{
    // Each number member keeps its exact source text. For example, 1.50 reads as "1.50", not
    // "1.5", and 1e400 reads as written even though it cannot fit in a double. Booleans, null and
    // objects give empty text.
    checkModules ({
        { "class id beyond 64 bits", R"({"Classes":[{"CID":43238739491675588363897}]})", { "", "", "43238739491675588363897" } },
        { "just beyond int64", R"({"Classes":[{"CID":9223372036854775808}]})", { "", "", "9223372036854775808" } },
        { "below int64", R"({"Classes":[{"CID":-9223372036854775809}]})", { "", "", "-9223372036854775809" } },
        { "beyond uint64", R"({"Classes":[{"CID":18446744073709551616}]})", { "", "", "18446744073709551616" } },
        { "fits 64 bits", R"({"Classes":[{"CID":1234567890123}]})", { "", "", "1234567890123" } },
        { "fraction as written", R"({"Name":1.50,"Version":2.10,"Classes":[{"CID":"C"}]})", { "1.50", "2.10", "C" } },
        { "beyond a double", R"({"Version":1e400,"Classes":[{"CID":"C"}]})", { "", "1e400", "C" } },
        { "negative zero", R"({"Version":-0,"Classes":[{"CID":"C"}]})", { "", "-0", "C" } },
        { "not text or number", R"({"Name":true,"Version":null,"Classes":[{"CID":{}}]})", { "", "", "" } },
    });
}

TEST (BundleMetadata, ModuleInfoInUtf16AndWithByteOrderMark)
{
    const std::string json = R"({"Name":")" + grin + R"(","Version":"1.2","Classes":[{"CID":"C"}]})";
    test::TempFolder tmp;
    // The same document is tried as UTF-8 with a byte order mark, as little-endian UTF-16 with a
    // mark, and as big-endian UTF-16 with no mark.
    for (const auto& bytes : { "\xef\xbb\xbf" + json, utf16 (json, false, true), utf16 (json, true, false) })
    {
        const auto got = readModule (tmp, bytes);
        EXPECT_EQ (got.name, grin);
        EXPECT_EQ (got.version, "1.2");
        EXPECT_EQ (got.classId, "C");
    }
}

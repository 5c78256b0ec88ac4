/*
 * Tests how InstallScan reads bundle metadata: readPlistString looks up one key in an XML
 * Info.plist, readModuleInfoText turns a moduleinfo.json text into a name, version and class id,
 * and readBundle combines both files from a bundle folder into an InstalledArtifact. The table
 * tests write each sample to a file in a temp folder and compare the value that comes back. The
 * hostile-input tests expect an empty value, not a hang or crash, for deep nesting, files over
 * maxReadBytes, binary plists, a named pipe, long runs of small pieces and broken markup. The
 * bundle tests check which file wins each field and that a failed read leaves its output
 * unchanged.
 */
#include "scan/InstallScan.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using hub::InstallScan;
using hub::InstalledArtifact;

namespace
{
    // The start of a binary property list holding CFBundleIdentifier = de.tarvo.grumbot2.
    juce::MemoryBlock binaryPlist()
    {
        // The literal is split after some hex escapes because the next characters, such as "C" or
        // "de", are hex digits. Without the split they would be read as part of the escape.
        const char bytes[] = "bplist00\xd2\x01\x02\x03\x04_\x10\x12" "CFBundleIdentifier_\x10\x11" "de.tarvo.grumbot2"
                             "\x08\x0d\x22\x00\x00\x00\x00\x00\x00\x01\x01";
        // The length sizeof - 1 drops only the terminating NUL, so the zero bytes inside the table
        // are kept.
        return juce::MemoryBlock (bytes, sizeof (bytes) - 1);
    }

    bool read (const juce::File& bundle, InstalledArtifact& out)
    {
        // The format and scope are fixed here. The bundle tests show that these come from the
        // arguments and not from the folder's extension.
        return InstallScan::readBundle (bundle, InstalledArtifact::AU, InstalledArtifact::User, out);
    }
}

TEST (PlistReader, KeysValuesAndTags)
{
    struct Case { const char* name; const char* text; const char* key; const char* expected; };
    const Case cases[] = {
        { "plain", "<plist><dict><key>A</key><string>one</string></dict></plist>", "A", "one" },
        { "blanks around key and value", "<plist><dict><key>\n  A \t</key><string>  one\n</string></dict></plist>", "A", "one" },
        { "key case differs", "<plist><dict><key>a</key><string>one</string></dict></plist>", "A", "" },
        { "capitalised tags", "<PLIST><DICT><KEY>A</KEY><STRING>one</STRING></DICT></PLIST>", "A", "one" },
        { "key is last element", "<plist><dict><key>B</key><string>x</string><key>A</key></dict></plist>", "A", "" },
        { "value of any tag", "<plist><dict><key>A</key><integer>42</integer></dict></plist>", "A", "42" },
        { "empty element", "<plist><dict><key>A</key><true/></dict></plist>", "A", "" },
        { "nested text joined", "<plist><dict><key>A</key><string>o<b>n</b>e</string></dict></plist>", "A", "one" },
        { "nested dict not searched", "<plist><dict><key>X</key><dict><key>A</key><string>in</string></dict></dict></plist>", "A", "" },
        { "first match wins", "<plist><dict><key>A</key><string>1</string><key>A</key><string>2</string></dict></plist>", "A", "1" },
        { "root tag not checked", "<whatever><dict><key>A</key><string>one</string></dict></whatever>", "A", "one" },
        { "no dict", "<plist><array><key>A</key><string>one</string></array></plist>", "A", "" },
        { "entity in key", "<plist><dict><key>&#65;</key><string>one</string></dict></plist>", "A", "one" },
        { "truncated", "<plist><dict><key>A</key><string>on", "A", "" },
        { "not xml", "A = one", "A", "" },
        { "empty", "", "A", "" },
    };
    test::TempFolder tmp;
    for (auto& c : cases)
    {
        // Every case overwrites the same Info.plist.
        auto f = test::writeFile (tmp / "Info.plist", c.text);
        EXPECT_EQ (InstallScan::readPlistString (f, c.key), c.expected) << c.name;
    }
    // A missing file and a directory both give an empty value, the same as a key that is not
    // found.
    EXPECT_EQ (InstallScan::readPlistString (tmp / "missing.plist", "A"), "");
    EXPECT_EQ (InstallScan::readPlistString (tmp.dir, "A"), "");
}

TEST (PlistReader, HostileFilesGiveEmptyValues)
{
    test::TempFolder tmp;
    auto f = tmp / "Info.plist";

    // Deep nesting must not reach the parser's recursion.
    std::string deep = "<plist><dict><key>A</key><string>x</string>";
    // There are 200000 nested <a> elements that are never closed.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    f.replaceWithData (deep.data(), deep.size());
    EXPECT_EQ (InstallScan::readPlistString (f, "A"), "");

    // Larger than the read limit: not read at all.
    juce::String huge = "<plist><dict><key>A</key><string>x</string></dict></plist><!--";
    // The key and value come first, but the comment after them pushes the file past maxReadBytes,
    // so the expected result is empty.
    huge << juce::String::repeatedString ("z", (int) InstallScan::maxReadBytes) << "-->";
    test::writeFile (f, huge);
    EXPECT_EQ (InstallScan::readPlistString (f, "A"), "");

    // Invalid UTF-8 around the value: the key is still found, the byte reads as
    // U+FFFD, nothing crashes.
    const char latin[] = "<plist><dict><key>A</key><string>caf\xe9</string></dict></plist>";
    f.replaceWithData (latin, sizeof (latin) - 1);
    // 0xE9 on its own is not valid UTF-8, so only that byte turns into U+FFFD and the rest of the
    // value is kept.
    EXPECT_EQ (InstallScan::readPlistString (f, "A"), juce::String::fromUTF8 ("caf\xef\xbf\xbd"));

    auto bin = binaryPlist();
    f.replaceWithData (bin.getData(), bin.getSize());
    EXPECT_EQ (InstallScan::readPlistString (f, "CFBundleIdentifier"), "");

    // A pipe where the file should be: never waited on.
    auto pipe = tmp / "Pipe.vst3/Contents/Info.plist";
    pipe.getParentDirectory().createDirectory();
    // Opening a FIFO for reading blocks until a writer appears, so the reader must refuse this
    // file instead of opening it. Both calls below would hang otherwise.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (InstallScan::readPlistString (pipe, "CFBundleIdentifier"), "");
    InstalledArtifact untouched;
    EXPECT_FALSE (InstallScan::readBundle (tmp / "Pipe.vst3", InstalledArtifact::VST3, InstalledArtifact::System, untouched));

    // Near the read limit, made of many small pieces: read in one pass, not one pass
    // per piece (each of these took minutes when every piece searched or copied the rest).
    struct Big { const char* name; std::string text; std::string value; };
    // Builds a string made of s repeated n times.
    const auto times = [] (const std::string& s, int n) { std::string r; for (int i = 0; i < n; ++i) r += s; return r; };
    const Big bigs[] = {
        { "entities", "<plist><dict><key>A</key><string>" + times ("&amp;", 150000) + "</string></dict></plist>", std::string (150000, '&') },
        { "long references", "<plist><dict><key>A</key><string>" + times ("&#x0000000026;", 60000) + "</string></dict></plist>", std::string (60000, '&') },
        { "bare ampersands (not well-formed)", "<plist><dict><key>A</key><string>" + std::string (900000, '&') + "</string></dict></plist>", "" },
        { "nested pieces", "<plist><dict><key>A</key><string>" + times ("<b>x</b>", 100000) + "</string></dict></plist>", std::string (100000, 'x') },
        { "declarations", "<plist>" + times ("<!x>", 200000) + "<dict><key>A</key><string>v</string></dict></plist>", "v" },
    };
    for (auto& b : bigs)
    {
        f.replaceWithData (b.text.data(), b.text.size());
        const auto value = InstallScan::readPlistString (f, "A").toStdString();
        // The message gives only the sizes, because printing strings of several hundred kilobytes
        // would bury the result.
        EXPECT_TRUE (value == b.value) << b.name << ": " << value.size() << " bytes read, " << b.value.size() << " expected";
    }

    // Broken markup with stray processing instructions: once made the reader loop forever.
    juce::MemoryOutputStream broken;
    // The sample bytes are kept as Base64 and decoded into the stream. The assert stops the test
    // if decoding fails, so the reader is never run on partial input.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (broken, "PD95bG0gI2Vyc2lvbj0iMS4wIj8+PHBsaXN0IHZlcnNpb249IjEuMCI+PGRpY3Q+PGtleT5DRjw/eG1yc3N0cmluZz48a2V5PkE8L2s+aXluZWU8dGdlcj4xPC9pbnRlZ2VyPDd4bWwgdmVyc2lvbj0iMS4wIj8+HHBsaXN0IHZlcnNpb249IjEuQnUwIj48L2RpY24="));
    f.replaceWithData (broken.getData(), broken.getDataSize());
    EXPECT_EQ (InstallScan::readPlistString (f, "CFBundleIdentifier"), "");
}

TEST (ModuleInfo, Variants)
{
    struct Case { const char* name; const char* json; const char* modName; const char* version; const char* cid; };
    const Case cases[] = {
        { "full", R"({"Name":"Grumbot 2","Version":"2.1.0","Classes":[{"CID":"ABC"},{"CID":"DEF"}]})", "Grumbot 2", "2.1.0", "ABC" },
        { "empty classes", R"({"Name":"N","Classes":[]})", "N", "", "" },
        { "classes not array", R"({"Classes":{"CID":"ABC"}})", "", "", "" },
        { "first class not object", R"({"Classes":["ABC"]})", "", "", "" },
        { "top level array", R"([{"Name":"N"}])", "", "", "" },
        { "not json", "Name: N", "", "", "" },
        { "wrong types", R"({"Name":{"a":1},"Version":[1],"Classes":[{"CID":null}]})", "", "", "" },
        { "number version", R"({"Version":3})", "", "3", "" },
        { "truncated", R"({"Name":"N","Classes":[{"CID":"A)", "", "", "" },
    };
    for (auto& c : cases)
    {
        auto info = InstallScan::readModuleInfoText (c.json);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (info.name, c.modName);
        EXPECT_EQ (info.version, c.version);
        EXPECT_EQ (info.classId, c.cid);
    }

    // Deep nesting never reaches the parser's recursion, whatever quote marks stand
    // before it; nesting within the limit is read.
    const std::string deep (100000, '[');
    // Each prefix puts a different quote mark, lone or escaped, before 100000 unclosed brackets.
    // In every case the document gives no name, even though "Name" appears before the nesting.
    for (auto before : { "\"x\":", "\"x\":'\"',\"y\":", "\"x\":\"'\",\"y\":", "\"x\":\"\\\"\",\"y\":" })
        EXPECT_EQ (InstallScan::readModuleInfoText (juce::String ("{\"Name\":\"N\",") + before + juce::String (deep)).name, "") << before;
    // Nesting 100 levels deep, all closed, is within the limit, so the name before it is still
    // read.
    const std::string fine = std::string (100, '[') + std::string (100, ']');
    EXPECT_EQ (InstallScan::readModuleInfoText ("{\"Name\":\"N\",\"x\":" + juce::String (fine) + "}").name, "N");
}

TEST (BundleReader, Bundles)
{
    test::TempFolder tmp;
    InstalledArtifact out;

    // Info.plist only: name from the folder, no class id.
    auto plain = test::makeBundle (tmp.dir, "Grumbot 2.vst3", "de.tarvo.grumbot2", "2.1.0");
    // The folder ends in .vst3, but the artifact is read as AU and User, because read passes those
    // values.
    ASSERT_TRUE (read (plain, out));
    EXPECT_EQ (out.format, InstalledArtifact::AU);
    EXPECT_EQ (out.scope, InstalledArtifact::User);
    EXPECT_EQ (out.path, plain.getFullPathName());
    EXPECT_EQ (out.bundleId, "de.tarvo.grumbot2");
    EXPECT_EQ (out.version, "2.1.0");
    // With no moduleinfo.json, the name is the folder name without its extension.
    EXPECT_EQ (out.name, "Grumbot 2");
    EXPECT_EQ (out.classId, "");

    // Binary Info.plist alone: no identity.
    auto binary = tmp / "Bin.vst3";
    auto bin = binaryPlist();
    binary.getChildFile ("Contents").createDirectory();
    binary.getChildFile ("Contents/Info.plist").replaceWithData (bin.getData(), bin.getSize());
    InstalledArtifact kept;
    kept.name = "previous";
    // The binary plist gives no identifier and there is no module info, so the read fails and the
    // earlier name in kept stays as it was.
    EXPECT_FALSE (read (binary, kept));
    EXPECT_EQ (kept.name, "previous");

    // Binary Info.plist plus moduleinfo.json: class id and module version.
    test::writeFile (binary.getChildFile ("Contents/Resources/moduleinfo.json"),
                     R"({"Name":"Bin Mod","Version":"0.9","Classes":[{"CID":"0123ABCD"}]})");
    // With moduleinfo.json added, the same bundle reads successfully and gets its name, version
    // and class id from the module.
    ASSERT_TRUE (read (binary, out));
    // out still holds the identifier from the first bundle. An empty value here shows that a
    // successful read overwrites every field, including ones it has no value for.
    EXPECT_EQ (out.bundleId, "");
    EXPECT_EQ (out.classId, "0123ABCD");
    EXPECT_EQ (out.version, "0.9");
    EXPECT_EQ (out.name, "Bin Mod");

    // Info.plist version wins over the module's; without it the module's is used.
    auto both = test::makeBundle (tmp.dir, "Both.vst3", "de.tarvo.hissmoth", "1.5", R"({"Version":"9.9"})");
    ASSERT_TRUE (read (both, out));
    EXPECT_EQ (out.version, "1.5");
    // An empty version in Info.plist counts as no version, so the module's "9.9" is used.
    auto moduleOnly = test::makeBundle (tmp.dir, "ModVer.vst3", "de.tarvo.hissmoth", "", R"({"Version":"9.9"})");
    ASSERT_TRUE (read (moduleOnly, out));
    EXPECT_EQ (out.version, "9.9");

    // Module info that is not an object: the plist decides.
    auto arrayInfo = test::makeBundle (tmp.dir, "Arr.vst3", "de.tarvo.hissmoth", "1.0", R"([{"Version":"9"}])");
    ASSERT_TRUE (read (arrayInfo, out));
    EXPECT_EQ (out.version, "1.0");
    // Because the module info was ignored, the name falls back to the folder name "Arr".
    EXPECT_EQ (out.name, "Arr");

    // Not a folder, or nothing there: false, out untouched.
    test::writeFile (tmp / "File.vst3", "x");
    kept.name = "previous";
    // A plain file, a missing path and a default juce::File each fail without touching kept.
    EXPECT_FALSE (read (tmp / "File.vst3", kept));
    EXPECT_FALSE (read (tmp / "Missing.vst3", kept));
    EXPECT_FALSE (read (juce::File(), kept));
    EXPECT_EQ (kept.name, "previous");
}

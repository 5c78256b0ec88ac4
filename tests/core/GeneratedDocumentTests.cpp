// Thousands of random, valid moduleinfo.json and Info.plist documents written by
// Python's json and plistlib modules, read here and compared with what Python's own
// readers find in them. The generator (generate_bundle_metadata.py) says what the
// documents hold; the seed is fixed, so a failure repeats.
#include "BundleMetadata.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    std::string unhex (const juce::String& h)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (h);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    std::string printable (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), (int) s.size()).replace ("\n", "\\n").toStdString();
    }

    juce::StringArray generate (int seed, int count)
    {
        test::TempFolder folder ("fernhall-generated");
        const auto output = folder / "documents.txt";
        juce::ChildProcess python;
        const juce::StringArray command { "python3", FERNHALL_GENERATOR, juce::String (seed), juce::String (count),
                                          output.getFullPathName() };
        if (! python.start (command, juce::ChildProcess::wantStdErr))
            return {};
        const auto errors = python.readAllProcessOutput();
        if (! python.waitForProcessToFinish (120000) || python.getExitCode() != 0)
        {
            ADD_FAILURE() << "generator failed: " << errors;
            return {};
        }
        juce::StringArray lines;
        lines.addLines (output.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }
}

TEST (GeneratedDocuments, ReadAsPythonReadsThem)
{
    const int count = 4000;
    const auto lines = generate (19, count);
    ASSERT_EQ (lines.size(), count);

    int modules = 0, plists = 0, mismatches = 0;
    for (auto& line : lines)
    {
        const auto f = juce::StringArray::fromTokens (line, " ", "");
        const auto doc = unhex (f[1]);
        if (f[0] == "json")
        {
            ASSERT_EQ (f.size(), 5);
            ++modules;
            const test::ModuleInfo expected { unhex (f[2]), unhex (f[3]), unhex (f[4]) };
            const auto got = test::readModuleInfo (doc);
            if (! (got == expected) && ++mismatches <= 5)
                ADD_FAILURE() << printable (doc) << "\n read: " << printable (got.name) << " | " << printable (got.version)
                              << " | " << printable (got.classId) << "\n want: " << printable (expected.name) << " | "
                              << printable (expected.version) << " | " << printable (expected.classId);
        }
        else
        {
            ASSERT_EQ (f.size(), 4);
            ++plists;
            const auto id = test::readPlistValue (doc, "CFBundleIdentifier");
            const auto version = test::readPlistValue (doc, "CFBundleShortVersionString");
            const auto wantId = unhex (f[2]), wantVersion = unhex (f[3]);
            if ((id != wantId || version != wantVersion) && ++mismatches <= 5)
                ADD_FAILURE() << juce::String::toHexString (doc.data(), juce::jmin ((int) doc.size(), 2000))
                              << "\n read: " << printable (id.value_or ("(malformed)")) << " | "
                              << printable (version.value_or ("(malformed)")) << "\n want: " << printable (wantId)
                              << " | " << printable (wantVersion);
        }
    }
    EXPECT_EQ (mismatches, 0) << "of " << modules << " moduleinfo.json and " << plists << " Info.plist documents";
    EXPECT_GT (modules, count / 3);
    EXPECT_GT (plists, count / 3);
}

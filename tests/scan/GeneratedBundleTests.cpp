// Thousands of random, valid moduleinfo.json and Info.plist files written by
// Python's json and plistlib modules into a bundle folder on disk, read by the
// bundle reader, and compared with what Python's own readers find in them. The
// generator (generate_bundle_metadata.py) says what the documents hold
// and what each should read as; the seed is fixed, so a failure repeats.
#include "scan/InstallScan.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using hub::InstallScan;
using hub::InstalledArtifact;

namespace
{
    juce::MemoryBlock unhex (const juce::String& h)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (h);
        return block;
    }

    juce::String textOf (const juce::String& h)
    {
        const auto b = unhex (h);
        return juce::String::fromUTF8 (static_cast<const char*> (b.getData()), (int) b.getSize());
    }

    juce::String printable (const juce::String& s) { return s.replace ("\n", "\\n"); }

    juce::StringArray generate (const juce::File& folder, int seed, int count)
    {
        const auto output = folder.getChildFile ("documents.txt");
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

    void put (const juce::File& f, const juce::MemoryBlock& bytes)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
    }
}

TEST (GeneratedBundles, ReadAsPythonReadsThem)
{
    test::TempFolder tmp ("fernhall-generated");
    const int count = 4000;
    const auto lines = generate (tmp.dir, 1912, count);
    ASSERT_EQ (lines.size(), count);

    // One bundle per kind of document, its files replaced for every document. The
    // module bundle's Info.plist gives an identifier and no version, so the module's
    // name, version and class id show through; a module name that is empty shows as
    // the folder's name.
    const auto moduleBundle = tmp / "Generated Module.vst3";
    juce::MemoryBlock identityOnly;
    identityOnly.append ("<plist><dict><key>CFBundleIdentifier</key><string>de.tarvo.gen</string></dict></plist>", 86);
    put (moduleBundle.getChildFile ("Contents/Info.plist"), identityOnly);
    const auto plistBundle = tmp / "Generated Plist.component";

    int modules = 0, plists = 0, withClassId = 0, withBundleId = 0, mismatches = 0;
    for (auto& line : lines)
    {
        const auto f = juce::StringArray::fromTokens (line, " ", "");
        const auto doc = unhex (f[1]);
        InstalledArtifact out;
        if (f[0] == "json")
        {
            ASSERT_EQ (f.size(), 5);
            ++modules;
            put (moduleBundle.getChildFile ("Contents/Resources/moduleinfo.json"), doc);
            ASSERT_TRUE (InstallScan::readBundle (moduleBundle, InstalledArtifact::VST3, InstalledArtifact::System, out));

            const auto wantName = textOf (f[2]).isEmpty() ? juce::String ("Generated Module") : textOf (f[2]);
            const auto wantVersion = textOf (f[3]), wantClassId = textOf (f[4]);
            withClassId += wantClassId.isNotEmpty() ? 1 : 0;
            if ((out.name != wantName || out.version != wantVersion || out.classId != wantClassId) && ++mismatches <= 5)
                ADD_FAILURE() << printable (doc.toString()) << "\n read: " << printable (out.name) << " | "
                              << printable (out.version) << " | " << printable (out.classId) << "\n want: "
                              << printable (wantName) << " | " << printable (wantVersion) << " | " << printable (wantClassId);
        }
        else
        {
            ASSERT_EQ (f.size(), 4);
            ++plists;
            put (plistBundle.getChildFile ("Contents/Info.plist"), doc);
            const auto wantId = textOf (f[2]), wantVersion = textOf (f[3]);
            withBundleId += wantId.isNotEmpty() ? 1 : 0;

            // No module info: without an identifier the folder is not a plug-in.
            const bool read = InstallScan::readBundle (plistBundle, InstalledArtifact::AU, InstalledArtifact::User, out);
            const bool agrees = wantId.isEmpty() ? ! read : (read && out.bundleId == wantId && out.version == wantVersion);
            if (! agrees && ++mismatches <= 5)
                ADD_FAILURE() << juce::String::toHexString (doc.getData(), juce::jmin ((int) doc.getSize(), 2000))
                              << "\n read: " << (read ? printable (out.bundleId) + " | " + printable (out.version) : "(no bundle)")
                              << "\n want: " << printable (wantId) << " | " << printable (wantVersion);
        }
    }
    EXPECT_EQ (mismatches, 0) << "of " << modules << " moduleinfo.json and " << plists << " Info.plist documents";

    // The generator must reach the interesting answers, not only empty ones.
    EXPECT_GT (modules, count / 3);
    EXPECT_GT (plists, count / 3);
    EXPECT_GT (withClassId, modules / 4);
    EXPECT_GT (withBundleId, plists / 2);
}

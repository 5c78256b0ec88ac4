// The system folder's install helper, run as a normal user: the test build of the
// program takes a folder of the build tree as its "system folder" (fixed when it is
// compiled). The privileged call is made through a stand-in for pkexec that logs its
// arguments and runs the rest of its command line.
#include "install/BundleInstall.h"
#include "platform/PrivilegedInstall.h"
#include "package/PackageFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    const juce::File systemFolder (FERNHALL_TEST_SYSTEM_FOLDER);
    const juce::File helper (FERNHALL_SYSTEM_INSTALL_TEST);

    struct HelperRun
    {
        int code = -1;
        juce::String output;
    };

    HelperRun runHelper (const juce::StringArray& args)
    {
        juce::StringArray argv { helper.getFullPathName() };
        argv.addArray (args);
        juce::ChildProcess p;
        HelperRun r;
        if (! p.start (argv))
            return r;
        r.output = p.readAllProcessOutput().trim();
        p.waitForProcessToFinish (30000);
        r.code = (int) p.getExitCode();
        return r;
    }

    // An unpacked package as the manager hands it over.
    juce::File stagedBundle (const juce::File& staging, const char* id, const char* marker = "new")
    {
        const auto b = staging.getChildFile ("Grumbot.vst3");
        test::writeFile (b.getChildFile ("Contents/Info.plist"),
                         test::plist ({ { "CFBundleIdentifier", id }, { "CFBundleShortVersionString", "1.1.0" } }));
        test::writeFile (b.getChildFile ("Contents/Resources/marker.txt"), marker);
        return b;
    }

    struct Fresh
    {
        test::TempFolder tmp { "fernhall-sysinstall" };
        Fresh()
        {
            systemFolder.deleteRecursively();
            systemFolder.createDirectory();
        }
        ~Fresh() { systemFolder.getParentDirectory().deleteRecursively(); }
    };
}

TEST (SystemInstallHelper, InstallsCheckedBundlesIntoTheSystemFolderOnly)
{
    Fresh f;
    const auto staging = f.tmp / "staging";
    stagedBundle (staging, "de.tarvo.grumbot");
    test::writeFile (systemFolder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt"), "old");
    test::writeFile (systemFolder.getChildFile ("Other.vst3/keep.txt"), "kept");

    // Any other target is refused before anything is written.
    const auto elsewhere = f.tmp / "elsewhere";
    elsewhere.createDirectory();
    for (auto target : { elsewhere.getFullPathName(), systemFolder.getFullPathName() + "/",
                         systemFolder.getFullPathName() + "/../vst3", juce::String ("relative/vst3") })
    {
        SCOPED_TRACE (target);
        const auto r = runHelper ({ staging.getFullPathName(), target });
        EXPECT_EQ (r.code, 2) << r.output;
        EXPECT_TRUE (test::names (elsewhere).empty());
    }
    EXPECT_EQ (runHelper ({ staging.getFullPathName() }).code, 2);

    const auto r = runHelper ({ staging.getFullPathName(), systemFolder.getFullPathName() });
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_EQ (systemFolder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt").loadFileAsString(), "new");
    EXPECT_EQ (systemFolder.getChildFile ("Other.vst3/keep.txt").loadFileAsString(), "kept");
    EXPECT_EQ (test::names (systemFolder), (std::vector<std::string> { "Grumbot.vst3", "Other.vst3" }))
        << "no staging or backup left";
    EXPECT_TRUE (staging.getChildFile ("Grumbot.vst3").isDirectory()) << "the user's staging folder is only read";
}

TEST (SystemInstallHelper, ChecksTheStagingFolderAgain)
{
    struct Case { const char* what; std::function<void (const juce::File&)> make; int code; };
    const std::vector<Case> cases {
        { "another vendor's bundle", [] (const juce::File& s) { stagedBundle (s, "com.other.grumbot"); }, 3 },
        { "a file beside the bundles", [] (const juce::File& s) { stagedBundle (s, "de.tarvo.grumbot"); test::writeFile (s.getChildFile ("x.txt"), "x"); }, 3 },
        { "a link out of the bundle", [] (const juce::File& s)
          {
              const auto b = stagedBundle (s, "de.tarvo.grumbot");
              ASSERT_EQ (::symlink ("../../../etc", b.getChildFile ("Contents/evil").getFullPathName().toRawUTF8()), 0);
          }, 4 },
        { "a bundle that is a link", [] (const juce::File& s)
          {
              s.createDirectory();
              const auto real = stagedBundle (s.getSiblingFile ("real"), "de.tarvo.grumbot");
              ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), s.getChildFile ("Grumbot.vst3").getFullPathName().toRawUTF8()), 0);
          }, 3 },
        { "no bundle", [] (const juce::File& s) { s.createDirectory(); }, 3 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fresh f;
        test::writeFile (systemFolder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt"), "old");
        const auto before = test::listing (systemFolder);
        const auto staging = f.tmp / "staging";
        c.make (staging);

        const auto r = runHelper ({ staging.getFullPathName(), systemFolder.getFullPathName() });
        EXPECT_EQ (r.code, c.code) << r.output;
        EXPECT_EQ (test::listing (systemFolder), before);
    }
}

TEST (SystemInstallHelper, OnePrivilegedCallWithAnArgumentList)
{
    Fresh f;
    // A stand-in for pkexec: logs each argument on a line of its own, then runs the rest.
    const auto log = f.tmp / "pkexec.log";
    const auto standIn = test::writeFile (f.tmp / "pkexec",
                                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >>'" + log.getFullPathName()
                                              + "'; done\nexec \"$@\"\n");
    ASSERT_EQ (::chmod (standIn.getFullPathName().toRawUTF8(), 0755), 0);

    // A staging path with a space, quotes and a "$(...)": arguments, never shell text.
    const auto staging = f.tmp / "stag ing \"$(touch pwned)\"";
    stagedBundle (staging, "de.tarvo.grumbot");

    auto run = hub::PrivilegedInstall::createWith (standIn, helper);
    const auto outcome = run->run (staging, systemFolder);
    EXPECT_TRUE (outcome.started);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ (juce::StringArray::fromLines (log.loadFileAsString().trimEnd()),
               (juce::StringArray { helper.getFullPathName(), staging.getFullPathName(), systemFolder.getFullPathName() }));
    EXPECT_TRUE (systemFolder.getChildFile ("Grumbot.vst3/Contents/Info.plist").existsAsFile());
    EXPECT_FALSE ((f.tmp / "pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    // A refused prompt (pkexec's 126) reads as a refusal.
    test::writeFile (standIn, "#!/bin/sh\nexit 126\n");
    ASSERT_EQ (::chmod (standIn.getFullPathName().toRawUTF8(), 0755), 0);
    const auto refused = run->run (staging, systemFolder);
    EXPECT_TRUE (hub::PrivilegedInstall::wasRefused (refused));
}

// The system folder's install helper, run as the manager runs it: the test build of the
// program takes a folder of the build tree as its "system folder" (fixed when it is
// compiled), a test key and a work folder. It is handed a downloaded archive, what its
// statement names and the statement's signature, and must trust none of it: a table of
// what a user (or a program of the user's) could hand it, each case checking that the
// system folder holds exactly what it held before.
#include "install/BundleInstall.h"
#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "install/SignatureCheck.h"
#include "platform/PrivilegedInstall.h"
#include "platform/systeminstall/SystemFolderInstall.h"
#include "package/PackageFixtures.h"
#include "support/SignedStatement.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using hub::ReleaseStatement;

namespace
{
    const juce::File systemFolder (FERNHALL_TEST_SYSTEM_FOLDER);
    const juce::File helper (FERNHALL_SYSTEM_INSTALL_TEST);

    // The vendor of these tests: one key per test program.
    const test::TestKey& vendor()
    {
        static const test::TestKey key;
        return key;
    }

    struct HelperRun
    {
        int code = -1;
        juce::String output;   // standard output: the verdict line
    };

    // Runs the helper's test build with the test key and `work` as its work folder,
    // through `wrapper` (words before the helper: a shell that sets a umask, ...).
    HelperRun runHelper (const juce::File& work, const juce::StringArray& args, const juce::StringArray& wrapper = {})
    {
        juce::StringArray argv (wrapper);
        argv.addArray ({ helper.getFullPathName(), "--key", vendor().publicKey(), "--work", work.getFullPathName() });
        argv.addArray (args);
        juce::ChildProcess p;
        HelperRun r;
        if (! p.start (argv, juce::ChildProcess::wantStdOut))
            return r;
        r.output = p.readAllProcessOutput().trim();
        p.waitForProcessToFinish (30000);
        r.code = (int) p.getExitCode();
        return r;
    }

    // The manager's side of one install: the archive in the user's download folder,
    // signed as release `version` of "grumbot".
    struct Offer
    {
        juce::File archive;
        juce::String givenPath;   // handed over instead of the archive's path when set
        juce::String product = "grumbot", version = "1.1.0", signature;
        bool allowDowngrade = false;
        juce::String target = systemFolder.getFullPathName();

        juce::StringArray arguments() const
        {
            juce::StringArray a;
            if (allowDowngrade)
                a.add ("--allow-downgrade");
            a.addArray ({ givenPath.isNotEmpty() ? givenPath : archive.getFullPathName(), product, version, signature, target });
            return a;
        }
    };

    struct Fresh
    {
        test::TempFolder tmp { "fernhall-sysinstall" };
        juce::File work = tmp / "root-work";
        Fresh()
        {
            systemFolder.deleteRecursively();
            systemFolder.createDirectory();
            work.createDirectory();
        }
        ~Fresh() { systemFolder.getParentDirectory().deleteRecursively(); }

        // `packageCase` copied into the "download folder" and signed as its release.
        Offer offer (const juce::String& packageCase, const juce::String& version = "1.1.0")
        {
            Offer o;
            o.version = version;
            o.archive = tmp / "downloads/Grumbot-linux.tar.gz";
            o.archive.getParentDirectory().createDirectory();
            EXPECT_TRUE (test::package (packageCase).copyFileTo (o.archive));
            o.signature = test::signFileStatement (vendor(), o.archive, o.product, version);
            return o;
        }

        void installOld (const char* version = "1.0.0")
        {
            const auto b = systemFolder.getChildFile ("Grumbot.vst3");
            test::writeFile (b.getChildFile ("Contents/Info.plist"),
                             test::plist ({ { "CFBundleIdentifier", "de.tarvo.grumbot" }, { "CFBundleShortVersionString", version } }));
            test::writeFile (b.getChildFile ("Contents/Resources/marker.txt"), "old");
        }
    };

    juce::String marker()
    {
        return systemFolder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt").loadFileAsString();
    }

    int modeOf (const juce::File& f)
    {
        struct stat st {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
    }
}

TEST (SystemInstallHelper, InstallsASignedArchiveIntoTheSystemFolderOnly)
{
    Fresh f;
    f.installOld();
    test::writeFile (systemFolder.getChildFile ("Other.vst3/keep.txt"), "kept");
    const auto offer = f.offer ("good-one");

    // Any other target is refused before anything is written.
    const auto elsewhere = f.tmp / "elsewhere";
    elsewhere.createDirectory();
    for (auto target : { elsewhere.getFullPathName(), systemFolder.getFullPathName() + "/",
                         systemFolder.getFullPathName() + "/../vst3", juce::String ("relative/vst3") })
    {
        SCOPED_TRACE (target);
        auto o = offer;
        o.target = target;
        const auto r = runHelper (f.work, o.arguments());
        EXPECT_EQ (r.code, 2) << r.output;
        EXPECT_TRUE (test::names (elsewhere).empty());
    }
    EXPECT_EQ (runHelper (f.work, { offer.archive.getFullPathName(), systemFolder.getFullPathName() }).code, 2);

    const auto r = runHelper (f.work, offer.arguments());
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_EQ (marker(), "new");
    EXPECT_EQ (systemFolder.getChildFile ("Other.vst3/keep.txt").loadFileAsString(), "kept");
    EXPECT_EQ (test::names (systemFolder), (std::vector<std::string> { "Grumbot.vst3", "Other.vst3" }))
        << "no staging or backup left";
    EXPECT_TRUE (offer.archive.existsAsFile()) << "the user's archive is only read";
    EXPECT_TRUE (test::names (f.work).empty()) << "the private copy is gone";
}

TEST (SystemInstallHelper, RefusesWhatTheUserSideCouldHandIt)
{
    const test::TestKey stranger;
    struct Case
    {
        const char* what;
        const char* packageCase;
        std::function<void (Fresh&, Offer&)> change;   // after the offer was made and signed
        int code;
        juce::String message;   // the verdict line; empty: not compared
    };
    const juce::String notFromVendor = hub::SignatureCheck::notFromVendorMessage;
    const auto resign = [] (Offer& o, const juce::String& product, const juce::String& version,
                            ReleaseStatement::Kind kind = ReleaseStatement::Kind::pluginArchive)
    {
        o.signature = test::signFileStatement (vendor(), o.archive, product, version, kind);
    };
    const std::vector<Case> cases {
        // Unsigned or foreign: the root side checks for itself.
        { "an unsigned archive the user made", "good-one",
          [] (Fresh&, Offer& o) { o.signature = vendor().sign (juce::String ("anything")); }, 6, notFromVendor },
        { "an archive signed by another key", "good-one",
          [&] (Fresh&, Offer& o) { o.signature = test::signFileStatement (stranger, o.archive, o.product, o.version); }, 6, notFromVendor },
        { "another vendor's bundle, signed", "other-vendor", {}, 3, hub::BundleSwap::notProductMessage },
        { "the old signature of the bytes", "good-one",
          [] (Fresh&, Offer& o) { o.signature = vendor().signFile (o.archive); }, 6, notFromVendor },
        { "the catalog's signature as the package's", "good-one",
          [] (Fresh&, Offer& o) { o.signature = vendor().sign (juce::String (R"({"serial":9,"products":[]})")); }, 6, notFromVendor },
        { "the manager's package signature", "good-one",
          [&] (Fresh&, Offer& o) { resign (o, o.product, o.version, ReleaseStatement::Kind::managerPackage); }, 6, notFromVendor },
        { "an archive for product A offered for B", "good-one",
          [&] (Fresh&, Offer& o) { resign (o, "hissmoth", o.version); }, 6, notFromVendor },
        { "an older signed release offered as a newer one", "old-one",
          [&] (Fresh&, Offer& o) { resign (o, o.product, "1.0.0"); }, 6, notFromVendor },
        // The user's file changed while the password prompt was up: what is verified is
        // the copy the helper made, never the user's file again.
        { "the archive swapped after the manager's check", "good-one",
          [] (Fresh&, Offer& o) { EXPECT_TRUE (test::package ("other-vendor").copyFileTo (o.archive)); }, 6, notFromVendor },
        { "the archive replaced by a link to it", "good-one",
          [] (Fresh& f, Offer& o)
          {
              const auto real = f.tmp / "real.tar.gz";
              ASSERT_TRUE (o.archive.moveFileTo (real));
              ASSERT_TRUE (real.createSymbolicLink (o.archive, true));
          }, 3, hub::SystemFolderInstall::unreadableMessage },
        { "a link in the middle of the path", "good-one",
          [] (Fresh& f, Offer& o)
          {
              const auto linked = f.tmp / "linked";
              ASSERT_TRUE (o.archive.getParentDirectory().createSymbolicLink (linked, true));
              o.archive = linked.getChildFile (o.archive.getFileName());
          }, 3, {} },
        { "a fifo (must not hang)", "good-one",
          [] (Fresh&, Offer& o) { o.archive.deleteFile(); ASSERT_EQ (::mkfifo (o.archive.getFullPathName().toRawUTF8(), 0600), 0); }, 3, {} },
        { "a sparse file of 3 GiB", "good-one",
          [] (Fresh&, Offer& o) { ASSERT_EQ (::truncate (o.archive.getFullPathName().toRawUTF8(), (off_t) 3 << 30), 0); }, 3, {} },
        { "a path with a .. step", "good-one",
          [] (Fresh&, Offer& o) { o.givenPath = o.archive.getParentDirectory().getFullPathName() + "/../downloads/" + o.archive.getFileName(); }, 3, {} },
        // Signed, but against the package rules.
        { "an entry declaring a sparse 10 GiB file", "sparse-lie", {}, 3, hub::PackageArchive::tooLargeMessage },
        { "an entry far larger than its data", "size-lie", {}, 3, hub::PackageArchive::tooLargeMessage },
        { "an archive bomb", "bomb", {}, 3, hub::PackageArchive::tooLargeMessage },
        { "a link out of the bundle", "link-climbs", {}, 3, hub::PackageArchive::linkOutMessage },
        { "a file beside the bundles", "top-level-file", {}, 3, hub::PackageArchive::outsideMessage },
        // Signed and well-formed, but not the release it claims, or older than installed.
        { "bundles of another version than signed", "old-one", {}, 3, hub::BundleInstall::wrongVersionMessage ("1.0.0", "1.1.0") },
        { "a downgrade the user did not choose", "good-one",
          [] (Fresh& f, Offer&) { f.installOld ("1.2.0"); }, 7, hub::BundleInstall::downgradeMessage ("1.1.0", "1.2.0") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fresh f;
        f.installOld();
        auto offer = f.offer (c.packageCase);
        if (c.change)
            c.change (f, offer);
        const auto before = test::snapshot (systemFolder);

        const auto r = runHelper (f.work, offer.arguments());
        EXPECT_EQ (r.code, c.code) << r.output;
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (r.output.fromLastOccurrenceOf ("\n", false, false), c.message);
        }
        EXPECT_EQ (test::snapshot (systemFolder), before);
        EXPECT_TRUE (test::names (f.work).empty()) << "the private copy is gone";
    }
}

TEST (SystemInstallHelper, ADowngradeTheUserChoseAndTheModesItMakes)
{
    // With the user's choice the older release goes in.
    {
        Fresh f;
        f.installOld ("1.2.0");
        auto offer = f.offer ("good-one");
        offer.allowDowngrade = true;
        const auto r = runHelper (f.work, offer.arguments());
        EXPECT_EQ (r.code, 0) << r.output;
        EXPECT_EQ (marker(), "new");
    }

    // A caller's umask of 000 must not make the system folder or the plug-in writable
    // by others: the helper sets its own. The folder does not exist yet.
    Fresh f;
    systemFolder.deleteRecursively();
    const auto offer = f.offer ("good-nested");
    const auto r = runHelper (f.work, offer.arguments(), { "/bin/sh", "-c", "umask 000; exec \"$0\" \"$@\"" });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_EQ (modeOf (systemFolder), 0755);
    for (auto& [path, what] : test::listing (systemFolder))
    {
        SCOPED_TRACE (path);
        const auto mode = modeOf (systemFolder.getChildFile (path));
        if (what[0] == 'd')
        {
            EXPECT_EQ (mode, 0755);
        }
        else if (what[0] == 'f')
        {
            EXPECT_TRUE (mode == 0644 || mode == 0755) << "readable by all, writable by root only, no special bits: " << what;
        }
    }

    // Root ignores modes, so when these tests run as root another user tries for real:
    // the plug-in is readable by every user, and nobody but root can write there.
    if (::geteuid() == 0)
    {
        const auto asNobody = [] (const juce::StringArray& command)
        {
            juce::StringArray argv { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
            argv.addArray (command);
            juce::ChildProcess p;
            if (! p.start (argv))
                return -1;
            p.waitForProcessToFinish (10000);
            return (int) p.getExitCode();
        };
        EXPECT_EQ (asNobody ({ "/usr/bin/cat", systemFolder.getChildFile ("Grumbot.vst3/Contents/Info.plist").getFullPathName() }), 0);
        for (auto& where : { systemFolder.getChildFile ("planted"), systemFolder.getChildFile ("Grumbot.vst3/Contents/planted") })
        {
            EXPECT_NE (asNobody ({ "/usr/bin/touch", where.getFullPathName() }), 0) << where.getFullPathName();
            EXPECT_FALSE (where.exists());
        }
    }
}

TEST (SystemInstallHelper, OnePrivilegedCallWithAnArgumentList)
{
    Fresh f;
    // A stand-in for pkexec: logs each argument on a line of its own, then runs the
    // rest with the test key and work folder put in front of the manager's arguments.
    const auto log = f.tmp / "pkexec.log";
    const auto standIn = test::writeFile (f.tmp / "pkexec",
                                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >>'" + log.getFullPathName()
                                              + "'; done\nprogram=\"$1\"; shift\nexec \"$program\" --key '" + vendor().publicKey()
                                              + "' --work '" + f.work.getFullPathName() + "' \"$@\"\n");
    ASSERT_EQ (::chmod (standIn.getFullPathName().toRawUTF8(), 0755), 0);

    // A download path with a space, quotes and a "$(...)": arguments, never shell text.
    auto offer = f.offer ("good-one");
    const auto odd = f.tmp / "down load \"$(touch pwned)\"/Grumbot.tar.gz";
    odd.getParentDirectory().createDirectory();
    ASSERT_TRUE (offer.archive.moveFileTo (odd));
    offer.archive = odd;

    hub::PrivilegedInstall::Package package;
    package.archive = offer.archive;
    package.product = offer.product;
    package.version = offer.version;
    package.statementSignature = offer.signature;
    auto run = hub::PrivilegedInstall::createWith (standIn, helper);
    const auto outcome = run->run (package, systemFolder);
    EXPECT_TRUE (outcome.started);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ (juce::StringArray::fromLines (log.loadFileAsString().trimEnd()),
               (juce::StringArray { helper.getFullPathName(), odd.getFullPathName(), "grumbot", "1.1.0", offer.signature,
                                    systemFolder.getFullPathName() }));
    EXPECT_EQ (marker(), "new");
    EXPECT_FALSE ((f.tmp / "pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    // A refused prompt (pkexec's 126) reads as a refusal.
    test::writeFile (standIn, "#!/bin/sh\nexit 126\n");
    ASSERT_EQ (::chmod (standIn.getFullPathName().toRawUTF8(), 0755), 0);
    const auto refused = run->run (package, systemFolder);
    EXPECT_TRUE (hub::PrivilegedInstall::wasRefused (refused));
}

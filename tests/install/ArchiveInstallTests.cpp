// The install job for plug-in archives, end to end below the page: a verified file in
// the download folder (reused by its digest, so no server is needed), the vendor's
// signature of its statement made here with a test key, the real archive reader,
// bundle check and swap, and the scan that decides "done". Plug-in folders are
// temporary "system" and "user" folders; the system folder is reached only through the
// privileged helper's stand-in.
#include "install/BundleInstall.h"
#include "install/Installer.h"
#include "install/PackageArchive.h"
#include "install/PackageSignature.h"
#include "package/PackageFixtures.h"
#include "platform/Sha256.h"
#include "signing/TestKeys.h"
#include "support/PlatformDoubles.h"
#include "support/SignedStatement.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using hub::Installer;
using hub::InstallProgress;
using hub::ReleaseStatement;

namespace
{
    // Records what it was asked to do; does nothing to the folders.
    struct RecordingHelper : hub::PrivilegedInstall
    {
        std::vector<std::pair<Package, juce::File>> calls;
        juce::String archiveDigest;   // of the archive when it was handed over
        int code = 0;
        juce::String output;

        Outcome run (const Package& package, const juce::File& target) override
        {
            calls.emplace_back (package, target);
            archiveDigest = hub::Sha256::ofFile (package.archive);
            Outcome o;
            o.started = true;
            o.exitCode = code;
            o.output = output;
            return o;
        }
    };

    struct ArchiveJob
    {
        test::TempFolder tmp { "fernhall-archive-install" };
        test::TestKey vendor;
        std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
        std::unique_ptr<Installer> installer;
        juce::File systemFolder, userFolder;

        ArchiveJob()
        {
            systemFolder = tmp / "system/vst3";
            userFolder = tmp / "home/.vst3";
            systemFolder.createDirectory();

            Installer::Setup s;
            s.folders = hub::AppFolders (tmp / "data");
            s.downloadHost = "localhost";
            s.packageKind = hub::PackageKind::bundleArchive;
            s.signingKeys = juce::StringArray { vendor.publicKey() };
            s.searchPaths = std::vector<hub::FolderScan::SearchPath> {
                { systemFolder, hub::InstalledArtifact::VST3, hub::InstalledArtifact::System },
                { userFolder, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User } };
            s.privilegedInstall = helper;
            s.pausesMs = { 20, 50 };
            installer = std::make_unique<Installer> (s);
        }

        // Puts `packageCase` (a make_packages.py case) into the download folder as the
        // verified file of the request, its statement signed by the vendor as the
        // release `version` of "grumbot".
        Installer::Request request (const juce::String& packageCase, const juce::String& version = "1.1.0")
        {
            const auto file = installer->downloadFolder().getChildFile ("Grumbot-" + version + "-linux.tar.gz");
            EXPECT_TRUE (test::package (packageCase).copyFileTo (file)) << packageCase;

            Installer::Request r;
            r.product = "grumbot";
            r.version = version;
            r.url = "https://localhost:9/files/" + file.getFileName();   // nothing listens: never fetched
            r.sha256 = hub::Sha256::ofFile (file);
            r.size = file.getSize();
            r.fileName = file.getFileName();
            r.statementSignature = test::signFileStatement (vendor, file, r.product, version);
            r.bundleIds = { "de.tarvo.grumbot" };
            return r;
        }

        juce::File fileOf (const Installer::Request& r) const
        {
            return installer->downloadFolder().getChildFile (r.fileName);
        }

        InstallProgress runToEnd (const Installer::Request& r)
        {
            const auto started = installer->start (r);
            EXPECT_TRUE (started.wasOk()) << started.getErrorMessage();
            EXPECT_TRUE (installer->waitForThreadToExit (30000));
            return installer->state();
        }

        // An installed Grumbot of an older build in `folder`.
        void installOld (const juce::File& folder, const char* version = "1.0.0")
        {
            const auto b = folder.getChildFile ("Grumbot.vst3");
            test::writeFile (b.getChildFile ("Contents/Info.plist"),
                             test::plist ({ { "CFBundleIdentifier", "de.tarvo.grumbot" }, { "CFBundleShortVersionString", version } }));
            test::writeFile (b.getChildFile ("Contents/Resources/marker.txt"), "old");
        }

        juce::String marker (const juce::File& folder) const
        {
            return folder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt").loadFileAsString();
        }
    };
}

TEST (ArchiveInstall, NewProductGoesIntoTheUserFolderAndTheScanConfirmsIt)
{
    ArchiveJob job;
    test::LogCapture log;
    auto st = job.runToEnd (job.request ("good-one"));

    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (st.message, "Installed 1.1.0");
    EXPECT_EQ (st.error, "");
    EXPECT_EQ (job.marker (job.userFolder), "new");
    EXPECT_GT (st.filesTotal, 0);
    EXPECT_EQ (st.filesDone, st.filesTotal);
    EXPECT_EQ (test::names (job.userFolder), std::vector<std::string> { "Grumbot.vst3" }) << "no staging or backup left";
    EXPECT_TRUE (test::names (job.systemFolder).empty());
    EXPECT_TRUE (job.helper->calls.empty()) << "no password for the user's own folder";
    EXPECT_TRUE (log.installLines().joinIntoString ("|").contains ("checking: Signed by TARVO"));
}

TEST (ArchiveInstall, UpdateReplacesTheBundleWhereItIs)
{
    ArchiveJob job;
    job.installOld (job.userFolder);
    auto st = job.runToEnd (job.request ("good-one"));

    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (job.marker (job.userFolder), "new");
    EXPECT_EQ (test::names (job.userFolder), std::vector<std::string> { "Grumbot.vst3" });
}

TEST (ArchiveInstall, SystemFolderGetsTheSignedArchiveThroughThePrivilegedHelperOnly)
{
    ArchiveJob job;
    job.installOld (job.systemFolder);
    const auto before = test::snapshot (job.systemFolder);

    // The stand-in reports success without touching the folder: the scan still finds
    // 1.0.0, and the job says so instead of "done".
    const auto request = job.request ("good-one");
    auto st = job.runToEnd (request);
    ASSERT_EQ (job.helper->calls.size(), 1u);
    const auto& [package, target] = job.helper->calls[0];
    EXPECT_EQ (target, job.systemFolder);
    // Handed the download itself and what its statement names, nothing unpacked.
    EXPECT_EQ (package.archive, job.fileOf (request));
    EXPECT_EQ (job.helper->archiveDigest, request.sha256);
    EXPECT_EQ (package.product, "grumbot");
    EXPECT_EQ (package.version, "1.1.0");
    EXPECT_EQ (package.statementSignature, request.statementSignature);
    EXPECT_FALSE (package.allowDowngrade);
    EXPECT_EQ (hub::PrivilegedInstall::helperArguments (package, target),
               (juce::StringArray { package.archive.getFullPathName(), "grumbot", "1.1.0", request.statementSignature,
                                    job.systemFolder.getFullPathName() }));
    EXPECT_TRUE (job.installer->downloadFolder().findChildFiles (juce::File::findDirectories, false).isEmpty())
        << "the check's own unpacked copy is gone";
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Installed 1.0.0, expected 1.1.0");
    EXPECT_EQ (test::snapshot (job.systemFolder), before);
    EXPECT_FALSE (job.userFolder.exists()) << "not installed a second time into the user folder";

    // A dismissed password prompt.
    job.helper->code = 126;
    st = job.runToEnd (job.request ("good-one"));
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Installation cancelled - no administrator permission");

    // The helper's refusal: its last line is the message.
    job.helper->code = 6;
    job.helper->output = "no listed key made this signature\nThis file is not from TARVO - installation stopped\n";
    st = job.runToEnd (job.request ("good-one"));
    EXPECT_EQ (st.error, "This file is not from TARVO - installation stopped");
    EXPECT_EQ (test::snapshot (job.systemFolder), before);

    // A downgrade the user chose goes to the helper with its option.
    job.helper->code = 0;
    job.helper->output = {};
    job.installOld (job.systemFolder, "1.2.0");
    auto older = job.request ("good-one");
    older.allowDowngrade = true;
    job.runToEnd (older);
    ASSERT_EQ (job.helper->calls.size(), 4u);
    EXPECT_TRUE (job.helper->calls.back().first.allowDowngrade);
    EXPECT_EQ (hub::PrivilegedInstall::helperArguments (job.helper->calls.back().first, job.systemFolder)[0], "--allow-downgrade");
}

TEST (ArchiveInstall, AttacksAreRefusedAndLeaveThePluginFoldersAsTheyWere)
{
    const juce::String notFromVendor = hub::SignatureCheck::notFromVendorMessage;
    struct Case
    {
        const char* what;
        const char* packageCase;
        std::function<void (ArchiveJob&, Installer::Request&)> change;
        juce::String message;
        const char* installedInUserFolder = "1.0.0";
    };
    const test::TestKey stranger;
    const auto resign = [] (ArchiveJob& j, Installer::Request& r, const juce::String& product, const juce::String& version,
                            ReleaseStatement::Kind kind = ReleaseStatement::Kind::pluginArchive, const juce::String& platform = "linux")
    {
        r.statementSignature = test::signFileStatement (j.vendor, j.fileOf (r), product, version, kind, platform);
    };
    const std::vector<Case> cases {
        // Who signed it, and what the signature is of.
        { "a signature of other bytes", "good-one",
          [] (ArchiveJob& j, Installer::Request& r) { r.statementSignature = j.vendor.sign (juce::MemoryBlock ("other bytes", 11)); },
          notFromVendor },
        { "a signature by an unknown key", "good-one",
          [&] (ArchiveJob& j, Installer::Request& r) { r.statementSignature = test::signFileStatement (stranger, j.fileOf (r), r.product, r.version); },
          notFromVendor },
        { "no signature", "good-one", [] (ArchiveJob&, Installer::Request& r) { r.statementSignature = {}; }, notFromVendor },
        { "only the old signature of the bytes", "good-one",
          [] (ArchiveJob& j, Installer::Request& r) { r.statementSignature = j.vendor.signFile (j.fileOf (r)); }, notFromVendor },
        { "the catalog's signature offered as the package's", "good-one",
          [] (ArchiveJob& j, Installer::Request& r) { r.statementSignature = j.vendor.sign (juce::String (R"({"serial":9,"products":[]})")); },
          notFromVendor },
        // What the statement says the file is.
        { "an archive signed for product A offered for B", "good-one",
          [&] (ArchiveJob& j, Installer::Request& r) { resign (j, r, "hissmoth", r.version); }, notFromVendor },
        { "an older signed release offered as the update", "old-one",
          [&] (ArchiveJob& j, Installer::Request& r) { resign (j, r, r.product, "1.0.0"); }, notFromVendor },
        { "the manager's package signature on an archive", "good-one",
          [&] (ArchiveJob& j, Installer::Request& r) { resign (j, r, r.product, r.version, ReleaseStatement::Kind::managerPackage); },
          notFromVendor },
        { "signed for another system", "good-one",
          [&] (ArchiveJob& j, Installer::Request& r) { resign (j, r, r.product, r.version, ReleaseStatement::Kind::pluginArchive, "macos"); },
          notFromVendor },
        // Signed as what it claims, but its bundles say otherwise, or it is older than what is installed.
        { "bundles of another version than the signed release", "old-one", {},
          hub::BundleInstall::wrongVersionMessage ("1.0.0", "1.1.0") },
        { "a downgrade offered as an update", "good-one", {},
          hub::BundleInstall::downgradeMessage ("1.1.0", "1.2.0"), "1.2.0" },
        // The archive's own rules.
        { "an entry named ../x", "dotdot-top", {}, hub::PackageArchive::parentMessage },
        { "an absolute entry", "absolute", {}, hub::PackageArchive::absoluteMessage },
        { "a link out of the bundle", "link-climbs", {}, hub::PackageArchive::linkOutMessage },
        { "an archive bomb", "bomb", {}, hub::PackageArchive::tooLargeMessage },
        { "a sparse file declaring 10 GiB", "sparse-lie", {}, hub::PackageArchive::tooLargeMessage },
        { "a size far beyond the data", "size-lie", {}, hub::PackageArchive::tooLargeMessage },
        { "another vendor's bundle", "other-vendor", {}, hub::BundleSwap::notProductMessage },
        { "a bundle of another product", "good-two-gz", {}, hub::BundleSwap::notProductMessage },
        { "a truncated archive", "truncated", {}, hub::PackageArchive::damagedMessage },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArchiveJob job;
        job.installOld (job.userFolder, c.installedInUserFolder);
        job.installOld (job.systemFolder, "0.9.0");
        const auto user = test::snapshot (job.userFolder);
        const auto system = test::snapshot (job.systemFolder);

        auto r = job.request (c.packageCase);
        if (c.change)
            c.change (job, r);
        auto st = job.runToEnd (r);

        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, c.message);
        EXPECT_EQ (test::snapshot (job.userFolder), user);
        EXPECT_EQ (test::snapshot (job.systemFolder), system);
        EXPECT_TRUE (job.helper->calls.empty());
    }
}

TEST (ArchiveInstall, AnOlderReleaseOnlyWhenTheUserChoseIt)
{
    // Refused before anything is fetched: nothing listens at the address, and the
    // job ends with the refusal, not with a failed download.
    {
        ArchiveJob job;
        job.installOld (job.userFolder, "1.2.0");
        auto r = job.request ("good-one");
        job.fileOf (r).deleteFile();
        test::LogCapture log;
        const auto st = job.runToEnd (r);
        EXPECT_EQ (st.error, "Version 1.1.0 is older than the installed version 1.2.0 - confirm the downgrade to install it");
        EXPECT_EQ (log.installLines().joinIntoString ("|"),
                   "[install] grumbot 1.1.0 failed: Version 1.1.0 is older than the installed version 1.2.0 - confirm the downgrade to install it")
            << "no download was tried";
    }
    // Chosen: installed. The same version is a reinstall and needs no choice.
    for (auto [installed, allow] : { std::pair { "1.2.0", true }, std::pair { "1.1.0", false } })
    {
        SCOPED_TRACE (installed);
        ArchiveJob job;
        job.installOld (job.userFolder, installed);
        auto r = job.request ("good-one");
        r.allowDowngrade = allow;
        const auto st = job.runToEnd (r);
        EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
        EXPECT_EQ (job.marker (job.userFolder), "new");
    }
}

TEST (ArchiveInstall, TargetFolderRules)
{
    ArchiveJob job;
    const std::vector<hub::FolderScan::SearchPath> paths {
        { job.systemFolder, hub::InstalledArtifact::VST3, hub::InstalledArtifact::System },
        { job.userFolder, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User } };

    // Not installed: the user's folder, even when it does not exist yet.
    EXPECT_EQ (hub::BundleInstall::targetFor (paths, { "de.tarvo.grumbot" }).directory, job.userFolder);
    // Installed in both: where the highest version is.
    job.installOld (job.systemFolder, "1.0.0");
    job.installOld (job.userFolder, "0.9.0");
    EXPECT_EQ (hub::BundleInstall::targetFor (paths, { "de.tarvo.grumbot" }).directory, job.systemFolder);
    job.installOld (job.userFolder, "1.0.1");
    EXPECT_EQ (hub::BundleInstall::targetFor (paths, { "de.tarvo.grumbot" }).directory, job.userFolder);
    // No user folder at all.
    EXPECT_EQ (hub::BundleInstall::targetFor ({ paths[0] }, { "de.tarvo.other" }).directory, juce::File());

    struct IdCase { const char* id; juce::StringArray ids; bool ok; };
    for (auto& [id, ids, ok] : std::vector<IdCase> {
             { "de.tarvo.grumbot", {}, true },
             { "de.tarvo.grumbot", { "de.tarvo.grumbot" }, true },
             { "de.tarvo.helper", { "de.tarvo.grumbot" }, false },
             { "de.tarvo.Grumbot", { "de.tarvo.grumbot" }, false },
             { "de.tarvo.", {}, false },
             { "com.other.grumbot", {}, false },
             { "de.tarvoevil.x", {}, false },
             { "", {}, false } })
        EXPECT_EQ (hub::BundleInstall::acceptsId (id, ids), ok) << id;
}

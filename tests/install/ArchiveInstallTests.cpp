// The install job for plug-in archives, end to end below the page: a verified file in
// the download folder (reused by its digest, so no server is needed), the vendor's
// signature made here with OpenSSL, the real archive reader, bundle check and swap,
// and the scan that decides "done". Plug-in folders are temporary "system" and
// "user" folders; the system folder is reached only through the privileged helper's
// stand-in.
#include "install/BundleInstall.h"
#include "install/Installer.h"
#include "install/PackageArchive.h"
#include "install/PackageSignature.h"
#include "package/PackageFixtures.h"
#include "platform/Sha256.h"
#include "signing/TestKeys.h"
#include "support/PlatformDoubles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using hub::Installer;
using hub::InstallProgress;

namespace
{
    // Records what it was asked to do; does nothing to the folders.
    struct RecordingHelper : hub::PrivilegedInstall
    {
        std::vector<std::pair<juce::File, juce::File>> calls;
        bool stagingHeldBundle = false;
        int code = 0;
        juce::String output;

        Outcome run (const juce::File& staging, const juce::File& target) override
        {
            calls.emplace_back (staging, target);
            stagingHeldBundle = staging.getChildFile ("Grumbot.vst3/Contents/Info.plist").existsAsFile();
            Outcome o;
            o.started = true;
            o.exitCode = code;
            o.output = output;
            return o;
        }
    };

    // Every file and folder below `root` with its kind, mode, size and content digest.
    std::map<std::string, std::string> snapshot (const juce::File& root)
    {
        auto list = test::listing (root);
        for (auto& [rel, what] : list)
            if (what[0] == 'f')
                what += " " + hub::Sha256::ofFile (root.getChildFile (rel)).toStdString();
        return list;
    }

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
        // verified file of the request.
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
            r.signature = vendor.signFile (file);
            r.bundleIds = { "de.tarvo.grumbot" };
            return r;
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

TEST (ArchiveInstall, TheScanDecidesDone)
{
    // The package holds 1.1.0 while the catalog promised 1.2.0: the job must not
    // claim the promised version.
    ArchiveJob job;
    auto st = job.runToEnd (job.request ("good-one", "1.2.0"));
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Installed 1.1.0, expected 1.2.0");
}

TEST (ArchiveInstall, SystemFolderGoesThroughThePrivilegedHelperOnly)
{
    ArchiveJob job;
    job.installOld (job.systemFolder);
    const auto before = snapshot (job.systemFolder);

    // The stand-in reports success without touching the folder: the scan still finds
    // 1.0.0, and the job says so instead of "done".
    auto st = job.runToEnd (job.request ("good-one"));
    ASSERT_EQ (job.helper->calls.size(), 1u);
    EXPECT_EQ (job.helper->calls[0].second, job.systemFolder);
    EXPECT_TRUE (job.helper->stagingHeldBundle) << "the helper is handed the unpacked package";
    EXPECT_FALSE (job.helper->calls[0].first.exists()) << "the staging folder is removed afterwards";
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Installed 1.0.0, expected 1.1.0");
    EXPECT_EQ (snapshot (job.systemFolder), before);
    EXPECT_FALSE (job.userFolder.exists()) << "not installed a second time into the user folder";

    // A dismissed password prompt.
    job.helper->code = 126;
    st = job.runToEnd (job.request ("good-one"));
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Installation cancelled - no administrator permission");

    // The helper's refusal: its last line is the message.
    job.helper->code = 3;
    job.helper->output = "bundle Grumbot.vst3 has the id \"x\"\nThe package holds a plug-in that is not this product - installation stopped\n";
    st = job.runToEnd (job.request ("good-one"));
    EXPECT_EQ (st.error, "The package holds a plug-in that is not this product - installation stopped");
    EXPECT_EQ (snapshot (job.systemFolder), before);
}

TEST (ArchiveInstall, RefusalsLeaveThePluginFoldersAsTheyWere)
{
    const juce::String notFromVendor = hub::SignatureCheck::notFromVendorMessage;
    struct Case
    {
        const char* what;
        const char* packageCase;
        std::function<void (ArchiveJob&, Installer::Request&)> change;
        juce::String message;
    };
    const test::TestKey stranger;
    const std::vector<Case> cases {
        { "wrong signature", "good-one",
          [] (ArchiveJob& j, Installer::Request& r) { r.signature = j.vendor.sign (juce::MemoryBlock ("other bytes", 11)); },
          notFromVendor },
        { "signature by an unknown key", "good-one",
          [&] (ArchiveJob& j, Installer::Request& r) { r.signature = stranger.signFile (j.installer->downloadFolder().getChildFile (r.fileName)); },
          notFromVendor },
        { "no signature", "good-one", [] (ArchiveJob&, Installer::Request& r) { r.signature = {}; }, notFromVendor },
        { "an entry named ../x", "dotdot-top", {}, hub::PackageArchive::parentMessage },
        { "an absolute entry", "absolute", {}, hub::PackageArchive::absoluteMessage },
        { "a link out of the bundle", "link-climbs", {}, hub::PackageArchive::linkOutMessage },
        { "an archive bomb", "bomb", {}, hub::PackageArchive::tooLargeMessage },
        { "another vendor's bundle", "other-vendor", {}, hub::BundleSwap::notProductMessage },
        { "a bundle of another product", "good-two-gz", {}, hub::BundleSwap::notProductMessage },
        { "a truncated archive", "truncated", {}, hub::PackageArchive::damagedMessage },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArchiveJob job;
        job.installOld (job.userFolder);
        job.installOld (job.systemFolder, "0.9.0");
        const auto user = snapshot (job.userFolder);
        const auto system = snapshot (job.systemFolder);

        auto r = job.request (c.packageCase);
        if (c.change)
            c.change (job, r);
        auto st = job.runToEnd (r);

        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, c.message);
        EXPECT_EQ (snapshot (job.userFolder), user);
        EXPECT_EQ (snapshot (job.systemFolder), system);
        EXPECT_TRUE (job.helper->calls.empty());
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

// The self-updater's flags and native operations, driven by a replayed install job,
// and once end to end with the real install job.
#include "SelfUpdateDoubles.h"
#include "install/SignatureCheck.h"
#include "platform/Sha256.h"
#include "support/PlatformDoubles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using hub::InstallProgress;
using hub::SelfUpdater;

// A start must leave the updater busy but not ready, polling the job every 200 ms. It hands the
// job a request that carries the catalog's address, digest, signature and size, but the updater's
// own file name and the update folder.
TEST (SelfUpdater, StartsTheManagerDownloadIntoTheUpdateFolder)
{
    test::UpdaterRig rig;
    EXPECT_FALSE (rig.updater->isBusy());
    EXPECT_FALSE (rig.updater->isReady());

    auto r = rig.updater->startAppUpdate (test::ManagerEntry {});
    EXPECT_TRUE (r.wasOk());
    EXPECT_EQ (r.value(), "1.1.0");
    EXPECT_TRUE (rig.updater->isBusy());
    EXPECT_FALSE (rig.updater->isReady());
    EXPECT_TRUE (rig.updater->isTimerRunning());
    EXPECT_EQ (rig.updater->getTimerInterval(), 200);

    ASSERT_EQ (rig.job.started.size(), 1u);
    auto& req = rig.job.started[0];
    EXPECT_EQ (req.product, "tarvo-manager");
    EXPECT_EQ (req.version, "1.1.0");
    EXPECT_EQ (req.url, test::ManagerEntry {}.url);
    EXPECT_EQ (req.sha256, test::ManagerEntry {}.sha256);
    EXPECT_EQ (req.statementSignature, test::ManagerEntry {}.statementSignature) << "the job checks it with size and digest";
    EXPECT_EQ (req.fileName, "tarvo-fernhall-update" + test::packageKind()) << "our own name, never the catalog's";
    EXPECT_EQ (req.size, 1234);
    EXPECT_EQ (req.mode, hub::Installer::appUpdate);
    EXPECT_EQ (req.saveFolder, rig.updateFolder().getFullPathName());
    EXPECT_TRUE (rig.updateFolder().isDirectory());
    // An application update asks the job not to reveal the downloaded file.
    EXPECT_FALSE (req.reveal);
}

TEST (SelfUpdater, StartRefusals)
{
    struct Case { const char* what; std::function<void (test::ManagerEntry&, test::ReplayedJob&)> change; juce::String error; };
    // Start checks, as these cases show: a missing version, address or digest gives "No update
    // available". A refusal from the job passes through with its own message. The file kind comes
    // from the name's ending, or from the url path when no name is given. An empty or blank
    // signature is refused before anything is fetched.
    const std::vector<Case> cases {
        { "no manager entry", [] (auto& m, auto&) { m = {}; m.version = m.url = m.sha256 = m.filename = {}; m.size = 0; }, "No update available" },
        { "no version", [] (auto& m, auto&) { m.version = {}; }, "No update available" },
        { "no address", [] (auto& m, auto&) { m.url = {}; }, "No update available" },
        { "no digest", [] (auto& m, auto&) { m.sha256 = {}; }, "No update available" },
        { "job refuses", [] (auto&, auto& j) { j.accept = false; }, "Another installation is already running" },
        { "address refused", [] (auto&, auto& j) { j.accept = false; j.refusal = "This download address is not from TARVO"; },
          "This download address is not from TARVO" },
        // The installer behind the relaunch takes one kind of package; the catalog's
        // name says which kind it offers (its url when it gives no name).
        { "another kind of file", [] (auto& m, auto&) { m.filename = "TARVO Fernhall 1.1.0.exe"; }, SelfUpdater::wrongKindMessage },
        { "the kind only in the middle", [] (auto& m, auto&) { m.filename = "x" + test::packageKind() + ".sh"; }, SelfUpdater::wrongKindMessage },
        { "a name of the update folder", [] (auto& m, auto&) { m.filename = "relaunch.sh"; }, SelfUpdater::wrongKindMessage },
        { "no name, url of another kind", [] (auto& m, auto&) { m.filename = {}; m.url = "https://downloads.tarvo.de/m/x.tar.gz?f=a" + test::packageKind(); },
          SelfUpdater::wrongKindMessage },
        { "no signature", [] (auto& m, auto&) { m.statementSignature = {}; }, hub::SignatureCheck::notFromVendorMessage },
        { "a blank signature", [] (auto& m, auto&) { m.statementSignature = " \n"; }, hub::SignatureCheck::notFromVendorMessage },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::UpdaterRig rig;
        test::ManagerEntry m;
        c.change (m, rig.job);
        auto r = rig.updater->startAppUpdate (m);
        EXPECT_FALSE (r.wasOk());
        EXPECT_EQ (r.getErrorMessage(), c.error);
        EXPECT_FALSE (rig.updater->isBusy());
        EXPECT_FALSE (rig.updater->isTimerRunning());
        // ReplayedJob records a request only when it accepts, so in every case no request is
        // stored.
        EXPECT_TRUE (rig.job.started.empty() || ! rig.job.accept) << "nothing is fetched";
    }

    // The kind is the ending of the name in any letter case, and a url with a query
    // names its file by its path.
    for (auto change : { std::function<void (test::ManagerEntry&)> ([] (auto& m) { m.filename = "X" + test::packageKind().toUpperCase(); }),
                         std::function<void (test::ManagerEntry&)> ([] (auto& m) { m.filename = {}; m.url = "https://downloads.tarvo.de/m/x" + test::packageKind() + "?t=1#y"; }) })
    {
        test::UpdaterRig rig;
        test::ManagerEntry m;
        change (m);
        EXPECT_TRUE (rig.updater->startAppUpdate (m).wasOk()) << m.filename << " " << m.url;
    }
}

// A second start is refused while busy, before it reaches the job, so the job still holds one
// request.
TEST (SelfUpdater, SecondStartWhileDownloadingIsRefused)
{
    test::UpdaterRig rig;
    ASSERT_TRUE (rig.updater->startAppUpdate (test::ManagerEntry {}).wasOk());
    auto again = rig.updater->startAppUpdate (test::ManagerEntry {});
    EXPECT_FALSE (again.wasOk());
    EXPECT_EQ (again.getErrorMessage(), "The update is already running");
    EXPECT_EQ (rig.job.started.size(), 1u);
    EXPECT_TRUE (rig.updater->isBusy());
}

TEST (SelfUpdater, HowTheDownloadEnds)
{
    enum Delivered { none, file, folder, missing, relative, otherName };
    struct Case
    {
        const char* what;
        InstallProgress::Stage stage;
        Delivered delivered;
        bool busy, ready;
        juce::String applyError;   // empty: apply goes ahead
    };
    const std::vector<Case> cases {
        { "done with the package", InstallProgress::done, file, false, true, {} },
        { "done, no path", InstallProgress::done, none, false, false, "No update ready" },
        { "done, path is a folder", InstallProgress::done, folder, false, false, "No update ready" },
        { "done, file gone", InstallProgress::done, missing, false, false, "No update ready" },
        { "done, relative path", InstallProgress::done, relative, false, false, "No update ready" },
        { "done, under another name", InstallProgress::done, otherName, false, false, "No update ready" },
        { "failed", InstallProgress::failed, file, false, false, "No update ready" },
        { "cancelled", InstallProgress::cancelled, file, false, false, "No update ready" },
        { "still downloading", InstallProgress::downloading, none, true, false, "The download is still running" },
        { "verifying", InstallProgress::verifying, none, true, false, "The download is still running" },
        { "checking the signature", InstallProgress::checking, none, true, false, "The download is still running" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::UpdaterRig rig;
        juce::String path;
        // Only a delivered absolute path to an existing file named packageFileName() makes the
        // updater ready. A relative path fails even though the file exists, and so does a real
        // file in the update folder under another name.
        switch (c.delivered)
        {
            case none: break;
            case file: path = rig.deliver().getFullPathName(); break;
            case folder: { auto d = rig.updateFolder().getChildFile ("pkg"); d.createDirectory(); path = d.getFullPathName(); break; }
            case missing: path = rig.updateFolder().getChildFile ("gone.pkg").getFullPathName(); break;
            case relative: rig.deliver(); path = "update/" + SelfUpdater::packageFileName(); break;
            case otherName: path = rig.deliver ("TARVO Fernhall 1.1.0.pkg").getFullPathName(); break;
        }
        rig.runTo (c.stage, path);

        EXPECT_EQ (rig.updater->isBusy(), c.busy);
        EXPECT_EQ (rig.updater->isReady(), c.ready);
        // The timer runs exactly as long as busy is true.
        EXPECT_EQ (rig.updater->isTimerRunning(), c.busy) << "the timer only runs while following a download";
        if (c.stage == InstallProgress::done)
        {
            // packagePath reports the delivered path after a done stage, even when that path was
            // not accepted as ready.
            EXPECT_EQ (rig.updater->packagePath(), path);
        }

        // Apply clears ready whatever its result. Only a success spawns once and quits once.
        auto r = rig.updater->applyAppUpdate();
        EXPECT_EQ (r.wasOk(), c.applyError.isEmpty());
        EXPECT_EQ (r.getErrorMessage(), c.applyError);
        EXPECT_FALSE (rig.updater->isReady()) << "apply always clears ready";
        EXPECT_EQ (rig.quits, r.wasOk() ? 1 : 0);
        EXPECT_EQ (rig.spawner->calls.size(), r.wasOk() ? 1u : 0u);
    }
}

// There is no sync call here. Only the 200 ms timer, run by the pumped message loop, can notice
// the end, and it must do so within 1000 ms.
TEST (SelfUpdater, TimerNoticesTheEndWithoutAStateBuild)
{
    test::UpdaterRig rig;
    ASSERT_TRUE (rig.updater->startAppUpdate (test::ManagerEntry {}).wasOk());
    rig.job.end (InstallProgress::done, rig.deliver().getFullPathName());

    auto t0 = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (test::pumpUntil ([&] { return rig.updater->isReady(); }, 2000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 1000u);
    EXPECT_FALSE (rig.updater->isBusy());
    EXPECT_FALSE (rig.updater->isTimerRunning());
}

TEST (SelfUpdater, AnotherJobInTheRecordEndsTheFollowing)
{
    // A product job can only have started after the manager download ended; the
    // updater must not wait for the manager's record forever.
    test::UpdaterRig rig;
    ASSERT_TRUE (rig.updater->startAppUpdate (test::ManagerEntry {}).wasOk());
    // The record now names another product, which must end the following without making the
    // updater ready.
    rig.job.record.product = "grumbot";
    rig.job.record.stage = InstallProgress::downloading;
    rig.updater->sync();
    EXPECT_FALSE (rig.updater->isBusy());
    EXPECT_FALSE (rig.updater->isReady());
    EXPECT_FALSE (rig.updater->isTimerRunning());
    EXPECT_TRUE (rig.updater->startAppUpdate (test::ManagerEntry {}).wasOk()) << "the update can be started again";
}

TEST (SelfUpdater, SkipForgetsTheReadyPackageButLeavesTheFile)
{
    test::UpdaterRig rig;
    auto pkg = rig.deliver();
    rig.runTo (InstallProgress::done, pkg.getFullPathName());
    ASSERT_TRUE (rig.updater->isReady());

    // Skip forgets the path and clears ready, but the package stays on disk.
    rig.updater->skipAppUpdate();
    EXPECT_FALSE (rig.updater->isReady());
    EXPECT_EQ (rig.updater->packagePath(), "");

    auto r = rig.updater->applyAppUpdate();
    EXPECT_FALSE (r.wasOk());
    EXPECT_EQ (r.getErrorMessage(), "No update ready");
    EXPECT_TRUE (pkg.existsAsFile());
    EXPECT_TRUE (rig.spawner->calls.empty());
}

TEST (SelfUpdater, NewStartDropsAReadyPackage)
{
    test::UpdaterRig rig;
    rig.runTo (InstallProgress::done, rig.deliver().getFullPathName());
    ASSERT_TRUE (rig.updater->isReady());
    // A new start clears the ready package, so apply then reports the running download instead.
    ASSERT_TRUE (rig.updater->startAppUpdate (test::ManagerEntry {}).wasOk());
    EXPECT_FALSE (rig.updater->isReady());
    EXPECT_EQ (rig.updater->packagePath(), "");
    EXPECT_EQ (rig.updater->applyAppUpdate().getErrorMessage(), "The download is still running");
}

TEST (SelfUpdater, ApplyWritesTheScriptStartsItAndQuits)
{
    test::UpdaterRig rig;
    auto pkg = rig.deliver();
    rig.runTo (InstallProgress::done, pkg.getFullPathName());

    auto script = rig.updateFolder().getChildFile ("relaunch.sh");
    test::writeFile (script, "old script\n");
    // umask can only be read by setting it, so the old mask is restored at once.
    const auto mask = ::umask (0);
    ::umask (mask);

    auto r = rig.updater->applyAppUpdate();
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (rig.quits, 1);
    EXPECT_FALSE (rig.updater->isReady());

    ASSERT_EQ (rig.spawner->calls.size(), 1u);
    EXPECT_EQ (rig.spawner->calls[0].joinIntoString ("|"), "/bin/sh|" + script.getFullPathName());

    struct stat st {};
    ASSERT_EQ (::stat (script.getFullPathName().toRawUTF8(), &st), 0);
    // With umask 022 the expected mode is (0666 & ~022) | 0111 = 0644 | 0111 = 0755.
    EXPECT_EQ (st.st_mode & 0777, ((0666u & ~(unsigned) mask) | 0111u)) << "read and write bits kept, execute added for all";

    auto text = script.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("#!/bin/sh\n")) << "the old script is replaced";
    EXPECT_TRUE (text.contains ("\nPID=4711\n"));
    EXPECT_TRUE (text.contains ("\nPKG=" + SelfUpdater::shellQuote (pkg.getFullPathName()) + "\n"));
    EXPECT_TRUE (text.contains ("\nAPP=\"/Users/me/Desktop/TARVO Fernhall.app\"\n"));
    EXPECT_TRUE (text.contains ("\nLOG=" + SelfUpdater::shellQuote (rig.updateFolder().getChildFile ("relaunch.log").getFullPathName()) + "\n"));
    // VERSION and SIG appear because the rig turns vendorSignature on.
    EXPECT_TRUE (text.contains ("\nVERSION=\"1.1.0\"\nSIG=" + SelfUpdater::shellQuote (test::ManagerEntry {}.statementSignature) + "\n"))
        << "for the root side's own check";
    EXPECT_TRUE (pkg.existsAsFile()) << "the script deletes the package, not the application";

    // The first apply consumed the ready package, so a second one has nothing to run.
    auto again = rig.updater->applyAppUpdate();
    EXPECT_EQ (again.getErrorMessage(), "No update ready");
}

TEST (SelfUpdater, ApplyFailuresLeaveThePackageAndDoNotQuit)
{
    struct Case { const char* what; bool spawnFails; bool scriptUnwritable; size_t spawns; };
    // A spawner answer of 0 counts as a failed start. A folder where the script goes stops it from
    // being written, so nothing is spawned. Both give the same message, neither quits, and ready
    // is cleared either way.
    const std::vector<Case> cases {
        { "spawn fails", true, false, 1 },
        { "script cannot be written", false, true, 0 },   // no stale script is started
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::UpdaterRig rig;
        auto pkg = rig.deliver();
        rig.runTo (InstallProgress::done, pkg.getFullPathName());
        if (c.spawnFails)
            rig.spawner->answer = 0;
        if (c.scriptUnwritable)
            test::writeFile (rig.updateFolder().getChildFile ("relaunch.sh/keep"), "x");   // a folder in the way

        auto r = rig.updater->applyAppUpdate();
        EXPECT_FALSE (r.wasOk());
        EXPECT_EQ (r.getErrorMessage(), "Could not start the installer");
        EXPECT_EQ (rig.spawner->calls.size(), c.spawns);
        EXPECT_EQ (rig.quits, 0);
        EXPECT_FALSE (rig.updater->isReady());
        EXPECT_TRUE (pkg.existsAsFile());
    }
}

TEST (SelfUpdater, ApplyWhenThePackageWentAway)
{
    test::UpdaterRig rig;
    auto pkg = rig.deliver();
    rig.runTo (InstallProgress::done, pkg.getFullPathName());
    ASSERT_TRUE (rig.updater->isReady());
    pkg.deleteFile();

    EXPECT_EQ (rig.updater->applyAppUpdate().getErrorMessage(), "No update ready");
    EXPECT_FALSE (rig.updater->isReady());
    EXPECT_TRUE (rig.spawner->calls.empty());
}

TEST (SelfUpdater, ApplyRefusesAPackageChangedSinceItWasChecked)
{
    struct Case { const char* what; std::function<void (const juce::File&)> change; bool applies; };
    // A rewrite with the same bytes still applies, so only a change of content makes apply refuse.
    // Any change in length or bytes is refused before the script is written.
    const std::vector<Case> cases {
        { "unchanged", [] (const juce::File&) {}, true },
        { "rewritten with the same bytes", [] (const juce::File& f) { f.replaceWithText ("package"); }, true },
        { "one byte more", [] (const juce::File& f) { f.appendText ("\n"); }, false },
        { "replaced by a script", [] (const juce::File& f) { f.replaceWithText ("#!/bin/sh\nid\n"); }, false },
        { "emptied", [] (const juce::File& f) { f.replaceWithText (""); }, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::UpdaterRig rig;
        auto pkg = rig.deliver();
        rig.runTo (InstallProgress::done, pkg.getFullPathName());
        ASSERT_TRUE (rig.updater->isReady());
        c.change (pkg);

        auto r = rig.updater->applyAppUpdate();
        EXPECT_EQ (r.wasOk(), c.applies);
        EXPECT_EQ (r.getErrorMessage(), c.applies ? juce::String()
                                      : juce::String ("The update package has changed since it was checked. Please download it again."));
        EXPECT_FALSE (rig.updater->isReady());
        EXPECT_EQ (rig.spawner->calls.size(), c.applies ? 1u : 0u);
        EXPECT_EQ (rig.quits, c.applies ? 1 : 0);
        EXPECT_EQ (rig.updateFolder().getChildFile ("relaunch.sh").exists(), c.applies) << "nothing is written for a refused package";
    }
}

TEST (SelfUpdater, ApplyRefusesAPackageWhoseSignatureDoesNotHold)
{
    // The digest still matches (it came from the same catalog), but the signature of
    // the package's statement is the vendor's proof: without it nothing is handed to
    // the privileged side.
    const test::TestKey stranger;
    struct Case { const char* what; juce::String signature; bool applies; };
    const std::vector<Case> cases {
        { "signed by the vendor's key", test::managerStatementSignature ("package"), true },
        { "signed by an unknown key", test::managerStatementSignature ("package", "1.1.0", stranger), false },
        { "the statement of other bytes", test::managerStatementSignature ("packagf"), false },
        { "the statement of another version", test::managerStatementSignature ("package", "1.0.9"), false },
        { "the old signature of the bytes", test::signatureOf ("package"), false },
        { "not base64", "not a signature", false },
        { "too short", "AAAA", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::UpdaterRig rig;
        test::ManagerEntry m;
        m.statementSignature = c.signature;
        ASSERT_TRUE (rig.updater->startAppUpdate (m).wasOk());
        rig.job.end (InstallProgress::done, rig.deliver().getFullPathName());
        rig.updater->sync();
        ASSERT_TRUE (rig.updater->isReady());

        auto r = rig.updater->applyAppUpdate();
        EXPECT_EQ (r.wasOk(), c.applies);
        EXPECT_EQ (r.getErrorMessage(), c.applies ? juce::String() : juce::String (hub::SignatureCheck::notFromVendorMessage));
        EXPECT_EQ (rig.spawner->calls.size(), c.applies ? 1u : 0u);
        EXPECT_EQ (rig.quits, c.applies ? 1 : 0);
        EXPECT_EQ (rig.updateFolder().getChildFile ("relaunch.sh").exists(), c.applies);
    }
}

TEST (SelfUpdater, RealInstallJobDeliversTheManagerPackageUnderOurName)
{
    // The real install job, with its platform operations replayed: a verified file
    // already in its download folder is copied into the update folder. The catalog's
    // file name never names it: "relaunch.sh" would have been overwritten by the
    // script and handed to the installer, "relaunch.log" would have had the
    // script's log appended to the verified package.
    for (auto catalogName : { "TARVO-Fernhall-1.1.0" + test::packageKind(), "relaunch.sh/.." + test::packageKind(),
                              "relaunch.log" + test::packageKind(), "../../x" + test::packageKind() })
    {
        SCOPED_TRACE (catalogName);
        test::TempFolder tmp { "fernhall-selfupdate-real" };
        hub::Installer::Setup is;
        is.folders = hub::AppFolders (tmp.dir);
        is.downloadHost = "localhost";
        // The install job's signature check, system installer and reveal are replaced with
        // recorded ones, and its pauses are kept short.
        is.signatureChecker = std::make_shared<test::RecordedChecker> (test::signedReport());
        is.systemInstaller = std::make_shared<test::ScriptedInstaller>();
        is.fileReveal = std::make_shared<test::RecordingReveal>();
        is.pausesMs = { 20, 50 };
        hub::Installer installer (is);

        // The cached file under the updater's own name is what the job must use, since nothing
        // answers at the catalog's address.
        auto cached = installer.downloadFolder().getChildFile (SelfUpdater::packageFileName());
        cached.replaceWithText ("manager package bytes");

        auto spawner = std::make_shared<test::RecordingSpawner>();
        int quits = 0;
        SelfUpdater::Setup us;
        us.folders = hub::AppFolders (tmp.dir);
        us.processId = [] { return 4711; };
        us.location = [] { return hub::AppLocation::forRunning (juce::File ("/Users/me/Desktop/TARVO Fernhall.app")); };
        us.spawner = spawner;
        us.quit = [&quits] { ++quits; };
        us.commands.vendorSignature = true;
        us.signingKeys = juce::StringArray (test::updateKey().publicKey());
        SelfUpdater updater (installer, us);

        test::ManagerEntry m;
        m.filename = catalogName;
        m.url = "https://localhost:9/manager/TARVO-Fernhall-1.1.0" + test::packageKind();   // nothing listens on port 9
        // The digest and size come from the cached file, so it passes verification.
        m.sha256 = hub::Sha256::ofFile (cached);
        m.size = cached.getSize();
        m.statementSignature = test::managerStatementSignature ("manager package bytes");

        auto r = updater.startAppUpdate (m);
        ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
        EXPECT_TRUE (updater.isBusy());
        // A second start is refused while the real job runs.
        EXPECT_EQ (updater.startAppUpdate (m).getErrorMessage(), "The update is already running");

        ASSERT_TRUE (test::pumpUntil ([&] { return ! updater.isBusy(); }, 10000));
        EXPECT_TRUE (updater.isReady()) << installer.state().error;
        const auto update = tmp.dir.getChildFile ("update");
        const auto delivered = update.getChildFile (SelfUpdater::packageFileName());
        EXPECT_EQ (updater.packagePath(), delivered.getFullPathName());
        EXPECT_EQ (delivered.loadFileAsString(), "manager package bytes");
        // The job's thread is waited for before apply, so no background work is still touching the
        // folders.
        installer.waitForThreadToExit (5000);

        ASSERT_TRUE (updater.applyAppUpdate().wasOk());
        EXPECT_EQ (quits, 1);
        // Apply leaves the package where it is, for the script to remove after installing.
        EXPECT_EQ (delivered.loadFileAsString(), "manager package bytes");
        const auto script = update.getChildFile ("relaunch.sh").loadFileAsString();
        EXPECT_TRUE (script.startsWith ("#!/bin/sh\n"));
        EXPECT_TRUE (script.contains ("\nPKG=" + SelfUpdater::shellQuote (delivered.getFullPathName()) + "\n"));
        EXPECT_TRUE (script.contains ("\nLOG=" + SelfUpdater::shellQuote (update.getChildFile ("relaunch.log").getFullPathName()) + "\n"));
        // A catalog name with ../ must not have produced a file named after its last part in the
        // base folder.
        EXPECT_FALSE (tmp.dir.getChildFile ("x" + test::packageKind()).exists());
    }
}

// The install job after the download: reuse of a verified file, signature verdict,
// system installer, copies, cancels and the start refusals. A file already in the
// download folder with a matching digest is reused, so these need no server.
#include "install/Installer.h"
#include "platform/Sha256.h"
#include "support/TempFolder.h"
#include "support/PlatformDoubles.h"

#include <gtest/gtest.h>

#include <csignal>

using hub::Installer;
using hub::InstallProgress;

namespace
{
    // Fixture for one install job that needs no network: a temporary application folder, recorded
    // doubles for the signature checker, the system installer and the file reveal, and an
    // Installer built on them. The constructor writes a package into the installer's download
    // folder and records its digest, so any request from request() is served by reuse. Most tests
    // build one per case so counters, files and installer state start fresh.
    struct LocalJob
    {
        test::TempFolder tmp { "fernhall-install" };
        // Starts with the default signed report, so the signature check passes unless a test
        // changes `output`.
        std::shared_ptr<test::RecordedChecker> checker = std::make_shared<test::RecordedChecker> (test::signedReport());
        std::shared_ptr<test::ScriptedInstaller> system = std::make_shared<test::ScriptedInstaller>();
        std::shared_ptr<test::RecordingReveal> reveal = std::make_shared<test::RecordingReveal>();
        std::unique_ptr<Installer> installer;
        juce::File package;
        juce::String digest;

        LocalJob()
        {
            Installer::Setup s;
            s.folders = hub::AppFolders (tmp.dir);
            s.downloadHost = "localhost";
            // The team the verdict must find; test::signedReport() with no argument yields a
            // passing check against it, and the "other team" case uses a different one.
            s.teamId = "T4RV0FH123";
            s.signatureChecker = checker;
            s.systemInstaller = system;
            s.fileReveal = reveal;
            // Short pauses keep the retry test, which runs to attempt 3, quick.
            s.pausesMs = { 20, 50 };
            installer = std::make_unique<Installer> (s);

            package = installer->downloadFolder().getChildFile ("Grumbot-2.0.pkg");
            package.replaceWithText ("package bytes");
            // Taken after the bytes are written, so it matches the file as it stands; request()
            // hands it over upper-cased.
            digest = hub::Sha256::ofFile (package);
        }

        // Describes exactly the pre-placed package, with the same file name, size and digest, so
        // the job finds it already downloaded; the default install mode needs no save folder.
        Installer::Request request (Installer::Mode mode = Installer::install) const
        {
            Installer::Request r;
            r.product = "grumbot";
            r.version = "2.0";
            // Port 9 has nothing listening: any download attempt would fail at once.
            r.url = "https://localhost:9/files/Grumbot-2.0.pkg";
            r.sha256 = digest.toUpperCase();
            r.fileName = "Grumbot-2.0.pkg";
            // Read from the file so that the progress totals in the first test can be compared
            // with it.
            r.size = package.getSize();
            r.mode = mode;
            return r;
        }

        // Starts the job and blocks up to 10 seconds for its worker thread to end, then returns
        // the final progress. EXPECT rather than ASSERT lets a refused start still return a state
        // for the caller's checks.
        InstallProgress runToEnd (const Installer::Request& r)
        {
            const auto started = installer->start (r);
            EXPECT_TRUE (started.wasOk()) << started.getErrorMessage();
            EXPECT_TRUE (installer->waitForThreadToExit (10000));
            return installer->state();
        }
    };
}

// The whole path for a reused file: verified, signature-checked, handed to the system installer
// and waited for, with each stage logged once and in that order.
TEST (InstallJob, ReusedFileIsInstalledAndTheInstallerWaitedFor)
{
    LocalJob job;
    test::LogCapture log;
    auto st = job.runToEnd (job.request());

    EXPECT_EQ (st.stage, InstallProgress::done);
    EXPECT_EQ (st.message, "Installer closed - checking what is on disk");
    EXPECT_EQ (st.error, "");
    EXPECT_EQ (st.exitCode, 0);
    // Reuse counts the whole file as received, so received and total both equal the package size.
    EXPECT_EQ (st.received, job.package.getSize());
    EXPECT_EQ (st.total, job.package.getSize());
    EXPECT_EQ (st.file, "Grumbot-2.0.pkg");
    EXPECT_EQ (job.system->opened, job.package);
    EXPECT_GE (job.system->polls.load(), 3) << "stopped launches are polled again";
    EXPECT_TRUE (job.package.existsAsFile()) << "the verified file stays after the installer";

    // Joining with "|" checks the lines' text and their order in one comparison.
    auto lines = log.installLines();
    EXPECT_EQ (lines.joinIntoString ("|"),
               "[install] grumbot 2.0 verifying: Already downloaded|"
               "[install] grumbot 2.0 checking: Checking the signature|"
               "[install] grumbot 2.0 installing: The installer is running|"
               "[install] grumbot 2.0 done: Installer closed - checking what is on disk (exit 0)");
}

// Three ways the system installer can end badly: it cannot be opened (exit code -1 and its own
// message), it exits with 1, or it is killed by a signal, which gets the failure text for -1 and
// exit code -1. Each case expects the same text as both message and error.
TEST (InstallJob, SystemInstallerOutcomes)
{
    using State = hub::SystemInstaller::State;
    struct Case { const char* what; bool canOpen; State end; int code; int stage; juce::String message; int exitCode; };
    const std::vector<Case> cases {
        { "cannot start", false, State::exited, 0, InstallProgress::failed, "Could not start the installer", -1 },
        { "exit 1", true, State::exited, 1, InstallProgress::failed, hub::SystemInstaller::failedText (1), 1 },
        { "killed by a signal", true, State::signalled, 0, InstallProgress::failed, hub::SystemInstaller::failedText (-1), -1 },
    };
    // A fresh job per case; each sets the scripted installer's open result, end state and code
    // before running.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LocalJob job;
        job.system->canOpen = c.canOpen;
        job.system->endState = c.end;
        job.system->code = c.code;
        auto st = job.runToEnd (job.request());
        EXPECT_EQ ((int) st.stage, c.stage);
        EXPECT_EQ (st.message, c.message);
        EXPECT_EQ (st.error, c.message);
        EXPECT_EQ (st.exitCode, c.exitCode);
    }
}

// With pollsBeforeEnd at -1 the scripted installer never ends by itself, so the job stays in the
// installing stage until cancelled. The cancel is expected to finish the job as done, with the
// usual closing message and exit code -1, not as cancelled.
TEST (InstallJob, CancelWhileTheSystemInstallerIsOpenEndsAsDone)
{
    LocalJob job;
    job.system->pollsBeforeEnd = -1;
    ASSERT_TRUE (job.installer->start (job.request()).wasOk());
    // Cancel only once the installing stage is seen; pumpUntil keeps the message loop running
    // while it waits.
    ASSERT_TRUE (test::pumpUntil ([&] { return job.installer->state().stage == InstallProgress::installing; }));
    job.installer->cancel();
    ASSERT_TRUE (job.installer->waitForThreadToExit (2000));

    auto st = job.installer->state();
    EXPECT_EQ (st.stage, InstallProgress::done);
    EXPECT_EQ (st.message, "Installer closed - checking what is on disk");
    EXPECT_EQ (st.exitCode, -1);
}

// Three failing verdicts: no signature (checker exit 1), another team, and a checker that could
// not start. Each must fail with the verdict's message, delete the downloaded package and never
// open the system installer.
TEST (InstallJob, FailedSignatureDeletesThePackage)
{
    struct Case { const char* what; juce::String report; int exitCode; bool started; juce::String message; };
    const std::vector<Case> cases {
        { "unsigned", "Package \"x\":\n   Status: no signature\n", 1, true, "This file is not from TARVO - installation stopped" },
        { "other team", test::signedReport ("ABCDE12345"), 0, true, "Signed by another developer (ABCDE12345) - installation stopped" },
        { "checker missing", "", 0, false, "Could not run the signature check - installation stopped" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LocalJob job;
        // Fields are started, report text and exit code; started false makes the check unrunnable.
        job.checker->output = { c.started, c.report, c.exitCode };
        // Download mode needs a save folder, so one is set to keep the start from being refused
        // before the check runs.
        auto r = job.request (Installer::download);
        r.saveFolder = (job.tmp / "Downloads").getFullPathName();
        auto st = job.runToEnd (r);
        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.message, c.message);
        EXPECT_EQ (st.error, c.message);
        EXPECT_FALSE (job.package.exists());
        EXPECT_EQ (job.system->opens.load(), 0);
    }
}

// The checker's `during` hook cancels from inside the check. A passing check then yields cancelled
// with the package kept; with exit code 1 the check fails, and that failure is reported and the
// package deleted despite the cancel.
TEST (InstallJob, CancelDuringTheSignatureCheck)
{
    // A package that passes ends as cancelled; one that fails is still reported failed.
    for (bool passes : { true, false })
    {
        SCOPED_TRACE (passes ? "passes" : "fails");
        LocalJob job;
        if (! passes)
            job.checker->output.exitCode = 1;
        // The job outlives runToEnd, so the raw pointer is valid whenever the hook runs.
        auto* inst = job.installer.get();
        job.checker->during = [inst] { inst->cancel(); };
        auto st = job.runToEnd (job.request());
        EXPECT_EQ (st.stage, passes ? InstallProgress::cancelled : InstallProgress::failed);
        EXPECT_EQ (st.message, passes ? juce::String ("Cancelled") : juce::String ("Signature check failed - installation stopped"));
        EXPECT_EQ (job.package.exists(), passes);
        EXPECT_EQ (job.system->opens.load(), 0);
    }
}

// A download into a save folder whose parents do not exist yet: the folders are created, the copy
// has the package bytes, delivered names it, progress is full and the original stays in the
// download folder.
TEST (InstallJob, CopiesIntoANewFolderAndRevealsOnTheMessageThread)
{
    LocalJob job;
    auto r = job.request (Installer::download);
    auto saveFolder = job.tmp / "home/Downloads/not yet there";
    r.saveFolder = saveFolder.getFullPathName();
    r.reveal = true;

    auto st = job.runToEnd (r);
    EXPECT_EQ (st.stage, InstallProgress::done);
    EXPECT_EQ (st.message, "Saved to Downloads");
    auto copy = saveFolder.getChildFile ("Grumbot-2.0.pkg");
    EXPECT_EQ (st.delivered, copy.getFullPathName());
    EXPECT_EQ (copy.loadFileAsString(), "package bytes");
    EXPECT_EQ (st.fraction(), 1.0);
    EXPECT_TRUE (job.package.existsAsFile());

    // The reveal is asynchronous, so the message loop is pumped until it arrives; the double
    // records whether it ran on the message thread.
    ASSERT_TRUE (test::pumpUntil ([&] { return ! job.reveal->shown.empty(); }));
    EXPECT_EQ (job.reveal->shown.front(), copy);
    EXPECT_TRUE (job.reveal->onMessageThread.load());
}

// An app update writes over a same-named file already in the target folder and reports "Update
// ready" without revealing anything.
TEST (InstallJob, AppUpdateReplacesAnEarlierCopyWithoutRevealing)
{
    LocalJob job;
    auto r = job.request (Installer::appUpdate);
    auto updateFolder = job.tmp / "update";
    updateFolder.getChildFile ("Grumbot-2.0.pkg").create();
    updateFolder.getChildFile ("Grumbot-2.0.pkg").replaceWithText ("old");
    r.saveFolder = updateFolder.getFullPathName();

    auto st = job.runToEnd (r);
    EXPECT_EQ (st.stage, InstallProgress::done);
    EXPECT_EQ (st.message, "Update ready");
    EXPECT_EQ (updateFolder.getChildFile ("Grumbot-2.0.pkg").loadFileAsString(), "package bytes");
    // A predicate that never holds pumps the message loop for the full 100 ms, giving any queued
    // reveal the chance to run before shown is checked.
    test::pumpUntil ([] { return false; }, 100);
    EXPECT_TRUE (job.reveal->shown.empty());
}

// Three save folders that cannot take the copy: a path that is a regular file, a relative path,
// and a folder where the target name is already a directory. Each fails with the same error and no
// delivered path, and the blocking directory is left in place.
TEST (InstallJob, CopyFailures)
{
    LocalJob job;
    auto blocker = job.tmp / "a file";
    blocker.replaceWithText ("x");
    auto destIsFolder = job.tmp / "dl";
    destIsFolder.getChildFile ("Grumbot-2.0.pkg").createDirectory();

    // One job serves every case because runToEnd waits for each thread to end before the next
    // start.
    for (auto folder : { blocker.getFullPathName(), juce::String ("relative/Downloads"), destIsFolder.getFullPathName() })
    {
        SCOPED_TRACE (folder);
        auto r = job.request (Installer::download);
        r.saveFolder = folder;
        auto st = job.runToEnd (r);
        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, "Could not save to Downloads");
        EXPECT_EQ (st.delivered, "");
    }
    EXPECT_TRUE (destIsFolder.getChildFile ("Grumbot-2.0.pkg").isDirectory());
}

// Each case changes one or two fields of a valid download request; start must refuse at once with
// the case's message, start no thread, stay idle and keep no request. The last case shows the
// address check comes before the file name check.
TEST (InstallJob, StartRefusalsChangeNothing)
{
    LocalJob job;
    auto base = job.request (Installer::download);
    base.saveFolder = (job.tmp / "out").getFullPathName();

    struct Case { const char* what; std::function<void (Installer::Request&)> change; juce::String error; };
    const std::vector<Case> cases {
        { "plain http", [] (auto& r) { r.url = "http://localhost:9/x.pkg"; }, "This download address is not from TARVO" },
        { "user part", [] (auto& r) { r.url = "https://me@localhost:9/x.pkg"; }, "This download address is not from TARVO" },
        { "other host", [] (auto& r) { r.url = "https://127.0.0.2/x.pkg"; }, "This download address is not from TARVO" },
        { "name of dots", [] (auto& r) { r.fileName = "../.."; }, "The registry entry has no usable file name" },
        { "name of symbols", [] (auto& r) { r.fileName = "/$%&/()"; }, "The registry entry has no usable file name" },
        { "no save folder", [] (auto& r) { r.saveFolder = ""; }, "No folder to save the download to" },
        { "http and no name", [] (auto& r) { r.url = "http://x"; r.fileName = ""; }, "This download address is not from TARVO" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto r = base;
        c.change (r);
        // The same installer is used for every case, so each refusal also shows that the earlier
        // ones left it startable.
        const auto refused = job.installer->start (r);
        EXPECT_TRUE (refused.failed());
        EXPECT_EQ (refused.getErrorMessage(), c.error);
        EXPECT_FALSE (job.installer->isThreadRunning());
        EXPECT_EQ (job.installer->state().stage, InstallProgress::idle);
        // The refused request is not stored, so the stored url stays empty.
        EXPECT_EQ (job.installer->request().url, "");
    }

    // Install mode needs no save folder; host letter case does not matter.
    auto r = job.request();
    // Only the host's letter case differs from request(), and the start is accepted.
    r.url = "https://LOCALHOST:9/files/Grumbot-2.0.pkg";
    EXPECT_TRUE (job.installer->start (r).wasOk());
    EXPECT_TRUE (job.installer->waitForThreadToExit (5000));
}

// While the first job is held in installing by pollsBeforeEnd -1, a second start is refused and
// the running job's request and state keep the first product. Once that job is cancelled and ended
// a new start is accepted; the final cancel ends that job, which would otherwise never finish.
TEST (InstallJob, SecondStartIsRefusedWhileRunning)
{
    LocalJob job;
    job.system->pollsBeforeEnd = -1;
    ASSERT_TRUE (job.installer->start (job.request()).wasOk());

    auto other = job.request (Installer::download);
    other.product = "other";
    other.saveFolder = "/tmp";
    EXPECT_EQ (job.installer->start (other).getErrorMessage(), "Another installation is already running");
    EXPECT_EQ (job.installer->request().product, "grumbot");
    EXPECT_EQ (job.installer->state().product, "grumbot");

    job.installer->cancel();
    ASSERT_TRUE (job.installer->waitForThreadToExit (2000));
    EXPECT_TRUE (job.installer->start (job.request()).wasOk()) << "a new job is accepted once the thread ended";
    job.installer->cancel();
}

TEST (InstallJob, ReuseNeedsAMatchingDigest)
{
    // Without a digest, or with a different one, the file is downloaded again; with
    // nothing listening every attempt fails (no HTTP status: status 0) and the stale
    // file stays in place.
    for (auto sha : { juce::String(), juce::String::repeatedString ("0", 64), juce::String (" ") })
    {
        SCOPED_TRACE (sha);
        LocalJob job;
        auto r = job.request();
        r.sha256 = sha;
        auto st = job.runToEnd (r);
        EXPECT_EQ (st.stage, InstallProgress::failed);
        // Either of the two messages is accepted.
        EXPECT_TRUE (st.error == "The download could not be started"
                     || st.error == "The server did not deliver the file (status 0)") << st.error;
        // Every case ends on attempt 3, and the checker is never called because nothing was
        // downloaded.
        EXPECT_EQ (st.attempt, 3);
        EXPECT_EQ (job.checker->calls.load(), 0);
        EXPECT_EQ (job.package.loadFileAsString(), "package bytes");
        // A failed attempt leaves no partial file in the download folder.
        EXPECT_FALSE (job.installer->downloadFolder().getChildFile ("Grumbot-2.0.pkg.part").exists());
    }
}


// Runs real shell scripts through createLauncher and polls them: normal exits with their codes, a
// self-kill read as signalled with exit code -1, and a script that stops itself, is resumed with
// SIGCONT by the test, then exits 4. A launcher for a missing program must fail to open.
TEST (OpenAndWait, PollsARealProcessToItsEnd)
{
    using State = hub::SystemInstaller::State;
    test::TempFolder tmp;

    // The stopping script writes its own process id here, and the test reads it to resume the
    // script.
    auto pidFile = tmp / "pid";
    struct Case { juce::String script; State end; int code; };
    const std::vector<Case> cases {
        { "exit 0", State::exited, 0 },
        { "exit 3", State::exited, 3 },
        { "kill -TERM $$", State::signalled, -1 },
        { "echo $$ > '" + pidFile.getFullPathName() + "'; kill -STOP $$; exit 4", State::exited, 4 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        // The launcher appends the package path; the script ignores its argument.
        auto launcher = hub::SystemInstaller::createLauncher ({ "/bin/sh", "-c", c.script });
        ASSERT_TRUE (launcher->open (tmp / "x.pkg"));
        State st = State::running;
        bool sawStopped = false;
        // At most 500 polls 10 ms apart, about five seconds, before giving up with the last state
        // seen.
        for (int i = 0; i < 500; ++i)
        {
            st = launcher->poll();
            // Only the first stopped state sends SIGCONT.
            if (st == State::stopped && ! sawStopped)
            {
                // Resumed from outside, as by a user; polling goes on meanwhile.
                sawStopped = true;
                ::kill ((pid_t) pidFile.loadFileAsString().trim().getIntValue(), SIGCONT);
            }
            if (st == State::exited || st == State::signalled)
                break;
            juce::Thread::sleep (10);
        }
        EXPECT_EQ ((int) st, (int) c.end);
        EXPECT_EQ (launcher->exitCode(), c.code);
        // Only the stopping script, the one exiting with 4, must have been seen stopped.
        if (c.code == 4)
        {
            EXPECT_TRUE (sawStopped);
        }
    }

    auto missing = hub::SystemInstaller::createLauncher ({ "/nonexistent/open", "-W" });
    EXPECT_FALSE (missing->open (tmp / "x.pkg"));
}

// The install job against the loopback HTTPS server: downloads, retries, damaged
// files, missing lengths, redirects, cancels in every phase, quitting, stalls, write
// errors, reuse and the address checks.
#include "core/FileSink.h"
#include "install/Installer.h"
#include "platform/Sha256.h"
#include "support/FullListener.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"
#include "support/PlatformDoubles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>

using hub::Installer;
using hub::InstallProgress;

namespace
{
    struct ServedJob
    {
        // Files under this folder are served by path, so the file written to
        // "files/Grumbot-2.0.pkg" is fetched as "/files/Grumbot-2.0.pkg". Tests that move or
        // replace files here change what the server answers.
        test::TempFolder served { "fernhall-served" };
        // This folder is the root of the installer's AppFolders. Both the installer's download
        // folder and the save folder "home/Downloads" used by request() live inside it.
        test::TempFolder appData { "fernhall-appdata" };
        std::unique_ptr<test::VendorServer> server;
        // Tests read calls on the checker to see whether the signature check ran. The installer
        // only reaches that check once size and digest have passed.
        std::shared_ptr<test::RecordedChecker> checker = std::make_shared<test::RecordedChecker> (test::signedReport());
        std::shared_ptr<test::ScriptedInstaller> system = std::make_shared<test::ScriptedInstaller>();
        std::shared_ptr<test::RecordingReveal> reveal = std::make_shared<test::RecordingReveal>();
        std::unique_ptr<Installer> installer;
        juce::MemoryBlock content;
        juce::String digest;

        // pauses are the two waits between the three attempts, and the 20 and 50 ms defaults keep
        // retry cases fast. adjust changes the Setup after the defaults are filled in but before
        // the Installer is built, for example to set stall limits or a sink factory.
        explicit ServedJob (std::array<int, 2> pauses = { 20, 50 }, size_t bytes = 300000,
                            test::VendorServer::Mode mode = test::VendorServer::Mode::trusted,
                            const std::function<void (Installer::Setup&)>& adjust = {})
        {
            content.setSize (bytes);
            // The fixed seed 7 gives the same bytes on every run. The digest is then taken from
            // the file on disk, so request() always names the bytes the server will actually send.
            juce::Random (7).fillBitsRandomly (content.getData(), content.getSize());
            auto file = served / "files/Grumbot-2.0.pkg";
            file.getParentDirectory().createDirectory();
            file.replaceWithData (content.getData(), content.getSize());
            digest = hub::Sha256::ofFile (file);

            // The server is started only after the file exists, so its first request can already
            // be answered.
            server = std::make_unique<test::VendorServer> (served.dir, mode);

            Installer::Setup s;
            s.folders = hub::AppFolders (appData.dir);
            // start() accepts only https addresses on this host. AddressChecksAgainstTheServer and
            // PackagesComeOnlyFromTheDownloadHost rely on "localhost" here.
            s.downloadHost = "localhost";
            s.signatureChecker = checker;
            s.systemInstaller = system;
            s.fileReveal = reveal;
            s.pausesMs = pauses;
            if (adjust)
                adjust (s);
            // The installer is built last, so it sees every double and any change made by adjust.
            installer = std::make_unique<Installer> (s);
        }

        ~ServedJob()
        {
            installer.reset();   // before the server goes away
        }

        // path defaults to the served file. Tests add a prefix such as "/status/404", "/slow/N",
        // "/drop/N" or "/redirect/N" to make the server misbehave before it serves the file path
        // that follows. The size and digest are those of content, so an unchanged request should
        // verify.
        Installer::Request request (const juce::String& path = "/files/Grumbot-2.0.pkg") const
        {
            Installer::Request r;
            r.product = "grumbot";
            r.version = "2.0";
            r.url = server->origin() + path;
            r.sha256 = digest;
            r.fileName = "Grumbot-2.0.pkg";
            r.size = (juce::int64) content.getSize();
            r.mode = Installer::download;
            r.saveFolder = (appData / "home/Downloads").getFullPathName();
            return r;
        }

        // target is where a verified download ends up, and part is the same name plus ".part"
        // while bytes are still arriving. Nearly every test checks that no part file is left
        // behind after a job ends.
        juce::File target() const { return installer->downloadFolder().getChildFile ("Grumbot-2.0.pkg"); }
        juce::File part() const { return installer->downloadFolder().getChildFile ("Grumbot-2.0.pkg.part"); }

        // The checks use EXPECT rather than ASSERT, so a failed start or timeout is recorded but
        // the current state is still returned for further checks. ms limits the wait for the job
        // thread to exit.
        InstallProgress runToEnd (const Installer::Request& r, int ms = 30000)
        {
            const auto started = installer->start (r);
            EXPECT_TRUE (started.wasOk()) << started.getErrorMessage();
            EXPECT_TRUE (installer->waitForThreadToExit (ms));
            return installer->state();
        }

        // Polls the installer's state until condition holds or ms passes, and returns whether it
        // held. Tests use it to catch a job in the middle of an attempt.
        bool waitFor (const std::function<bool (const InstallProgress&)>& condition, int ms = 10000)
        {
            return test::pumpUntil ([&] { return condition (installer->state()); }, ms);
        }
    };

    // Reads the whole file so it can be compared byte for byte with content.
    juce::MemoryBlock contentOf (const juce::File& f)
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        return mb;
    }
}

// One ordinary download with reveal on: fetch, digest, signature, copy to the save folder, then
// show the saved file.
TEST (InstallDownload, DownloadsVerifiesAndSavesIntoANewFolder)
{
    ServedJob job;
    ASSERT_TRUE (job.server->running());
    test::LogCapture log;

    auto r = job.request();
    // With reveal set, the job asks the reveal double to show the saved file; the test polls for
    // that at its end.
    r.reveal = true;
    auto st = job.runToEnd (r);

    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (st.message, "Saved to Downloads");
    EXPECT_EQ (st.error, "");
    EXPECT_EQ (st.attempt, 1);
    EXPECT_EQ (st.total, (juce::int64) job.content.getSize());
    // A job that only saves the file runs no system installer, so exitCode stays at -1.
    EXPECT_EQ (st.exitCode, -1);
    const auto saved = juce::File (r.saveFolder).getChildFile ("Grumbot-2.0.pkg");
    EXPECT_EQ (st.delivered, saved.getFullPathName());
    EXPECT_EQ (contentOf (saved), job.content);
    EXPECT_EQ (contentOf (job.target()), job.content) << "the verified file stays in the download folder";
    EXPECT_FALSE (job.part().exists());
    // Exactly one signature check and one request: no retry happened.
    EXPECT_EQ (job.checker->calls.load(), 1);
    EXPECT_EQ (job.server->requests(), juce::StringArray { "/files/Grumbot-2.0.pkg" });

    // Each stage logs one line in order: downloading, verifying (size and digest), checking
    // (signature), done.
    EXPECT_EQ (log.installLines().joinIntoString ("|"),
               "[install] grumbot 2.0 downloading: Downloading Grumbot-2.0.pkg|"
               "[install] grumbot 2.0 verifying: Checking the download|"
               "[install] grumbot 2.0 checking: Checking the signature|"
               "[install] grumbot 2.0 done: Saved to Downloads");

    // The reveal arrives after the job thread has ended, so the test polls for up to 5 s instead
    // of reading it at once.
    ASSERT_TRUE (test::pumpUntil ([&] { return ! job.reveal->shown.empty(); }, 5000));
    EXPECT_EQ (job.reveal->shown.front(), saved);
}

TEST (InstallDownload, NotFoundThreeTimesWithTheRealPauses)
{
    // Real pauses of 2000 and 5000 ms: three failed attempts must take at least 2000 + 5000 = 7000
    // ms. The 12000 ms bound allows for request time and a slow machine.
    ServedJob job ({ 2000, 5000 });
    test::LogCapture log;
    const auto t0 = juce::Time::getMillisecondCounter();
    // The "/status/404" prefix makes the server answer 404, so each of the three attempts fails
    // the same way.
    auto st = job.runToEnd (job.request ("/status/404/files/Grumbot-2.0.pkg"));
    const auto elapsed = juce::Time::getMillisecondCounter() - t0;

    const juce::String text = "The server did not deliver the file (status 404)";
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.message, text);
    EXPECT_EQ (st.error, text);
    EXPECT_EQ (st.attempt, 3);
    EXPECT_GE (elapsed, 7000u);
    EXPECT_LT (elapsed, 12000u);
    EXPECT_EQ (job.server->requests().size(), 3);
    EXPECT_FALSE (job.part().exists());
    EXPECT_FALSE (job.target().exists());

    const juce::String downloading = "[install] grumbot 2.0 downloading: ";
    // Each attempt logs its "Downloading" line. Each failed attempt except the last logs its error
    // under the downloading stage, and the final one is logged as failed: three download lines,
    // two error lines, one failure.
    EXPECT_EQ (log.installLines().joinIntoString ("|"),
               downloading + "Downloading Grumbot-2.0.pkg|" + downloading + text + "|"
             + downloading + "Downloading Grumbot-2.0.pkg|" + downloading + text + "|"
             + downloading + "Downloading Grumbot-2.0.pkg|"
             + "[install] grumbot 2.0 failed: " + text);
}

// Each case changes the request so the served file no longer matches it. The mismatch is only
// found after the whole body arrives, so all three attempts are used and the signature is never
// checked.
TEST (InstallDownload, DamagedDownloadsFailAfterThreeAttempts)
{
    struct Case { const char* what; std::function<void (Installer::Request&)> change; juce::String text; };
    const std::vector<Case> cases {
        { "one byte short", [] (auto& r) { r.size += 1; }, "Download damaged (wrong size) - trying again" },
        { "wrong digest", [] (auto& r) { r.sha256 = juce::String::repeatedString ("ab", 32); }, "Download damaged (checksum mismatch) - trying again" },
        { "digest with white space", [] (auto& r) { r.sha256 = " " + r.sha256; }, "Download damaged (checksum mismatch) - trying again" },
        { "digest too short", [] (auto& r) { r.sha256 = r.sha256.substring (0, 63); }, "Download damaged (checksum mismatch) - trying again" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ServedJob job;
        auto r = job.request();
        c.change (r);
        auto st = job.runToEnd (r);
        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, c.text);
        EXPECT_EQ (st.message, c.text);
        EXPECT_EQ (st.attempt, 3);
        EXPECT_EQ (job.server->requests().size(), 3);
        EXPECT_FALSE (job.part().exists());
        EXPECT_FALSE (job.target().exists());
        EXPECT_EQ (job.checker->calls.load(), 0);
    }
}

TEST (InstallDownload, NoLengthFromTheServer)
{
    // 4 << 20 is 4194304 bytes, large enough that the job stays in downloading long enough to be
    // seen. "/nolength" makes the server send no length, so total is -1.
    ServedJob job ({ 20, 50 }, 4 << 20);
    auto r = job.request ("/nolength/files/Grumbot-2.0.pkg");
    ASSERT_TRUE (job.installer->start (r).wasOk());

    // While it downloads the total is unknown, and so is the fraction.
    bool sawUnknown = job.waitFor ([] (const InstallProgress& p)
    {
        return p.stage == InstallProgress::downloading && p.total == -1;
    });
    // The state is read again because the job may have moved past downloading since the wait
    // ended. fraction() is only checked while still downloading, where an unknown total must give
    // -1.
    if (sawUnknown)
    {
        const auto now = job.installer->state();
        if (now.stage == InstallProgress::downloading)
        {
            EXPECT_EQ (now.fraction(), -1.0);
        }
    }
    ASSERT_TRUE (job.installer->waitForThreadToExit (30000));
    auto st = job.installer->state();
    EXPECT_TRUE (sawUnknown);
    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    // total stays -1 even after success. The job still ends done, and the file matches byte for
    // byte.
    EXPECT_EQ (st.total, -1);
    EXPECT_EQ (contentOf (job.target()), job.content);
}

TEST (InstallDownload, CancelInTheSecondAttempt)
{
    // The pause after the first attempt leaves the test ample time to put the file back,
    // even on a busy machine.
    ServedJob job ({ 2000, 300 });
    auto file = job.served / "files/Grumbot-2.0.pkg";
    // With the file moved away, the first attempt gets a 404. The file is put back once that error
    // shows, during the 2000 ms pause.
    file.moveFileTo (job.served / "held.pkg");   // the first attempt finds nothing

    // "/slow/40000" slows the body, so the second attempt is still receiving when the cancel
    // comes.
    ASSERT_TRUE (job.installer->start (job.request ("/slow/40000/files/Grumbot-2.0.pkg")).wasOk());
    ASSERT_TRUE (job.waitFor ([] (const InstallProgress& p) { return p.message.contains ("status 404"); }));
    (job.served / "held.pkg").moveFileTo (file);

    // Waiting for attempt 2 with bytes received ensures the cancel hits an attempt that has
    // already started its part file, which the next line confirms.
    ASSERT_TRUE (job.waitFor ([] (const InstallProgress& p) { return p.attempt == 2 && p.received > 0; }));
    EXPECT_TRUE (job.part().existsAsFile());
    job.installer->cancel();
    ASSERT_TRUE (job.installer->waitForThreadToExit (2000));

    const auto st = job.installer->state();
    EXPECT_EQ (InstallProgress::stageName (st.stage), "cancelled");
    EXPECT_EQ (st.message, "Cancelled");
    EXPECT_EQ (st.error, "");
    EXPECT_FALSE (InstallProgress::isRunning (st.stage));
    // A cancel keeps the attempt number it stopped in, removes the part file and never reaches the
    // signature check.
    EXPECT_EQ (st.attempt, 2);
    EXPECT_FALSE (job.part().exists());
    EXPECT_FALSE (job.target().exists());
    EXPECT_EQ (job.checker->calls.load(), 0);
}

TEST (InstallDownload, CancelEndsTheJobWithin100msInEveryPhase)
{
    ServedJob job;
    // Three servers cover four phases. The listener on full.port stands for the connecting phase,
    // the silent server for the TLS handshake, and the trusted server's "/hang" and "/stall/1000"
    // prefixes for waiting and for a body that stops after 1000 bytes.
    test::VendorServer silent (job.served.dir, test::VendorServer::Mode::silent);
    test::FullListener full;
    ASSERT_TRUE (job.server->running() && silent.running() && full.port > 0);

    struct Phase
    {
        const char* what;
        juce::String url;
        std::function<bool()> reached;
    };
    // The connecting and handshake phases give the test nothing to observe, so reaching them just
    // means waiting 300 ms after start.
    const auto sleep300 = [] { juce::Thread::sleep (300); return true; };
    const std::vector<Phase> phases {
        { "connecting", "https://localhost:" + juce::String (full.port) + "/files/Grumbot-2.0.pkg", sleep300 },
        { "TLS handshake", silent.origin() + "/files/Grumbot-2.0.pkg", sleep300 },
        { "waiting for the answer", job.server->origin() + "/hang/files/Grumbot-2.0.pkg",
          [&] { return test::pumpUntil ([&] { return job.server->requests().contains ("/hang/files/Grumbot-2.0.pkg"); }, 5000); } },
        { "receiving the body", job.server->origin() + "/stall/1000/files/Grumbot-2.0.pkg",
          [&] { return job.waitFor ([] (const InstallProgress& p) { return p.received == 1000; }); } },
    };

    // A phase counts as stopped in time when one of up to three tries ends within 100 ms:
    // a busy machine may hold up one try's thread, a transfer that does not listen to
    // its stop request misses every time.
    for (auto& p : phases)
    {
        SCOPED_TRACE (p.what);
        double best = 1.0e9;
        // best starts at 1e9, so at least one try runs. Further tries run only while no try has
        // ended within 100 ms, with at most three in all.
        for (int attempt = 0; attempt < 3 && best >= 100.0; ++attempt)
        {
            auto r = job.request();
            r.url = p.url;
            const auto started = job.installer->start (r);
            ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
            ASSERT_TRUE (p.reached());
            // The extra 100 ms lets the job settle into the phase. The next check then makes sure
            // it has not failed or moved on before the cancel is timed.
            juce::Thread::sleep (100);
            ASSERT_EQ (job.installer->state().stage, InstallProgress::downloading) << "the job was still in this phase";

            // The high resolution counter gives fractions of a millisecond, which the 100 ms bound
            // needs.
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            job.installer->cancel();
            ASSERT_TRUE (job.installer->waitForThreadToExit (5000));
            const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
            std::printf ("  %s: job ended %.1f ms after the cancel\n", p.what, ms);
            best = juce::jmin (best, ms);

            const auto st = job.installer->state();
            EXPECT_EQ (InstallProgress::stageName (st.stage), "cancelled");
            EXPECT_EQ (st.message, "Cancelled");
            EXPECT_EQ (st.error, "");
            EXPECT_FALSE (InstallProgress::isRunning (st.stage));
            // Even an attempt cancelled before any byte arrived leaves no part file.
            EXPECT_FALSE (job.part().exists());
        }
        EXPECT_LT (best, 100.0);
    }

    // The next job runs normally, and the stalled transfer wrote nothing after its cancel.
    auto st = job.runToEnd (job.request());
    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (contentOf (job.target()), job.content);
}

// Runs the probe program once per phase. It is given the address and its own app data folder, and
// its printed report and exit status are checked here.
TEST (InstallDownload, DestroyingTheInstallerInEveryPhaseEndsAtOnce)
{
    // A small program owns an installer with a job in the given phase and destroys
    // it, as quitting does; it must end at once and exit normally.
    ServedJob job;
    test::VendorServer silent (job.served.dir, test::VendorServer::Mode::silent);
    test::FullListener full;
    ASSERT_TRUE (job.server->running() && silent.running() && full.port > 0);

    const juce::String phases[][2] = {
        { "connecting", "https://localhost:" + juce::String (full.port) + "/files/Grumbot-2.0.pkg" },
        { "TLS handshake", silent.origin() + "/files/Grumbot-2.0.pkg" },
        { "waiting for the answer", job.server->origin() + "/hang/files/Grumbot-2.0.pkg" },
        { "receiving the body", job.server->origin() + "/stall/1000/files/Grumbot-2.0.pkg" },
    };
    for (auto& phase : phases)
    {
        SCOPED_TRACE (phase[0]);
        // A fresh folder per phase keeps part files from one child out of the next child's check.
        test::TempFolder appData;
        std::string probe = FERNHALL_QUIT_PROBE, url = phase[1].toStdString(), dir = appData.dir.getFullPathName().toStdString();
        char* argv[] = { probe.data(), url.data(), dir.data(), nullptr };

        // Both stdout and stderr of the child go to the write end of the pipe. The child closes
        // its copy of the read end, and the parent closes its write end after the spawn, so the
        // read loop sees end of file once the child exits.
        int out[2];
        ASSERT_EQ (::pipe (out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 2);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        pid_t pid = -1;
        const auto t0 = juce::Time::getMillisecondCounter();
        ASSERT_EQ (posix_spawn (&pid, probe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        ::close (out[1]);

        std::string output;
        char buffer[256];
        // Reads until read returns 0 (end of file) or an error, collecting everything the child
        // printed.
        for (ssize_t n; (n = ::read (out[0], buffer, sizeof buffer)) > 0;)
            output.append (buffer, (size_t) n);
        ::close (out[0]);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        const auto elapsed = juce::Time::getMillisecondCounter() - t0;

        std::printf ("  %s: %s", phase[0].toRawUTF8(), output.c_str());
        // The child must exit normally with status 0. It must report that its job was in the
        // phase, and it must never print "killing thread", which would mean the thread was ended
        // by force.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status << ": " << output;
        EXPECT_NE (output.find ("in phase: yes"), std::string::npos) << output;
        EXPECT_EQ (output.find ("killing thread"), std::string::npos) << output;
        // "destroyed in " is 13 characters long, so at + 13 points at the number that atoi reads
        // below.
        const auto at = output.find ("destroyed in ");
        ASSERT_NE (at, std::string::npos) << output;
        // Far below the 15 s the installer would wait before ending its thread by force;
        // measured in a few ms when the machine is not busy.
        EXPECT_LT (std::atoi (output.c_str() + at + 13), 2000) << output;
        EXPECT_LT (elapsed, 10000u);
        // Quitting must also remove the part file the job was writing.
        EXPECT_FALSE (appData.dir.getChildFile ("downloads/Quit.pkg.part").exists());
    }
}

TEST (InstallDownload, StalledDownloadFailsAfterThreeAttempts)
{
    // Below 1 KiB/s for one second (the default window is 30 s): the first 1000 bytes,
    // then nothing; or the answer never comes.
    for (auto path : { "/stall/1000/files/Grumbot-2.0.pkg", "/hang/files/Grumbot-2.0.pkg" })
    {
        SCOPED_TRACE (path);
        // Stall limits of 1000 ms and 1024 B/s. Each attempt needs at least one full window to be
        // judged stalled, so three attempts take at least 3 × 1000 = 3000 ms, plus the 20 and 50
        // ms pauses.
        ServedJob job ({ 20, 50 }, 300000, test::VendorServer::Mode::trusted,
                       [] (Installer::Setup& s) { s.stallWindowMs = 1000; s.stallBytesPerSecond = 1024; });
        test::LogCapture log;
        const auto t0 = juce::Time::getMillisecondCounter();
        auto st = job.runToEnd (job.request (path));
        const auto elapsed = juce::Time::getMillisecondCounter() - t0;

        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, "The download stalled");
        EXPECT_EQ (st.message, "The download stalled");
        EXPECT_EQ (st.attempt, 3);
        EXPECT_EQ (job.server->requests().size(), 3);
        EXPECT_GE (elapsed, 3000u);
        EXPECT_LT (elapsed, 9000u);
        // Attempts before the last log the stall under the downloading stage, as other retried
        // errors do.
        EXPECT_TRUE (log.installLines().contains ("[install] grumbot 2.0 downloading: The download stalled"));
        EXPECT_FALSE (job.part().exists());
        EXPECT_FALSE (job.target().exists());
    }
}

TEST (InstallDownload, WriteErrorsEndTheJobWithTheirOwnText)
{
    // A sink whose write always returns the errno it was built with, so a write error can be
    // chosen without a real device.
    struct FailingSink : hub::HttpSink
    {
        int error;
        explicit FailingSink (int e) : error (e) {}
        int write (const void*, size_t) override { return error; }
    };

    struct Case { const char* what; std::function<std::unique_ptr<hub::HttpSink> (const juce::File&)> open; juce::String text; };
    const std::vector<Case> cases {
        // The real file sink on a device that is always full.
        { "full device", [] (const juce::File&) -> std::unique_ptr<hub::HttpSink> { return hub::FileSink::create (juce::File ("/dev/full")); },
          "Not enough disk space" },
        { "quota", [] (const juce::File&) -> std::unique_ptr<hub::HttpSink> { return std::make_unique<FailingSink> (EDQUOT); },
          "Not enough disk space" },
        { "input/output error", [] (const juce::File&) -> std::unique_ptr<hub::HttpSink> { return std::make_unique<FailingSink> (EIO); },
          "Could not write the file" },
        { "cannot open", [] (const juce::File&) -> std::unique_ptr<hub::HttpSink> { return nullptr; },
          "The download could not be started" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The sink factory is swapped through adjust. c is captured by reference, which is valid
        // because job does not outlive this loop pass.
        ServedJob job ({ 20, 50 }, 300000, test::VendorServer::Mode::trusted, [&] (Installer::Setup& s) { s.openSink = c.open; });
        auto st = job.runToEnd (job.request());
        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_EQ (st.error, c.text);
        EXPECT_EQ (st.message, c.text);
        EXPECT_FALSE (job.part().exists());
        EXPECT_FALSE (job.target().exists());
        // A write failure ends the job before verification, so no signature check happens.
        EXPECT_EQ (job.checker->calls.load(), 0);
    }
}

TEST (InstallDownload, PackagesComeOnlyFromTheDownloadHost)
{
    ServedJob job;
    ASSERT_TRUE (job.server->running());
    const auto port = juce::String (job.server->port());
    const juce::String file = "/files/Grumbot-2.0.pkg";
    // to builds a server path that answers with a redirect to location. thrice repeats a request
    // list three times, since a refused redirect fails each of the three attempts the same way.
    const auto to = [] (const juce::String& location) { return test::VendorServer::redirectTo (location); };
    const auto thrice = [] (juce::StringArray a) { juce::StringArray all; for (int i = 0; i < 3; ++i) all.addArray (a); return all; };

    struct Case { const char* what; juce::String path; juce::String error; juce::StringArray asked; };
    const juce::String elsewhere = "The server sent the download to an address not from TARVO";
    // A redirect is refused when it goes to http, to another host or carries a user part. The host
    // is compared without case, and relative redirects are followed. Three hops are allowed and a
    // fourth fails, and a later hop is checked just like the first.
    const std::vector<Case> cases {
        { "to http", to (job.server->plainOrigin() + file), elsewhere, thrice ({ to (job.server->plainOrigin() + file) }) },
        { "to another host", to ("https://127.0.0.1:" + port + file), elsewhere, thrice ({ to ("https://127.0.0.1:" + port + file) }) },
        { "to a user part", to ("https://x@localhost:" + port + file), elsewhere, thrice ({ to ("https://x@localhost:" + port + file) }) },
        { "to the download host", to ("https://LOCALHOST:" + port + file), {}, { to ("https://LOCALHOST:" + port + file), file } },
        { "relative", to (file), {}, { to (file), file } },
        { "3 hops", "/redirect/3" + file, {}, { "/redirect/3" + file, "/redirect/2" + file, "/redirect/1" + file, file } },
        { "4 hops", "/redirect/4" + file, "The server redirected the download too often",
          thrice ({ "/redirect/4" + file, "/redirect/3" + file, "/redirect/2" + file, "/redirect/1" + file }) },
        { "3 hops, then another host", "/redirect/2" + to ("https://127.0.0.1:" + port + file), elsewhere,
          thrice ({ "/redirect/2" + to ("https://127.0.0.1:" + port + file), "/redirect/1" + to ("https://127.0.0.1:" + port + file),
                    to ("https://127.0.0.1:" + port + file) }) },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The verified file from an earlier case would otherwise be reused, and no request would
        // be made (see VerifiedFileIsReusedOnlyWithADigest).
        job.target().deleteFile();
        // The server's request list covers the whole test, so the entries from earlier cases are
        // cut off before comparing.
        const auto before = job.server->requests().size();
        auto st = job.runToEnd (job.request (c.path));
        auto asked = job.server->requests();
        asked.removeRange (0, before);
        EXPECT_EQ (asked.joinIntoString ("\n"), c.asked.joinIntoString ("\n"));
        if (c.error.isEmpty())
        {
            EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
            EXPECT_EQ (contentOf (job.target()), job.content);
        }
        else
        {
            // Every refused case uses all three attempts and keeps nothing.
            EXPECT_EQ (st.stage, InstallProgress::failed);
            EXPECT_EQ (st.error, c.error);
            EXPECT_EQ (st.attempt, 3);
            EXPECT_FALSE (job.target().exists());
        }
        EXPECT_FALSE (job.part().exists());
    }
}

TEST (InstallDownload, VerifiedFileIsReusedOnlyWithADigest)
{
    ServedJob job;
    test::LogCapture log;
    // The first job downloads. The second, with the same digest, finds the verified file and makes
    // no request.
    ASSERT_EQ (job.runToEnd (job.request()).stage, InstallProgress::done);
    auto again = job.runToEnd (job.request());
    EXPECT_EQ (again.stage, InstallProgress::done);
    EXPECT_EQ (job.server->requests().size(), 1) << "second job reused the verified file";
    EXPECT_TRUE (log.installLines().contains ("[install] grumbot 2.0 verifying: Already downloaded"));

    auto noDigest = job.request();
    // Without a digest the kept file cannot be checked, so the next job fetches it again; requests
    // rise to 2.
    noDigest.sha256 = {};
    EXPECT_EQ (job.runToEnd (noDigest).stage, InstallProgress::done);
    EXPECT_EQ (job.server->requests().size(), 2) << "without a digest nothing is reused";
}

TEST (InstallDownload, AddressChecksAgainstTheServer)
{
    ServedJob job;
    auto port = juce::String (job.server->port());

    struct Case { juce::String url; bool accepted; };
    const std::vector<Case> cases {
        { job.server->plainOrigin() + "/files/Grumbot-2.0.pkg", false },
        { "HTTPS://localhost:" + port + "/files/Grumbot-2.0.pkg", false },
        { "https://me@localhost:" + port + "/files/Grumbot-2.0.pkg", false },
        { "https://localhost:" + port + "@127.0.0.1:" + port + "/files/Grumbot-2.0.pkg", false },
        { "https://LocalHost:" + port + "/files/Grumbot-2.0.pkg", true },
        { "https://localhost:" + port + "/files/Grumbot-2.0.pkg?from=registry", true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        // Deleting the target forces each accepted address to really download, which the final
        // request count relies on.
        job.target().deleteFile();
        auto r = job.request();
        r.url = c.url;
        const auto started = job.installer->start (r);
        EXPECT_EQ (started.wasOk(), c.accepted) << started.getErrorMessage();
        if (c.accepted)
        {
            ASSERT_TRUE (job.installer->waitForThreadToExit (30000));
            EXPECT_EQ (job.installer->state().stage, InstallProgress::done) << job.installer->state().error;
        }
        else
        {
            EXPECT_EQ (started.getErrorMessage(), "This download address is not from TARVO");
        }
    }
    // Only the two accepted addresses reached the server; refused ones never made a request.
    EXPECT_EQ (job.server->requests().size(), 2);
}

TEST (InstallDownload, SecondStartDoesNotDisturbTheRunningJob)
{
    ServedJob job;
    // "/slow/300000" keeps the first job running while the second start is tried.
    ASSERT_TRUE (job.installer->start (job.request ("/slow/300000/files/Grumbot-2.0.pkg")).wasOk());

    auto other = job.request();
    other.product = "other";
    other.fileName = "Other.pkg";
    // The refused start must leave the first job's product, file and result untouched, which the
    // checks after the wait confirm.
    EXPECT_EQ (job.installer->start (other).getErrorMessage(), "Another installation is already running");

    ASSERT_TRUE (job.installer->waitForThreadToExit (30000));
    auto st = job.installer->state();
    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (st.product, "grumbot");
    EXPECT_EQ (job.server->requests().size(), 1);
}

TEST (InstallDownload, UntrustedCertificateDeliversNothing)
{
    // A 1000-byte file is enough, since nothing should be delivered. Depending on where the
    // certificate is refused, the error is either the start error or a status error.
    ServedJob job ({ 20, 50 }, 1000, test::VendorServer::Mode::untrustedCertificate);
    auto st = job.runToEnd (job.request());
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_TRUE (st.error == "The download could not be started" || st.error.startsWith ("The server did not deliver the file (status "))
        << st.error;
    EXPECT_FALSE (job.target().exists());
    EXPECT_FALSE (job.part().exists());
}

TEST (InstallDownload, AnInterruptedDownloadIsContinuedAndVerifiedWhole)
{
    // The first attempt's connection breaks after 100 000 of 300 000 bytes; the second
    // asks for the rest, guarded by the file's ETag, and the whole file is verified.
    ServedJob job;
    const juce::String path = "/drop/100000/files/Grumbot-2.0.pkg";
    // "/drop/100000" breaks the first answer after 100000 bytes. The second attempt asks for
    // "bytes=100000-" with If-Range and gets 206, so received and total both reach 300000.
    auto st = job.runToEnd (job.request (path));
    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    EXPECT_EQ (st.attempt, 2);
    EXPECT_EQ (st.received, (juce::int64) job.content.getSize());
    EXPECT_EQ (st.total, (juce::int64) job.content.getSize());
    EXPECT_EQ (contentOf (job.target()), job.content);
    EXPECT_FALSE (job.part().exists());
    // The resume record kept beside the part file between attempts is removed once the job is
    // done.
    EXPECT_FALSE (job.part().getSiblingFile ("Grumbot-2.0.pkg.part.resume").exists());
    // answers lists each reply as status, path and the range headers the request carried.
    EXPECT_EQ (job.server->answers().joinIntoString ("|"),
               "200 " + path + "|206 " + path + " range=bytes=100000- if-range");
}

TEST (InstallDownload, TheRestIsAskedForOnlyWhenTheServerStillHasTheSameFile)
{
    // Each case breaks the first attempt after 100 000 bytes and then answers the
    // second attempt's range request in its own way; every one must end with the
    // right file, verified whole.
    struct Case
    {
        const char* what;
        juce::String path;
        bool changeFile;        // the file behind the address changes between the attempts
        juce::String second;    // the server's answer to the second attempt
    };
    const juce::String drop = "/drop/100000/files/Grumbot-2.0.pkg";
    // If the server ignores Range, or the file changed so If-Range fails, the second answer is a
    // whole file with status 200. The installer must then write it from the start instead of
    // appending it to the 100000 kept bytes.
    const std::vector<Case> cases {
        { "the server ignores Range", drop + "?norange", false, "200 " + drop + "?norange range=bytes=100000- if-range" },
        { "a new file behind the same address", drop, true, "200 " + drop + " range=bytes=100000- if-range" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The 1500 ms first pause leaves time to swap the served file between the attempts.
        ServedJob job ({ 1500, 50 });
        auto r = job.request (c.path);
        juce::MemoryBlock expected = job.content;
        if (c.changeFile)
        {
            // Seed 99 gives bytes that differ from the seed-7 content. The request's digest is set
            // to the new file, so only the new bytes can verify.
            juce::Random (99).fillBitsRandomly (expected.getData(), expected.getSize());
            const auto newFile = job.served / "new.pkg";
            newFile.replaceWithData (expected.getData(), expected.getSize());
            r.sha256 = hub::Sha256::ofFile (newFile);
        }
        ASSERT_TRUE (job.installer->start (r).wasOk());
        if (c.changeFile)
        {
            // The first attempt got the old file's first bytes; put the new file in place.
            ASSERT_TRUE (job.waitFor ([] (const InstallProgress& p) { return p.message.contains ("status"); }));
            ASSERT_TRUE ((job.served / "new.pkg").moveFileTo (job.served / "files/Grumbot-2.0.pkg"));
        }
        ASSERT_TRUE (job.installer->waitForThreadToExit (30000));
        const auto st = job.installer->state();
        EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
        // Attempt 2 succeeding shows the 200 answer was taken as the whole file, not appended to
        // the old bytes.
        EXPECT_EQ (st.attempt, 2) << "the second attempt's answer was used as the whole file";
        EXPECT_EQ (contentOf (job.target()), expected);
        const auto answers = job.server->answers();
        ASSERT_EQ (answers.size(), 2);
        EXPECT_EQ (answers[1], c.second);
    }
}

TEST (InstallDownload, KeptBytesThatDoNotMatchAreFoundByTheDigest)
{
    // Bytes from an earlier attempt that were damaged on the disk: the server sends the
    // rest, the digest over the whole file fails, and the next attempt starts from zero.
    const juce::String drop = "/drop/100000/files/Grumbot-2.0.pkg";
    // A 1500 ms first pause leaves time to damage the kept bytes before the second attempt
    // resumes.
    ServedJob damaged ({ 1500, 50 });
    ASSERT_TRUE (damaged.installer->start (damaged.request (drop)).wasOk());
    ASSERT_TRUE (damaged.waitFor ([] (const InstallProgress& p) { return p.message.contains ("status"); }));
    {
        // The byte at offset 10 is overwritten inside the part file. The stream is closed at the
        // end of the block, so the change is on disk before the second attempt reads on from
        // 100000.
        juce::FileOutputStream out (damaged.part());
        ASSERT_TRUE (out.openedOk());
        out.setPosition (10);
        out.writeByte ('!');
    }
    ASSERT_TRUE (damaged.installer->waitForThreadToExit (30000));
    const auto st = damaged.installer->state();
    EXPECT_EQ (st.stage, InstallProgress::done) << st.error;
    // Attempt 2 resumes (206) but the digest over the whole file fails. Attempt 3 then starts
    // again from zero with a plain 200, as the answers show.
    EXPECT_EQ (st.attempt, 3);
    EXPECT_EQ (contentOf (damaged.target()), damaged.content);
    EXPECT_EQ (damaged.server->answers().joinIntoString ("|"),
               "200 " + drop + "|206 " + drop + " range=bytes=100000- if-range|200 " + drop);
}

TEST (InstallDownload, ABodyLongerThanTheFileIsCutOffAtOnce)
{
    // A server that never stops sending: each attempt ends at the expected size.
    ServedJob job;
    const auto t0 = juce::Time::getMillisecondCounter();
    // "/endless" keeps sending past the file's end. Each attempt stops reading at the expected
    // 300000 bytes, and it is still reported as a wrong size.
    const auto st = job.runToEnd (job.request ("/endless/files/Grumbot-2.0.pkg"));
    EXPECT_EQ (st.stage, InstallProgress::failed);
    EXPECT_EQ (st.error, "Download damaged (wrong size) - trying again");
    EXPECT_EQ (st.attempt, 3);
    // received never exceeds the expected size, because the extra bytes are not counted.
    EXPECT_LE (st.received, (juce::int64) job.content.getSize());
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 20000u);
    EXPECT_FALSE (job.part().exists());
    EXPECT_FALSE (job.target().exists());
}

TEST (InstallDownload, RetryAfterIsHonouredWithinThePauses)
{
    // Pauses of 100 ms and 1 s: a server that asks for 3 s gets the longest pause (1 s)
    // after each failed attempt; one that names a date far ahead gets no more.
    struct Case { const char* what; juce::String path; };
    const Case cases[] = {
        { "503, seconds", "/retry/503/3/files/Grumbot-2.0.pkg" },
        { "429, a date", "/retry/429/" + juce::URL::addEscapeChars ("Wed, 21 Oct 2099 07:28:00 GMT", false) + "/files/Grumbot-2.0.pkg" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without Retry-After the pauses would be 100 + 1000 = 1100 ms, below the 1950 ms bound.
        // Raising each pause to the 1000 ms cap gives 2000 ms, so passing shows Retry-After was
        // honoured. The 8000 ms bound shows it was never exceeded.
        ServedJob job ({ 100, 1000 });
        const auto t0 = juce::Time::getMillisecondCounter();
        const auto st = job.runToEnd (job.request (c.path));
        const auto elapsed = juce::Time::getMillisecondCounter() - t0;
        EXPECT_EQ (st.stage, InstallProgress::failed);
        EXPECT_TRUE (st.error.contains ("status")) << st.error;
        EXPECT_GE (elapsed, 1950u);
        EXPECT_LT (elapsed, 8000u);
        // The retries still make exactly three requests.
        EXPECT_EQ (job.server->requests().size(), 3);
    }
}

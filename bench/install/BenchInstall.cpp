// Speed of the install job's heavy steps, each next to a reference tool run on the
// same input in the same run:
//   digest:   hub::Sha256::ofFile on a 512 MiB file vs `openssl dgst -sha256` (goal: ratio <= 1.25)
//   download: the job's download over loopback HTTPS vs `curl`                      (goal: ratio <= 1.2)
//   resume:   finishing a download broken off at 90 % vs curl fetching the last 10 % alone
// Prints one line per measurement and a ratio line per goal. Not a test; run by hand:
//   bench_install [size in MiB]
// Exits non-zero when a measurement cannot be made (no server, no certificates).
#include "core/ResumableDownload.h"
#include "install/Installer.h"
#include "platform/Sha256.h"
#include "support/VendorServer.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    double secondsOf (const std::function<void()>& fn)
    {
        auto t0 = juce::Time::getMillisecondCounterHiRes();
        fn();
        return (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
    }

    // Best of n runs: the least disturbed by other work on the machine.
    double bestOf (int n, const std::function<void()>& fn)
    {
        double best = 1e30;
        for (int i = 0; i < n; ++i)
            best = juce::jmin (best, secondsOf (fn));
        return best;
    }

    juce::String runTool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        if (! p.start (args, juce::ChildProcess::wantStdOut))
            return {};
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (600000);
        return out;
    }

    bool writeTestFile (const juce::File& f, juce::int64 bytes)
    {
        juce::FileOutputStream out (f);
        if (! out.openedOk())
            return false;
        out.truncate();
        juce::HeapBlock<char> block (1 << 20);
        juce::Random rng (1234);
        for (juce::int64 written = 0; written < bytes; written += (1 << 20))
        {
            rng.fillBitsRandomly (block.get(), 1 << 20);
            if (! out.write (block.get(), (size_t) juce::jmin<juce::int64> (1 << 20, bytes - written)))
                return false;
        }
        return true;
    }

    void benchDigest (const juce::File& dir, int mib)
    {
        auto file = dir.getChildFile ("digest.bin");
        const auto bytes = (juce::int64) mib << 20;
        if (! writeTestFile (file, bytes))
        {
            std::printf ("digest: could not write the test file\n");
            return;
        }

        // Warm the page cache so that both read from memory.
        (void) hub::Sha256::ofFile (file);

        juce::String ours, theirs;
        auto tOurs = bestOf (3, [&] { ours = hub::Sha256::ofFile (file); });
        auto tTool = bestOf (3, [&] { theirs = runTool ({ "openssl", "dgst", "-sha256", "-r", file.getFullPathName() }); });
        theirs = theirs.upToFirstOccurrenceOf (" ", false, false).trim();

        std::printf ("digest: Sha256::ofFile %d MiB: %.3f s (%.0f MiB/s)\n", mib, tOurs, mib / tOurs);
        if (theirs.isEmpty())
        {
            std::printf ("digest: openssl not available; no ratio\n");
        }
        else
        {
            std::printf ("digest: openssl dgst -sha256 %d MiB: %.3f s (%.0f MiB/s)%s\n", mib, tTool, mib / tTool,
                         theirs == ours ? "" : "  DIGESTS DIFFER");
            std::printf ("ratio digest Sha256::ofFile/openssl: %.2f (goal <= 1.25)\n", tOurs / tTool);
        }

        // For comparison: the framework's own SHA-256 on a smaller part of the file.
        const int sampleMiB = juce::jmin (mib, 64);
        juce::FileInputStream in (file);
        auto tJuce = secondsOf ([&] { juce::SHA256 (in, (juce::int64) sampleMiB << 20); });
        std::printf ("digest: framework SHA256 %d MiB: %.3f s (%.0f MiB/s)\n", sampleMiB, tJuce, sampleMiB / tJuce);

        file.deleteFile();
    }
}

bool benchDownload (const juce::File& dir, int mib);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const int mib = argc > 1 ? juce::jlimit (1, 4096, juce::String (argv[1]).getIntValue()) : 512;

    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fernhall-bench-install", {}, false);
    dir.createDirectory();

    benchDigest (dir, mib);
    const bool downloaded = benchDownload (dir, juce::jmin (mib, 256));

    dir.deleteRecursively();
    return downloaded ? 0 : 1;
}

namespace
{
    // One download the way the install job makes it: its HTTP client, through the
    // part file's resumable download, into a file.
    bool jobDownload (hub::HttpClient& client, const juce::String& url, const juce::File& into, juce::int64 size)
    {
        hub::HttpClient::Request r;
        r.url = url;
        const auto result = hub::ResumableDownload::run (client, r, into, size);
        if (! result.response.complete() || result.response.status >= 400)
        {
            std::printf ("download: %s, status %d\n", result.response.error.toRawUTF8(), result.response.status);
            return false;
        }
        return into.getSize() == size;
    }
}

bool benchDownload (const juce::File& dir, int mib)
{
    if (std::getenv ("FERNHALL_TLS_DIR") == nullptr)
        ::setenv ("FERNHALL_TLS_DIR", FERNHALL_TLS_DIR, 1);

    auto root = dir.getChildFile ("served");
    auto file = root.getChildFile ("files/package.pkg");
    file.getParentDirectory().createDirectory();
    if (! writeTestFile (file, (juce::int64) mib << 20))
    {
        std::printf ("download: could not write the test file\n");
        return false;
    }
    const auto size = file.getSize();

    test::VendorServer server (root);
    if (! server.running())
    {
        std::printf ("download: FAILED: the loopback server did not start (certificates in %s? run the "
                     "vendor_tls_setup test fixture first)\n", std::getenv ("FERNHALL_TLS_DIR"));
        return false;
    }
    const auto url = server.origin() + "/files/package.pkg";
    auto ours = dir.getChildFile ("ours.pkg");
    auto theirs = dir.getChildFile ("curl.pkg");
    hub::HttpClient client;

    // One round each first: connection set-up, page cache, server warm-up.
    hub::ResumableDownload::discard (ours);
    if (! jobDownload (client, url, ours, size))
    {
        std::printf ("download: FAILED: the job's download failed (is the test CA trusted?)\n");
        return false;
    }
    runTool ({ "curl", "-s", "-o", theirs.getFullPathName(), url });
    if (theirs.getSize() != size)
    {
        std::printf ("download: FAILED: curl could not download the file\n");
        return false;
    }

    auto tOurs = bestOf (3, [&] { hub::ResumableDownload::discard (ours); jobDownload (client, url, ours, size); });
    auto tCurl = bestOf (3, [&] { runTool ({ "curl", "-s", "-o", theirs.getFullPathName(), url }); });
    const bool same = theirs.getSize() == size && ours.getSize() == size;

    std::printf ("download: install job's download %d MiB: %.3f s (%.0f MiB/s)\n", mib, tOurs, mib / tOurs);
    std::printf ("download: curl %d MiB: %.3f s (%.0f MiB/s)%s\n", mib, tCurl, mib / tCurl, same ? "" : "  SIZES DIFFER");
    std::printf ("ratio download job/curl: %.2f (goal <= 1.2)\n", tOurs / tCurl);

    // A download broken off at 90 %: how long the next attempt takes to finish it,
    // against curl fetching the last 10 % alone (a range request).
    {
        const auto cut = size * 9 / 10;
        double best = 1e30;
        bool whole = true;
        for (int round = 0; round < 3; ++round)
        {
            // The server drops the first request of each new address after `cut` bytes.
            const auto dropping = server.origin() + "/drop/" + juce::String (cut) + "/files/package.pkg?round=" + juce::String (round);
            hub::ResumableDownload::discard (ours);
            hub::HttpClient::Request r;
            r.url = dropping;
            (void) hub::ResumableDownload::run (client, r, ours, size);
            if (ours.getSize() != cut)
            {
                std::printf ("download: FAILED: the interrupted attempt kept %lld bytes, not %lld\n", (long long) ours.getSize(), (long long) cut);
                return false;
            }
            const auto t = secondsOf ([&] { whole = jobDownload (client, dropping, ours, size) && whole; });
            best = juce::jmin (best, t);
        }
        if (! whole || hub::Sha256::ofFile (ours) != hub::Sha256::ofFile (file))
        {
            std::printf ("download: FAILED: the continued download is not the file\n");
            return false;
        }
        const auto tRest = bestOf (3, [&] { runTool ({ "curl", "-s", "-r", juce::String (cut) + "-", "-o", theirs.getFullPathName(), url }); });
        std::printf ("download: finishing a download broken off at 90 %%: %.3f s; curl, the last 10 %% alone: %.3f s\n", best, tRest);
        std::printf ("ratio finishing at 90 %%/last 10 %% alone: %.2f\n", best / tRest);
    }

    // The whole job for the same file (download, size check, digest, copy), for reference.
    {
        auto appData = dir.getChildFile ("appdata");
        hub::Installer::Setup setup;
        setup.folders = hub::AppFolders (appData);
        setup.downloadHost = "localhost";
        struct Pass : hub::SignatureChecker
        {
            Output check (const juce::File&) override
            {
                return { true, "Status: signed by x\nNotarization: trusted by the Apple notary service\n"
                               "1. Developer ID Installer: TARVO (T4RV0FH123)\n", 0 };
            }
        };
        setup.signatureChecker = std::make_shared<Pass>();
        setup.teamId = "T4RV0FH123";
        hub::Installer installer (setup);
        hub::Installer::Request r;
        r.product = "bench";
        r.version = "1";
        r.url = url;
        r.fileName = "package.pkg";
        r.size = file.getSize();
        r.sha256 = hub::Sha256::ofFile (file);
        r.mode = hub::Installer::appUpdate;
        r.saveFolder = dir.getChildFile ("update").getFullPathName();
        auto t = secondsOf ([&]
        {
            if (installer.start (r).wasOk())
                installer.waitForThreadToExit (600000);
        });
        auto st = installer.state();
        std::printf ("download: whole job (download, checks, digest, copy) %d MiB: %.3f s, %s %s\n", mib, t,
                     hub::InstallProgress::stageName (st.stage).toRawUTF8(), st.error.toRawUTF8());
        return st.stage == hub::InstallProgress::done;
    }
}

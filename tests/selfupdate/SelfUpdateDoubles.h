#pragma once

// Stand-ins for the install job and the platform operations of the self-updater.

#include "platform/PlatformWord.h"
#include "selfupdate/SelfUpdater.h"
#include "signing/TestKeys.h"
#include "support/SignedStatement.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace test
{
    // An install job whose progress record the test writes.
    struct ReplayedJob : hub::SelfUpdater::Job
    {
        bool accept = true;
        juce::String refusal = "Another installation is already running";
        std::vector<hub::Installer::Request> started;
        hub::InstallProgress record;

        juce::Result start (const hub::Installer::Request& request) override
        {
            if (! accept)
                return juce::Result::fail (refusal);
            started.push_back (request);
            record = {};
            record.product = request.product;
            record.version = request.version;
            record.stage = hub::InstallProgress::downloading;
            return juce::Result::ok();
        }

        hub::InstallProgress state() const override { return record; }

        void end (hub::InstallProgress::Stage stage, const juce::String& delivered = {})
        {
            record.stage = stage;
            record.delivered = delivered;
        }
    };

    struct RecordingSpawner : hub::DetachedProcess
    {
        int answer = 4242;
        std::vector<juce::StringArray> calls;

        int spawn (const juce::StringArray& args) override
        {
            calls.push_back (args);
            return answer;
        }
    };

    // The vendor key of these tests: one per test program, made at its first use.
    inline const TestKey& updateKey()
    {
        static const TestKey key;
        return key;
    }

    inline juce::String signatureOf (const juce::String& bytes, const TestKey& key = updateKey())
    {
        return key.sign (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
    }

    // The extension of this system's packages (".deb", ".pkg").
    inline juce::String packageKind()
    {
        return juce::File (hub::SelfUpdater::packageFileName()).getFileExtension();
    }

    // The signature by `key` of the statement of a manager package of `version` for this
    // system that holds `bytes`.
    inline juce::String managerStatementSignature (const juce::String& bytes, const juce::String& version = "1.1.0",
                                                   const TestKey& key = updateKey())
    {
        const juce::MemoryBlock b (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
        return signStatement (key, statementOf (b, hub::ReleaseStatement::managerProduct, version,
                                                hub::ReleaseStatement::Kind::managerPackage, hub::platformWord()));
    }

    // A complete manager entry, as the registry hands it over, for a package of this
    // system's kind that holds the bytes "package", its statement signed with updateKey().
    struct ManagerEntry
    {
        juce::String version = "1.1.0";
        juce::String minSupported;
        juce::String released = "2026-05-02";
        juce::String filename = "TARVO Fernhall 1.1.0" + packageKind();
        juce::String url = "https://downloads.tarvo.de/manager/TARVO-Fernhall-1.1.0" + packageKind();
        juce::String sha256 = "BC4A71180870F7945155FBB02F4B0A2E3FAA2A62D6D31B7039013055ED19869A";   // of "package", in capitals
        juce::int64 size = 1234;
        juce::String statementSignature = managerStatementSignature ("package");
    };

    // A process of our own that a relaunch script waits for; reaped as soon as it
    // ends so that it does not linger as a zombie that still answers kill -0.
    struct WatchedProcess
    {
        pid_t pid = 0;
        std::mutex m;
        bool reaped = false;
        std::thread reaper;

        explicit WatchedProcess (const char* seconds)
        {
            const char* argv[] = { "/bin/sleep", seconds, nullptr };
            if (::posix_spawn (&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**> (argv), nullptr) != 0)
                pid = 0;
            else
                reaper = std::thread ([this] {
                    siginfo_t info {};
                    ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT);
                    std::lock_guard<std::mutex> g (m);
                    ::waitpid (pid, nullptr, 0);
                    reaped = true;
                });
        }
        ~WatchedProcess()
        {
            {
                // Only a process that has not been collected yet is ours to signal.
                std::lock_guard<std::mutex> g (m);
                if (pid > 0 && ! reaped)
                    ::kill (pid, SIGKILL);
            }
            if (reaper.joinable())
                reaper.join();
        }
    };

    // A self-updater on a replayed job, with its files in a temporary folder and its
    // spawn and quit recorded. It checks the vendor's signature with updateKey() on
    // every system, so that the signature rules are tested wherever the tests run.
    struct UpdaterRig
    {
        TempFolder tmp { "fernhall-selfupdate" };
        ReplayedJob job;
        std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
        int quits = 0;
        std::unique_ptr<hub::SelfUpdater> updater;

        UpdaterRig()
        {
            hub::SelfUpdater::Setup s;
            s.folders = hub::AppFolders (tmp.dir);
            s.processId = [] { return 4711; };
            s.location = [] { return hub::AppLocation::forRunning (juce::File ("/Users/me/Desktop/TARVO Fernhall.app")); };
            s.spawner = spawner;
            s.quit = [this] { ++quits; };
            s.commands.vendorSignature = true;
            s.signingKeys = juce::StringArray (updateKey().publicKey());
            updater = std::make_unique<hub::SelfUpdater> (job, s);
        }

        juce::File updateFolder() const { return tmp.dir.getChildFile ("update"); }

        // A package delivered into the update folder, under the updater's own name
        // unless another is given.
        juce::File deliver (const juce::String& name = hub::SelfUpdater::packageFileName(), const juce::String& bytes = "package")
        {
            auto f = updateFolder().getChildFile (name);
            writeFile (f, bytes);
            return f;
        }

        // Starts a download and lets it end with the given stage and delivered path.
        void runTo (hub::InstallProgress::Stage stage, const juce::String& delivered = {})
        {
            auto r = updater->startAppUpdate (ManagerEntry {});
            ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
            job.end (stage, delivered);
            updater->sync();
        }
    };
}

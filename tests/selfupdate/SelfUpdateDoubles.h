#pragma once

// Stand-ins for the install job and the platform operations of the self-updater.

#include "selfupdate/SelfUpdater.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>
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

    // A complete manager entry, as the registry hands it over.
    struct ManagerEntry
    {
        juce::String version = "1.1.0";
        juce::String minSupported;
        juce::String released = "2026-05-02";
        juce::String filename = "TARVO Fernhall 1.1.0.pkg";
        juce::String url = "https://downloads.tarvo.de/manager/TARVO-Fernhall-1.1.0.pkg";
        juce::String sha256 = "BC4A71180870F7945155FBB02F4B0A2E3FAA2A62D6D31B7039013055ED19869A";   // of "package", in capitals
        juce::int64 size = 1234;
    };

    // A self-updater on a replayed job, with its files in a temporary folder and its
    // spawn and quit recorded.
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

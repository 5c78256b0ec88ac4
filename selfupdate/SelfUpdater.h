#pragma once

#include "core/AppFolders.h"
#include "core/Identity.h"
#include "core/Outcome.h"
#include "core/ReleaseStatement.h"
#include "install/InstallProgress.h"
#include "install/Installer.h"
#include "platform/AppLocation.h"
#include "platform/DetachedProcess.h"
#include "platform/RelaunchCommands.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>

namespace hub
{
    // Replaces the running manager with its newer release: downloads the manager's
    // package through the shared install job into the "update" folder, under a name
    // of our own (packageFileName), follows that download, and on request checks the
    // package's digest (and, where the system has no package checker, the vendor's
    // signature) once more, writes and starts the relaunch script, which waits for the
    // application to exit, runs the package's installer, starts the application
    // again and deletes the package. Everything here runs on the message thread
    // (asserted in debug builds).
    class SelfUpdater : public juce::Timer
    {
    public:
        // What the updater needs of the install job. The application's is
        // hub::Installer; tests replay progress records through their own.
        struct Job
        {
            virtual ~Job() = default;
            virtual juce::Result start (const Installer::Request& request) = 0;
            virtual InstallProgress state() const = 0;
        };

        // The fields of the catalog's manager entry that the update uses. of() takes
        // them from any record with these member names (the registry's manager entry).
        struct Release
        {
            juce::String version;
            juce::String minSupported;
            juce::String filename;   // the catalog's name; never used to store the package
            juce::String url;
            juce::String sha256;
            juce::int64 size = 0;
            juce::String statementSignature;  // base64 Ed25519 signature of the package's
                                              // ReleaseStatement, where the vendor signs

            template <typename Entry>
            static Release of (const Entry& m)
            {
                return { m.version, m.minSupported, m.filename, m.url, m.sha256, (juce::int64) m.size, m.statementSignature };
            }

            // version, url and sha256 all present.
            bool isComplete() const;

            // The name of the file the entry offers: its `filename`, or when that is
            // empty the last part of the url's path.
            juce::String offeredName() const;
        };

        // The commands the relaunch script runs: this system's, or a test's.
        using ScriptCommands = RelaunchCommands;

        // What the relaunch script is written for.
        struct ScriptValues
        {
            int processId = 0;
            juce::File package;
            juce::File app;         // the running application
            juce::File installed;   // its counterpart in the system's application folder
            juce::File log;         // "relaunch.log" next to the package
            juce::String version;   // the release's version and the signature of the package's
            juce::String signature; //   statement; written only for commands with vendorSignature
        };

        // Where the updater keeps its files and how it reaches the platform. Empty
        // members mean the real thing; tests point them elsewhere.
        struct Setup
        {
            std::optional<AppFolders> folders;           // empty: AppFolders::standard()
            std::function<int()> processId;              // null: the process id
            std::function<AppLocation()> location;       // null: AppLocation::current()
            std::shared_ptr<DetachedProcess> spawner;    // null: the system's detached start
            std::function<void()> quit;                  // null: the application's quit
            ScriptCommands commands = ScriptCommands::forThisSystem();
            std::optional<juce::StringArray> signingKeys; // empty: the vendor's keys (PackageSignature)
        };

        // The product key of the manager itself: its install job's record carries it,
        // the state document hands it to the page, and its signed statement names it.
        static constexpr const char* productKey = ReleaseStatement::managerProduct;
        static constexpr int followIntervalMs = 200;
        static constexpr const char* scriptName = "relaunch.sh";
        static constexpr const char* logName = "relaunch.log";
        static constexpr const char* wrongKindMessage = "This update is not a package for this system";

        // The name the manager's package is stored under in the update folder. It is
        // always ours and never the catalog's `filename`, which could otherwise name
        // the relaunch script or its log (RelaunchCommands::packageFileName()).
        static juce::String packageFileName();

        explicit SelfUpdater (Installer& installer);
        SelfUpdater (Installer& installer, Setup setup);
        SelfUpdater (Job& job, Setup setup);
        ~SelfUpdater() override;

        // startAppUpdate: starts the download of the manager package described by the
        // catalog's manager entry (pass the registry snapshot's `manager`). The
        // version being fetched, or the refusal in words. Refused before anything is
        // fetched: an entry whose offered file is not of this system's package kind
        // (wrongKindMessage), and, where the vendor's signature is what is checked, an
        // entry without a statement signature (SignatureCheck::notFromVendorMessage). The
        // signature goes into the install job's request, which checks the package's
        // statement (a manager package of this version, its size and digest) with it.
        template <typename Entry>
        Outcome<juce::String> startAppUpdate (const Entry& managerEntry) { return startAppUpdate (Release::of (managerEntry)); }
        Outcome<juce::String> startAppUpdate (const Release& m);

        // skipAppUpdate: forgets a ready package (the file stays until the next start).
        void skipAppUpdate();

        // applyAppUpdate: checks the package's SHA-256 once more against the catalog's
        // digest, and where the commands take the vendor's signature, the package's
        // statement with the updater's keys (a file changed since the download was
        // verified is refused and nothing is started); writes and starts the relaunch
        // script, which hands the root side the package, its version and the
        // signature, then asks the application to quit.
        juce::Result applyAppUpdate();

        // Folds the install job's progress into the flags; called by the timer and by
        // every build of the state document.
        void sync();

        bool isBusy() const { return busy; }
        bool isReady() const { return ready; }
        juce::String packagePath() const { return package; }

        // The update folder of this updater (the application data's "update"),
        // created if missing.
        juce::File folder() const;

        // Double quotes around the text, with each ", $, \ and ` preceded by a backslash.
        // Every other byte of the text's UTF-8 form is kept as it is, so a path that is
        // not well-formed UTF-8 reaches the shell with the bytes the system gave.
        static juce::String shellQuote (const juce::String& text);

        // The relaunch script, "\n" line ends, the last line included.
        static juce::String relaunchScript (const ScriptValues& values,
                                            const ScriptCommands& commands = ScriptCommands::forThisSystem());

        // Start-up clean-up: deletes the files (not folders, not in sub-folders) of the
        // update folder whose extension is .pkg or .exe in any letter case, and the file
        // named packageFileName() whatever its extension; the script and its log stay.
        // Answers how many files were deleted.
        static int cleanUpdateFolder (const juce::File& folder);

        // "unknown", "required", "available" or "upToDate" for the manager entry `m`
        // against the application's own version.
        template <typename Entry>
        static juce::String updateState (const Entry& managerEntry, const juce::String& ownVersion = identity::appVersion)
        {
            return updateStateOf (Release::of (managerEntry), ownVersion);
        }
        static juce::String updateStateOf (const Release& m, const juce::String& ownVersion = identity::appVersion);

        void timerCallback() override;

    private:
        struct InstallerJob;

        std::unique_ptr<Job> adapter;   // wraps an Installer; declared first so that it outlives its use
        Job& installer;
        juce::String package;
        juce::String expectedDigest;   // the catalog's SHA-256 of the package being fetched,
        juce::String expectedVersion;  // its version
        juce::String expectedSignature;   // and the signature of its statement
        bool busy = false;
        bool ready = false;
        Setup setup;
        AppFolders folders;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelfUpdater)
    };
}

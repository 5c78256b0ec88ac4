#pragma once

#include "core/AppFolders.h"
#include "core/Identity.h"
#include "core/Outcome.h"
#include "install/InstallProgress.h"
#include "install/Installer.h"
#include "install/RemovalPlan.h"
#include "install/Uninstall.h"
#include "platform/ExternalOpener.h"
#include "registry/ReleaseIndex.h"
#include "scan/InstallScan.h"
#include "selfupdate/SelfUpdater.h"

#include <functional>
#include <optional>

// The manager behind the page: owns every long-lived worker (registry index, install
// job, self-updater, removal runner) and the dismissed notices, and offers one
// operation per thing the page asks for. Each answers with a value (a record, a
// juce::Result or a hub::Outcome); turning those into the page's JSON is the native
// functions' work (app/NativeFunctions). The workers are not reachable from outside.
//
// Threads: every operation is called on the message thread (asserted in debug
// builds); completions of the background work come back on it.
class ManagerLogic
{
public:
    // Where the logic finds its files, the vendor and the system. The defaults are the
    // application's; tests and the page test host point them elsewhere.
    struct Config
    {
        std::optional<hub::AppFolders> folders;                             // empty: hub::AppFolders::standard()
        juce::String registryOrigin = hub::identity::registryOrigin;
        juce::String downloadHost = hub::identity::vendorDownloadHost;
        std::optional<std::vector<hub::InstallScan::SearchPath>> searchPaths; // empty: the platform's folders
        juce::File downloadsFolder;                                         // empty: ~/Downloads
        std::shared_ptr<hub::SignatureChecker> signatureChecker;            // null: the system's
        std::shared_ptr<hub::SystemInstaller> systemInstaller;              // null: the system's
        std::shared_ptr<hub::FileReveal> fileReveal;                        // null: the system's
        std::shared_ptr<hub::AdminCommand> adminCommand;                    // null: the system's
        std::function<void()> quit;                                         // null: the application's quit
        std::function<juce::int64()> now;                                   // null: the clock (ms since 1970)
        std::function<bool (const juce::String&)> openInBrowser;            // null: the default browser (hub::ExternalOpener)
        std::function<bool (const juce::String&)> openDocument;             // null: the system's opener (hub::ExternalOpener)
        std::optional<hub::PackageKind> packageKind;                        // see hub::Installer::Setup
        std::optional<juce::StringArray> signingKeys;                       // empty: the keys built in (packages and catalog)
        std::shared_ptr<hub::PrivilegedInstall> privilegedInstall;          // null: the system's
        std::function<bool (const juce::String&)> swapFaultPoint;           // tests only
    };

    ManagerLogic();
    explicit ManagerLogic (Config config);

    // The folders everything is kept in.
    const hub::AppFolders& folders() const noexcept { return appFolders; }

    // The plug-in folders this logic scans.
    std::vector<hub::InstallScan::SearchPath> searchPaths() const;

    // Finishes or undoes what an install interrupted by a crash or kill left in the
    // plug-in folders this process may write (hub::BundleInstall::repairFolders). Call
    // once at start, before the first state document.
    void repairPluginFolders();

    //==============================================================================
    // Catalog

    // Loads the cached catalog (no network); false when there is none to load.
    bool loadCachedCatalog();

    // Queues a registry refresh; `done` gets its result on the message thread.
    void refresh (std::function<void (hub::ReleaseIndex::Result)> done);

    // The state document (hub::StateDocument), built afresh on every call from a
    // catalog copy, a new scan of the plug-in folders, the self-updater's flags, the
    // cache files and the dismissed notices.
    juce::var describeState();

    // Moves a notice id to the end of the dismissed list and writes the list's file.
    // Fails when the file could not be written (the notice stays hidden this run).
    juce::Result dismissNotice (const juce::String& id);

    // The dismissed notice ids, oldest first.
    juce::StringArray dismissedNotices() const { return dismissed; }

    //==============================================================================
    // Install and download jobs

    // What the page may add to a job start.
    struct JobOptions
    {
        // Install a release older than the highest installed version of the product
        // (the user confirmed the downgrade); without it such an install is refused.
        bool allowDowngrade = false;
    };

    // Starts an install or download job for a catalog product: the version being
    // fetched, or the refusal in words ("This product is not in the catalogue", ...).
    // Nothing is started from an expired catalog ("The catalog has expired"), and no
    // install of a release older than what is installed unless `options` allow it
    // (hub::BundleInstall::downgradeMessage names both versions; the same version is a
    // reinstall and needs nothing).
    hub::Outcome<juce::String> startJob (const juce::String& productKey, hub::Installer::Mode mode,
                                         JobOptions options);
    hub::Outcome<juce::String> startJob (const juce::String& productKey, hub::Installer::Mode mode);

    // The progress record of the current or last job; never blocks on it.
    hub::InstallProgress jobState() const;

    // The request of the current or last job.
    hub::Installer::Request jobRequest() const;

    // Tells a running job to stop; there is one job at a time, whatever its product.
    void cancelJob();

    //==============================================================================
    // Removal

    // What removing the product with this key would delete; a failure for a key the
    // product table does not know.
    hub::Outcome<hub::RemovalPlan> removalPlan (const juce::String& productKey) const;

    // Removes the product's bundles in the background; `done` is called once on the
    // message thread (at once, for a key the product table does not know).
    void startRemoval (const juce::String& productKey, std::function<void (hub::Uninstall::Result)> done);

    //==============================================================================
    // The manager's own update

    // Starts fetching the catalog's manager package: its version, or the refusal
    // (also "The catalog has expired").
    hub::Outcome<juce::String> startAppUpdate();

    // Starts the relaunch script and asks the application to quit, or says why not.
    juce::Result applyAppUpdate();

    // Forgets a ready package.
    void skipAppUpdate();

    //==============================================================================
    // Links and mail. Without an override in Config both go through
    // hub::ExternalOpener, which starts the desktop's opener without a shell and
    // refuses unsafe addresses.

    // Hands a web address to the default browser: only one that begins with
    // "https://" (exactly) and that an opener can take as it is (no white space,
    // control character, quote, backslash or "$": hub::ExternalOpener::isSafeAddress);
    // anything else is refused, never rewritten. True when the address was handed on,
    // whether or not a browser then starts.
    bool openInBrowser (const juce::String& address);

    // Hands a "mailto:" address to the mail program; answers whether its opener was
    // started.
    bool openDocument (const juce::String& document);

private:
    // Members, in order of construction; destroyed in reverse, each stopping its own
    // work with a bounded wait.
    Config config;
    hub::AppFolders appFolders;
    hub::ExternalOpener opener;
    hub::ReleaseIndex releaseIndex;
    hub::Installer installer;
    hub::SelfUpdater selfUpdater;
    hub::Uninstall uninstall;
    juce::StringArray dismissed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManagerLogic)
};

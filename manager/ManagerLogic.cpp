/*
 * Builds every long-lived worker from one Config, putting the platform default wherever an
 * override is empty, and then answers the page's requests on the message thread. The helpers below
 * turn the Config into each worker's setup, and the resolved AppFolders are handed on so that
 * every worker sees the same folders. describeState collects a catalog snapshot, a fresh plug-in
 * scan, the self-updater's flags, the cache file times and the dismissed notices, and hands them
 * to StateDocument::build. startJob goes from the catalog snapshot to a product, then a release,
 * then an installer artifact, and then an Installer::Request; the first missing step comes back as
 * a refusal in words.
 */
#include "manager/ManagerLogic.h"

#include "install/BundleInstall.h"
#include "install/TreeRemoval.h"
#include "manager/ProductTable.h"
#include "manager/StateDocument.h"
#include "platform/PlatformWord.h"
#include "registry/Notices.h"
#include "scan/ProductInstall.h"
#include "scan/Versions.h"

#include <juce_events/juce_events.h>

using hub::InstallScan;

namespace
{
    // Uses the Config's folders when they are set, otherwise the standard application folders.
    hub::AppFolders foldersOf (const ManagerLogic::Config& c)
    {
        return c.folders.has_value() ? *c.folders : hub::AppFolders::standard();
    }

    // Copies each override across as it is. The folders are passed in separately so that the
    // installer gets the resolved AppFolders and not the Config's optional value, which may be
    // empty.
    hub::Installer::Setup installerSetup (const ManagerLogic::Config& c, const hub::AppFolders& folders)
    {
        hub::Installer::Setup s;
        s.folders = folders;
        s.downloadHost = c.downloadHost;
        s.signatureChecker = c.signatureChecker;
        s.systemInstaller = c.systemInstaller;
        s.fileReveal = c.fileReveal;
        s.packageKind = c.packageKind;
        s.signingKeys = c.signingKeys;
        s.searchPaths = c.searchPaths;
        s.privilegedInstall = c.privilegedInstall;
        s.swapFaultPoint = c.swapFaultPoint;
        return s;
    }

    // The catalog is held to the same keys as the packages, and its expiry to the
    // logic's clock.
    hub::ReleaseIndex::Trust indexTrust (const ManagerLogic::Config& c)
    {
        // When no signing keys are configured, t.keys keeps the Trust default.
        hub::ReleaseIndex::Trust t;
        if (c.signingKeys.has_value())
            t.keys = hub::SigningKeys (*c.signingKeys);
        // The lambda holds its own copy of the std::function, so the catalog clock works without
        // reaching back into the Config. It wraps the injected milliseconds in a juce::Time.
        if (c.now)
            t.clock = [now = c.now] { return juce::Time (now()); };
        return t;
    }

    // A null quit hook is passed through unchanged.
    hub::SelfUpdater::Setup selfUpdaterSetup (const ManagerLogic::Config& c, const hub::AppFolders& folders)
    {
        hub::SelfUpdater::Setup s;
        s.folders = folders;
        s.quit = c.quit;
        return s;
    }

    // The cache files of `names` that exist as files in `folder`, with their times.
    std::map<juce::String, juce::int64> cachedFiles (const juce::File& folder, const juce::StringArray& names)
    {
        // A name that is missing or is a directory gets no entry at all, and StateDocument reads
        // that absence as "not cached". The times are in milliseconds.
        std::map<juce::String, juce::int64> found;
        for (auto& name : names)
        {
            const auto f = folder.getChildFile (name);
            if (f.existsAsFile())
                found[name] = f.getLastModificationTime().toMilliseconds();
        }
        return found;
    }

    using Refusal = hub::Outcome<juce::String>;
}

// Delegates to the Config constructor with every field left at its default.
ManagerLogic::ManagerLogic() : ManagerLogic (Config {}) {}

// Initializers run in the order the members are declared (config, appFolders, opener,
// releaseIndex, installer, selfUpdater, uninstall, dismissed). That order lets appFolders feed the
// workers that follow it, and lets selfUpdater take the installer that was built before it. Moving
// a member declaration would break this.
ManagerLogic::ManagerLogic (Config c)
    : config (std::move (c)),
      appFolders (foldersOf (config)),
      releaseIndex (appFolders, config.registryOrigin, config.downloadHost, hub::platformWord(), indexTrust (config)),
      installer (installerSetup (config, appFolders)),
      selfUpdater (installer, selfUpdaterSetup (config, appFolders)),
      uninstall (config.adminCommand ? config.adminCommand : hub::AdminCommand::createSystem(), config.searchPaths),
      dismissed (hub::notices::loadDismissed (appFolders.dismissedNotices()))
{
}

std::vector<InstallScan::SearchPath> ManagerLogic::searchPaths() const
{
    // Worked out again on each call, so the scan, the downgrade check and the repair all use the
    // same rule.
    return config.searchPaths ? *config.searchPaths : InstallScan::defaultSearchPaths();
}

void ManagerLogic::repairPluginFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD
    hub::BundleInstall::repairFolders (searchPaths());

    // Packages unpacked for the system folder's helper, left by a run that ended early.
    for (auto& f : appFolders.downloads().findChildFiles (juce::File::findDirectories, false, "staging-*"))
        (void) hub::TreeRemoval::remove (f);
}

//==============================================================================
bool ManagerLogic::loadCachedCatalog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return releaseIndex.loadCached();
}

void ManagerLogic::refresh (std::function<void (hub::ReleaseIndex::Result)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    releaseIndex.refreshAsync (std::move (done));
}

juce::var ManagerLogic::describeState()
{
    JUCE_ASSERT_MESSAGE_THREAD

    hub::StateDocument::Inputs in;
    in.catalog = releaseIndex.snapshot();
    // A new scan on every call, limited to the bundle ids in the product table and grouped per
    // bundle id.
    in.installs = hub::ProductInstall::group (InstallScan::scan (searchPaths(), hub::ProductTable::bundleIds()));

    // Two folds of the install job's progress, as the page's flags have always been
    // read: the first may end a finished download, the second then sees it ready.
    selfUpdater.sync();
    in.updateBusy = selfUpdater.isBusy();
    selfUpdater.sync();
    in.updateReady = selfUpdater.isReady();

    // Tests inject now so that notice selection does not depend on the wall clock.
    in.nowMs = config.now ? config.now() : juce::Time::currentTimeMillis();
    in.dismissedNotices = dismissed;

    // Only files the catalog could refer to are looked up on disk.
    const auto names = hub::StateDocument::cacheFileNames (in.catalog);
    in.mascotFiles = cachedFiles (appFolders.mascots(), names.mascots);
    in.bannerFiles = cachedFiles (appFolders.banners(), names.banners);

    return hub::StateDocument::build (in);
}

juce::Result ManagerLogic::dismissNotice (const juce::String& id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return hub::notices::dismiss (dismissed, id, appFolders.dismissedNotices());
}

//==============================================================================
hub::Outcome<juce::String> ManagerLogic::startJob (const juce::String& productKey, hub::Installer::Mode mode)
{
    return startJob (productKey, mode, JobOptions {});
}

hub::Outcome<juce::String> ManagerLogic::startJob (const juce::String& productKey, hub::Installer::Mode mode,
                                                  JobOptions options)
{
    // Checks run in a fixed order: expired catalog, app too old, product, release, artifact,
    // downgrade. The first one that fails returns its text and nothing is started.
    JUCE_ASSERT_MESSAGE_THREAD

    const auto snapshot = releaseIndex.snapshot();
    if (snapshot.expired)
        return Refusal::failure (hub::CatalogTrust::expiredMessage);

    const auto& m = snapshot.manager;
    // The too-old check applies only when all four manager fields are present. For example, with
    // appVersion 1.2.0 and minSupported 1.3.0, compare gives a negative result and the job is
    // refused.
    if (m.version.isNotEmpty() && m.url.isNotEmpty() && m.sha256.isNotEmpty() && m.minSupported.isNotEmpty()
        && hub::Versions::compare (hub::identity::appVersion, m.minSupported) < 0)
        return Refusal::failure ("This app is too old. Please update it first.");

    const hub::CatalogProduct* product = nullptr;
    for (auto& p : snapshot.products)
        if (p.id == productKey) { product = &p; break; }
    if (product == nullptr)
        return Refusal::failure ("This product is not in the catalogue");

    const hub::Release* release = nullptr;
    // Stable is preferred over beta. Within a channel, the first release that is not yanked wins,
    // in catalog order. For example, releases [beta 2.0, stable 1.5] give 1.5.
    for (auto channel : { "stable", "beta" })
    {
        for (auto& r : product->releases)
            if (! r.yanked && r.channel == channel) { release = &r; break; }
        if (release != nullptr)
            break;
    }
    if (release == nullptr)
        return Refusal::failure ("There is no released version yet");

    const auto platform = hub::platformWord();
    const hub::ReleaseArtifact* artifact = nullptr;
    // The artifact's platform must equal platformWord() exactly, and its kind must be "installer".
    for (auto& a : release->artifacts)
        if (a.kind == "installer" && a.platform == platform) { artifact = &a; break; }
    if (artifact == nullptr)
        return Refusal::failure ("There is no installer for this system");

    hub::Installer::Request request;
    request.product = productKey;
    request.version = release->version;
    request.url = artifact->url;
    request.sha256 = artifact->sha256;
    request.size = artifact->size;
    request.fileName = artifact->filename;
    request.statementSignature = artifact->statementSignature;
    request.mode = mode;
    // For a key the product table does not know, bundleIds stays empty.
    if (auto* row = hub::ProductTable::byKey (productKey))
        request.bundleIds.add (row->bundleId);

    // Nothing older than what is installed goes in unless the user chose it; the job
    // asks again before anything is replaced.
    if (mode == hub::Installer::install)
    {
        request.allowDowngrade = options.allowDowngrade;
        // The highest version found across all scanned plug-in folders for the request's bundle
        // ids.
        const auto installed = hub::BundleInstall::installedVersion (searchPaths(), request.bundleIds);
        const auto refusal = hub::BundleInstall::downgradeRefusal (request.version, installed, request.allowDowngrade);
        if (refusal.isNotEmpty())
            return Refusal::failure (refusal);
    }
    if (mode == hub::Installer::download)
    {
        // A download goes into the configured downloads folder, or ~/Downloads when none is set,
        // and the saved file is revealed afterwards.
        const auto folder = config.downloadsFolder != juce::File()
                                ? config.downloadsFolder
                                : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
        request.saveFolder = folder.getFullPathName();
        request.reveal = true;
    }

    const auto started = installer.start (request);
    // The installer's own error message is handed on as the refusal.
    if (started.failed())
        return Refusal::failure (started.getErrorMessage());
    // Success carries the release's version, which is the version being fetched.
    return Refusal::success (release->version);
}

hub::InstallProgress ManagerLogic::jobState() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return installer.state();
}

hub::Installer::Request ManagerLogic::jobRequest() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return installer.request();
}

void ManagerLogic::cancelJob()
{
    JUCE_ASSERT_MESSAGE_THREAD
    installer.cancel();
}

//==============================================================================
hub::Outcome<hub::RemovalPlan> ManagerLogic::removalPlan (const juce::String& productKey) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* row = hub::ProductTable::byKey (productKey);
    if (row == nullptr)
        return hub::Outcome<hub::RemovalPlan>::failure (hub::Uninstall::Result::unknownProduct().message);
    return hub::Outcome<hub::RemovalPlan>::success (uninstall.planFor (row->bundleId));
}

void ManagerLogic::startRemoval (const juce::String& productKey, std::function<void (hub::Uninstall::Result)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* row = hub::ProductTable::byKey (productKey);
    // Here done runs synchronously, before startRemoval returns, whereas runAsync returns first
    // and calls done later. A null done is checked here and handed unchanged to runAsync
    // otherwise.
    if (row == nullptr)
    {
        if (done)
            done (hub::Uninstall::Result::unknownProduct());
        return;
    }
    uninstall.runAsync (row->bundleId, row->name, std::move (done));
}

//==============================================================================
hub::Outcome<juce::String> ManagerLogic::startAppUpdate()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto snapshot = releaseIndex.snapshot();
    // Refuses from an expired catalog, the same way startJob does.
    if (snapshot.expired)
        return Refusal::failure (hub::CatalogTrust::expiredMessage);
    return selfUpdater.startAppUpdate (snapshot.manager);
}

juce::Result ManagerLogic::applyAppUpdate()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return selfUpdater.applyAppUpdate();
}

void ManagerLogic::skipAppUpdate()
{
    JUCE_ASSERT_MESSAGE_THREAD
    selfUpdater.skipAppUpdate();
}

//==============================================================================
bool ManagerLogic::openInBrowser (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! address.startsWith ("https://") || ! hub::ExternalOpener::isSafeAddress (address))
        return false;
    if (config.openInBrowser)
        (void) config.openInBrowser (address);
    else
        (void) opener.openAddress (address);
    return true;
}

bool ManagerLogic::openDocument (const juce::String& document)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (config.openDocument)
        return config.openDocument (document);
    return opener.openAddress (document);
}

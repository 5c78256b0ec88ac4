#pragma once

#include "core/AppFolders.h"
#include "core/HttpClient.h"
#include "core/Identity.h"
#include "core/SigningKeys.h"
#include "platform/PlatformWord.h"
#include "platform/ThreadPool.h"
#include "registry/CatalogSnapshot.h"
#include "registry/CatalogTrust.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hub
{
    // The application's current view of the vendor's release registry, its background
    // refresh on the pool "tarvo-registry", and the caches it keeps in the
    // application-data folder (hub::AppFolders): the catalog file, mascot images and
    // modules, banners, and what each cached copy is (hub::ValidatorStore), so that a
    // refresh asks the server only whether a document or file changed. An unchanged
    // one costs a round trip and no body.
    //
    // A refresh keeps one connection to the registry host (hub::HttpClient) and
    // fetches the release documents, and then the mascot and banner files, a few at a
    // time (fetchesAtOnce); results are used in catalog order.
    //
    // The catalog is trusted only as far as hub::CatalogTrust says: its detached
    // signature (catalog address + ".sig") is checked over the exact bytes, with the
    // serial and expiry rules, before anything in it is used. A refused catalog leaves
    // the last good one in use and in the cache. The newest accepted serial is kept in
    // hub::AcceptedCatalogFile; the cache file keeps the signed bytes and their
    // signature, so a cached catalog is judged by the same rules when it is loaded.
    // Release documents, mascot images and modules whose SHA-256 the catalog names
    // are used only when their bytes have that digest.
    class ReleaseIndex
    {
    public:
        struct Result
        {
            bool ok = false;          // a usable catalog is available
            bool fromCache = false;   // the catalog in use did not come from this refresh
            juce::String message;     // the outcome in words for the user
        };

        // Whom the catalog must be signed by, and the clock its expiry is judged by.
        struct Trust
        {
            std::optional<SigningKeys> keys;        // empty: SigningKeys::vendor(), the keys of this build
            std::function<juce::Time()> clock;      // null: the system clock
        };

        // Registry documents are read only from the registry origin's host; mascot and
        // banner files also from the download host. Every redirect hop is held to the
        // same host rule. The catalog's manager entry is the one for `platform`.
        // Temporary files that an interrupted cache write left in the application-data
        // folder and the cache folders are removed here.
        explicit ReleaseIndex (AppFolders folders,
                               juce::String registryOrigin = hub::identity::registryOrigin,
                               juce::String downloadHost = hub::identity::vendorDownloadHost,
                               juce::String platform = platformWord(),
                               Trust trust = {});

        // Drops queued refreshes, asks a running one to stop and waits at most 5 s.
        ~ReleaseIndex();

        // A copy of the current snapshot, its `expired` flag judged by the clock now.
        // Any thread.
        CatalogSnapshot snapshot() const;

        // Queues one refresh; the callback gets its result on the message thread.
        void refreshAsync (std::function<void (Result)> callback);

        // Loads the cache file into the current snapshot (without releases) when its
        // catalog passes the same checks as a fetched one (signature, and no serial
        // below the accepted one); false otherwise, the snapshot unchanged. Any thread;
        // the document is parsed once.
        bool loadCached();

        // The folders this index keeps its caches in.
        const AppFolders& getFolders() const noexcept { return folders; }

        // Asked while a fetch runs (at least every HttpClient::pollSliceMs); true makes
        // the fetch give up with an empty text.
        using StopRequest = std::function<bool()>;

        // The text at an https address whose every hop (at most 3 redirects) names one of
        // `hosts`, or empty: nothing is sent to an address that is not allowed. The body
        // is capped at maxBytes (a longer one comes back cut there); timeoutMs bounds the
        // connection, and a body slower than 100 bytes a second over timeoutMs ends it.
        // Runs on the calling thread, one fetch at a time (the refresh thread).
        juce::String fetch (const juce::String& url, const juce::StringArray& hosts, int timeoutMs, int maxBytes,
                            const StopRequest& shouldStop = {});

        // Replaces target with the text at url (fetched as above) when it is plausible:
        // more than 200 characters and fewer than maxBytes bytes.
        void cacheRemoteFile (const juce::String& url, const juce::StringArray& hosts, const juce::File& target,
                              int maxBytes, const StopRequest& shouldStop = {});

        // Hosts that registry documents, and mascot and banner files, may come from.
        juce::StringArray documentHosts() const { return { registryHost }; }
        juce::StringArray fileHosts() const { return { registryHost, downloadHost }; }

        // The cache file's content, written whole through a temporary file that is moved
        // over target (hub::JsonFile): {"fetchedAt", "catalog", "catalogBytes",
        // "catalogSignature"}: the catalog as a JSON value, its exact bytes as base64 and
        // the signature text that came with them. Without bytes the last two are left out.
        static juce::Result writeCacheFile (const juce::File& target, const juce::String& fetchedAt, const juce::var& catalog,
                                            const juce::MemoryBlock& bytes = {}, const juce::String& signature = {});

        static constexpr int documentTimeoutMs = 4000;
        static constexpr int documentMaxBytes = 262144;
        static constexpr int signatureMaxBytes = 4096;
        static constexpr int fileTimeoutMs = 6000;
        static constexpr int mascotMaxBytes = 262144;
        static constexpr int bannerMaxBytes = 1048576;
        static constexpr juce::int64 bannerMaxAgeSeconds = 21600;
        static constexpr int slowestBytesPerSecond = 100;
        static constexpr int fetchesAtOnce = 4;

    private:
        struct Fetch;
        struct CachedCatalog;
        void fetchAll (std::vector<Fetch>& fetches, const StopRequest& shouldStop);
        Result refresh (const tarvo::ThreadPool::ShouldExit& shouldExit);
        void removeStaleTemporaryFiles() const;
        std::optional<CachedCatalog> readCacheFile() const;
        AcceptedCatalog acceptedFloor (const std::optional<CachedCatalog>& kept) const;
        juce::Time now() const;

        const AppFolders folders;
        const juce::String origin;
        const juce::String registryHost;
        const juce::String downloadHost;
        const juce::String platform;
        const CatalogTrust trust;
        const std::function<juce::Time()> clock;
        HttpClient client;   // used by the refresh thread only; outlives the pool

        juce::CriticalSection lock;
        CatalogSnapshot current;
        std::unique_ptr<tarvo::ThreadPool> pool;
    };
}

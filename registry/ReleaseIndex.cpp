#include "registry/ReleaseIndex.h"

#include "core/JsonFile.h"
#include "core/MemorySink.h"
#include "core/ValidatorStore.h"
#include "core/Utf8Text.h"
#include "registry/AcceptedCatalogFile.h"
#include "registry/CatalogReader.h"

namespace hub
{
    namespace
    {
        // dir / name, or an invalid file when the framework would read the name as a
        // path that leaves dir (separators, parent steps, a leading "~").
        juce::File childInside (const juce::File& dir, const juce::String& name)
        {
            const auto f = dir.getChildFile (name);
            return f.getParentDirectory() == dir && f.getFileName() == name ? f : juce::File();
        }

        // A body as text: a UTF-8 byte-order mark is not part of the text (the JSON
        // reader would stop at it, and cached files are kept without one), and bytes
        // that are not valid UTF-8 must not reach the framework's string type as such.
        juce::String textOf (const MemorySink& body)
        {
            auto* bytes = static_cast<const char*> (body.data().getData());
            auto size = body.data().getSize();
            if (size >= 3 && (juce::uint8) bytes[0] == 0xEF && (juce::uint8) bytes[1] == 0xBB && (juce::uint8) bytes[2] == 0xBF)
            {
                bytes += 3;
                size -= 3;
            }
            return Utf8Text::fromBytes (bytes, size);
        }

        // The name under which the validators of a cached file are kept.
        juce::String fileKey (const juce::File& f)
        {
            return f.getParentDirectory().getFileName() + "/" + f.getFileName();
        }

        bool isPlausible (const juce::String& text, int maxBytes)
        {
            return text.length() > 200 && text.getNumBytesAsUTF8() < (size_t) maxBytes;
        }

        // Whether a cached file already holds the bytes the catalog binds it to.
        bool holdsDigest (const juce::File& f, const juce::String& sha256)
        {
            juce::MemoryBlock bytes;
            return f.existsAsFile() && f.loadFileAsData (bytes) && CatalogTrust::digestOf (bytes) == sha256;
        }

        juce::String hostOfOrigin (const juce::String& origin)
        {
            const auto address = HttpAddress::parse (origin);
            return address.has_value() ? address->host : juce::String();
        }

        // The temporary file of a cache write is hidden (a leading "."), named after its
        // target with "_temp" and a number. Product and notice ids cannot begin with a
        // dot, so no cached file has such a name.
        bool isTemporaryName (const juce::String& name, const juce::String& stem)
        {
            if (! name.startsWithChar ('.'))
                return false;
            const auto at = name.lastIndexOf ("_temp");
            if (at < 2 || (stem.isNotEmpty() && name.substring (1, at) != stem))
                return false;
            // Then the number in hex (and, when that name was taken, a count), and the
            // target's extension.
            auto number = name.substring (at + 5);
            if (number.containsChar ('.'))
                number = number.upToLastOccurrenceOf (".", false, false);
            return number.isNotEmpty() && number.containsOnly ("0123456789abcdef");
        }
    }

    ReleaseIndex::ReleaseIndex (AppFolders foldersIn, juce::String registryOrigin, juce::String downloadHostIn,
                                juce::String platformIn, Trust trustIn)
        : folders (std::move (foldersIn)),
          origin (std::move (registryOrigin)),
          registryHost (hostOfOrigin (origin)),
          downloadHost (std::move (downloadHostIn)),
          platform (std::move (platformIn)),
          trust (trustIn.keys.has_value() ? std::move (*trustIn.keys) : SigningKeys::vendor()),
          clock (std::move (trustIn.clock)),
          pool (std::make_unique<tarvo::ThreadPool> (tarvo::ThreadPoolOptions {}
                                                         .withThreadName ("tarvo-registry")
                                                         .withNumberOfThreads (1)))
    {
        removeStaleTemporaryFiles();
    }

    void ReleaseIndex::removeStaleTemporaryFiles() const
    {
        // Nothing writes yet: the refresh thread has had no job. A write that was cut
        // short (the program ended or crashed) leaves its temporary file behind.
        for (auto& f : folders.root().findChildFiles (juce::File::findFiles, false, ".*_temp*"))
            for (auto& kept : { folders.registryCache(), folders.registryValidators() })
                if (isTemporaryName (f.getFileName(), kept.getFileNameWithoutExtension()))
                    (void) f.deleteFile();
        for (auto folder : { folders.mascots(), folders.banners() })
            for (auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*_temp*"))
                if (isTemporaryName (f.getFileName(), {}))
                    (void) f.deleteFile();
    }

    ReleaseIndex::~ReleaseIndex()
    {
        // A running fetch notices the stop request within HttpClient::pollSliceMs.
        pool->removeAllJobs (true, 5000);
        pool.reset();
    }

    juce::Time ReleaseIndex::now() const
    {
        return clock ? clock() : juce::Time::getCurrentTime();
    }

    CatalogSnapshot ReleaseIndex::snapshot() const
    {
        auto copy = [this] {
            const juce::ScopedLock sl (lock);
            return current;
        }();
        copy.expired = copy.expiresAtMs != 0 && now().toMilliseconds() >= copy.expiresAtMs;
        return copy;
    }

    // One document or file of a refresh: what to ask for and what came back.
    struct ReleaseIndex::Fetch
    {
        juce::String url;
        juce::StringArray hosts;
        int timeoutMs = documentTimeoutMs;
        int maxBytes = documentMaxBytes;
        std::optional<ValidatorStore::Entry> known;   // a cached copy the server may confirm

        bool notModified = false;   // the server confirmed `known` (304)
        bool fresh = false;         // a whole 200 answer: `text` is the document now
        juce::String text;          // the body as text; empty when nothing usable came
        juce::MemoryBlock bytes;    // the body exactly as it came
        juce::String etag, lastModified;

        ValidatorStore::Entry entry (bool withText) const
        {
            ValidatorStore::Entry e { url, etag, lastModified, withText ? text : juce::String(), withText };
            return e;
        }
    };

    void ReleaseIndex::fetchAll (std::vector<Fetch>& fetches, const StopRequest& shouldStop)
    {
        std::vector<HttpClient::Exchange> exchanges;
        std::vector<std::unique_ptr<MemorySink>> bodies;
        std::vector<size_t> of;
        for (size_t i = 0; i < fetches.size(); ++i)
        {
            const auto& f = fetches[i];
            // Only HTTPS on the given hosts, for the first address and every redirect: a
            // "file:" address would read the local disk, and a mascot module fetched in the
            // clear or from anyone else's server is script that others could write.
            if (! f.url.startsWithIgnoreCase ("https://"))
                continue;
            HttpClient::Exchange e;
            e.request.url = f.url;
            e.request.allow = [hosts = f.hosts] (const HttpAddress& a) { return a.isHttpsOn (hosts); };
            e.request.connectTimeoutMs = f.timeoutMs;
            e.request.maxBytes = juce::jmax (0, f.maxBytes);
            e.request.stallBytesPerSecond = slowestBytesPerSecond;
            e.request.stallWindowMs = f.timeoutMs;
            e.request.shouldStop = shouldStop;
            if (f.known.has_value())
            {
                e.request.ifNoneMatch = f.known->etag;
                e.request.ifModifiedSince = f.known->lastModified;
            }
            bodies.push_back (std::make_unique<MemorySink>());
            e.sink = bodies.back().get();
            exchanges.push_back (std::move (e));
            of.push_back (i);
        }

        client.getAll (exchanges, fetchesAtOnce);

        for (size_t k = 0; k < exchanges.size(); ++k)
        {
            auto& f = fetches[of[k]];
            const auto& response = exchanges[k].response;
            if (! response.complete())
                continue;
            if (response.status == 304)
            {
                // Only an answer to a question we asked; any other 304 carries nothing.
                f.notModified = f.known.has_value();
                continue;
            }
            // The status is not examined otherwise: an error page is refused by its reader.
            f.text = textOf (*bodies[k]);
            f.bytes = bodies[k]->data();
            f.fresh = response.status == 200 && ! response.truncated;
            if (f.fresh)
            {
                f.etag = response.etag;
                f.lastModified = response.lastModified;
            }
        }
    }

    juce::String ReleaseIndex::fetch (const juce::String& url, const juce::StringArray& hosts, int timeoutMs, int maxBytes,
                                      const StopRequest& shouldStop)
    {
        std::vector<Fetch> one (1);
        one[0].url = url;
        one[0].hosts = hosts;
        one[0].timeoutMs = timeoutMs;
        one[0].maxBytes = maxBytes;
        fetchAll (one, shouldStop);
        return one[0].text;
    }

    void ReleaseIndex::cacheRemoteFile (const juce::String& url, const juce::StringArray& hosts, const juce::File& target,
                                        int maxBytes, const StopRequest& shouldStop)
    {
        if (url.isEmpty())
            return;
        const auto text = fetch (url, hosts, fileTimeoutMs, maxBytes, shouldStop);
        if (shouldStop && shouldStop())
            return;
        if (isPlausible (text, maxBytes))
            (void) target.replaceWithText (text, false, false, nullptr);
    }

    void ReleaseIndex::refreshAsync (std::function<void (Result)> callback)
    {
        pool->addJob ([this, callback = std::move (callback)] (const tarvo::ThreadPool::ShouldExit& shouldExit)
        {
            auto result = refresh (shouldExit);
            if (shouldExit())
                return;   // the index is going away; the page gets no answer during shutdown
            juce::MessageManager::callAsync ([callback, result] { if (callback) callback (result); });
        });
    }

    // The cache file as read back: the catalog document and, when the file keeps them,
    // the exact bytes it was read from and their signature.
    struct ReleaseIndex::CachedCatalog
    {
        juce::var document;
        juce::MemoryBlock bytes;
        juce::String signature;
        juce::String fetchedAt;
        bool hasBytes = false;   // bytes and signature are the ones that came from the server
    };

    std::optional<ReleaseIndex::CachedCatalog> ReleaseIndex::readCacheFile() const
    {
        const auto f = folders.registryCache();
        if (! f.existsAsFile() || f.getSize() > 8 * 1024 * 1024)
            return std::nullopt;

        juce::MemoryBlock data;
        if (! f.loadFileAsData (data))
            return std::nullopt;
        const auto parsed = CatalogReader::parseJson (data);
        auto* obj = parsed.getDynamicObject();
        if (obj == nullptr || parsed.isArray())
            return std::nullopt;

        CachedCatalog kept;
        const auto& encoded = obj->getProperty ("catalogBytes");
        if (encoded.isString())
        {
            // The bytes decide; the "catalog" member beside them is for older readers.
            kept.bytes = SigningKeys::decodeBase64 (encoded.toString());
            if (kept.bytes.isEmpty())
                return std::nullopt;
            kept.document = CatalogReader::parseJson (kept.bytes);
            const auto& sig = obj->getProperty ("catalogSignature");
            kept.signature = sig.isString() ? sig.toString() : juce::String();
            kept.hasBytes = true;
        }
        else
        {
            // A file written before catalogs were signed: only a build without keys takes it.
            kept.document = obj->getProperty ("catalog");
            const auto text = juce::JSON::toString (kept.document, true);
            kept.bytes = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        const auto fetched = obj->getProperty ("fetchedAt");
        kept.fetchedAt = fetched.isVoid() || fetched.isObject() ? juce::String() : fetched.toString();
        return kept;
    }

    AcceptedCatalog ReleaseIndex::acceptedFloor (const std::optional<CachedCatalog>& kept) const
    {
        // The record beside the cache, raised by the cached catalog and the one in use
        // when they are newer (a run that ended between the cache write and the
        // record's, or a record that was removed): a rollback stays refused either way.
        auto floor = AcceptedCatalogFile::load (folders.acceptedCatalog());
        auto raise = [&floor] (juce::int64 serial, const juce::String& sha256)
        {
            if (serial > floor.serial)
                floor = { serial, sha256 };
        };
        if (kept.has_value())
        {
            // Judged with no floor of its own: only its signature counts here.
            const auto serial = CatalogReader::serialOf (kept->document);
            if (serial.has_value() && trust.judge (kept->bytes, kept->signature, serial, CatalogReader::expiresOf (kept->document),
                                                   {}, now()).accepted)
                raise (*serial, CatalogTrust::digestOf (kept->bytes));
        }
        {
            const juce::ScopedLock sl (lock);
            if (current.verified || ! trust.pinsKeys())
                raise (current.serial, current.sha256);
        }
        return floor;
    }

    ReleaseIndex::Result ReleaseIndex::refresh (const tarvo::ThreadPool::ShouldExit& shouldExit)
    {
        ValidatorStore validators (folders.registryValidators());
        validators.load();
        juce::StringArray used;   // the keys of the copies this refresh stands by

        // A document: asked for with what its kept copy is, and read from that copy
        // when the server says it has not changed.
        auto documentFetch = [&] (const juce::String& url)
        {
            Fetch f;
            f.url = url;
            f.hosts = documentHosts();
            f.known = validators.find (url, url);
            if (f.known.has_value() && ! f.known->hasText)
                f.known.reset();
            return f;
        };
        auto documentText = [&] (const Fetch& f)
        {
            if (f.notModified)
            {
                used.add (f.url);
                return f.known->text;
            }
            if (f.fresh)
            {
                validators.put (f.url, f.entry (true));
                used.add (f.url);
            }
            return f.text;
        };

        // The catalog and its signature, together. A catalog the server confirms (304)
        // is the cache file's signed bytes; when those do not pass any more, the whole
        // catalog is asked for once more.
        const auto catalogUrl = origin + "/registry/v1/catalog.json";
        const auto kept = readCacheFile();
        const auto floor = acceptedFloor (kept);

        juce::MemoryBlock bytes;
        juce::String signature;
        juce::var document;
        CatalogSnapshot fresh;
        std::optional<CatalogVerdict> verdict;
        bool usable = false;
        Fetch answer;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            std::vector<Fetch> pair (2);
            pair[0].url = catalogUrl;
            pair[0].hosts = documentHosts();
            if (attempt == 0 && kept.has_value() && kept->hasBytes)
                pair[0].known = validators.find (catalogUrl, catalogUrl);
            pair[1].url = catalogUrl + ".sig";
            pair[1].hosts = documentHosts();
            pair[1].maxBytes = signatureMaxBytes;
            fetchAll (pair, shouldExit);
            if (shouldExit())
                return {};

            answer = pair[0];
            const bool fromKept = answer.notModified;   // only asked with the kept bytes at hand
            verdict.reset();
            usable = false;
            fresh = CatalogSnapshot();
            if (fromKept)
                bytes = kept->bytes;
            else if (answer.fresh)
                bytes = answer.bytes;
            else
                break;   // nothing whole came: the registry cannot be used now

            signature = pair[1].fresh ? pair[1].text.trim() : juce::String();
            document = CatalogReader::parseJson (bytes);
            verdict = trust.judge (bytes, signature, CatalogReader::serialOf (document), CatalogReader::expiresOf (document),
                                   floor, now());
            usable = verdict->accepted && CatalogReader::readCatalog (document, platform, fresh);
            if (usable || ! fromKept)
                break;
            validators.remove (catalogUrl);
        }

        if (verdict.has_value() && ! verdict->accepted)
        {
            // Nothing in it is used: the catalog in use (or the cached one) stays, and
            // the page is told why.
            juce::Logger::writeToLog ("[registry] catalog refused: " + verdict->detail);
            if (snapshot().products.empty())
                (void) loadCached();
            bool have = false;
            {
                const juce::ScopedLock sl (lock);
                current.refusal = verdict->message;
                have = ! current.products.empty();
            }
            return { have, have, verdict->message };
        }

        if (usable)
        {
            const auto previous = snapshot();
            std::vector<Fetch> releases;
            for (auto& product : fresh.products)
            {
                releases.push_back (documentFetch (origin + "/registry/v1/products/" + product.id + ".json"));
                // A bound document is read whole: its digest is over the bytes that came.
                if (product.releasesSha256.isNotEmpty())
                    releases.back().known.reset();
            }
            fetchAll (releases, shouldExit);
            if (shouldExit())
                return {};   // a release document may have been cut short: keep what we had
            for (size_t i = 0; i < fresh.products.size(); ++i)
            {
                auto& product = fresh.products[i];
                const auto& bound = product.releasesSha256;
                if (bound.isNotEmpty() && ! (releases[i].fresh && CatalogTrust::digestOf (releases[i].bytes) == bound))
                {
                    // Not the document the catalog names (another product's, another
                    // day's): the product keeps the releases it had.
                    juce::Logger::writeToLog ("[registry] release document of " + product.id + " refused: "
                                              + (releases[i].fresh ? "other digest" : "not fetched"));
                    for (auto& p : previous.products)
                        if (p.id == product.id)
                            product.releases = p.releases;
                    continue;
                }
                product.releases = CatalogReader::parseReleases (documentText (releases[i]));
            }
            fresh.fetchedAt = juce::Time::getCurrentTime().toISO8601 (true);
            fresh.verified = verdict->verified;
            fresh.sha256 = CatalogTrust::digestOf (bytes);
            fresh.expiresAtMs = verdict->expires.has_value() ? verdict->expires->toMilliseconds() : 0;

            {
                const juce::ScopedLock sl (lock);
                current = fresh;
            }

            // The cached files: every mascot file, and the banners that are missing or
            // old. A file the server confirms stays as it is.
            std::vector<Fetch> files;
            std::vector<juce::File> targets;
            std::vector<juce::String> digests;
            auto addFile = [&] (const juce::String& url, const juce::File& target, int maxBytes, const juce::String& sha256)
            {
                if (url.isEmpty())
                    return;
                if (sha256.isNotEmpty() && holdsDigest (target, sha256))
                {
                    used.add (fileKey (target));   // already the file the catalog names
                    return;
                }
                Fetch f;
                f.url = url;
                f.hosts = fileHosts();
                f.timeoutMs = fileTimeoutMs;
                f.maxBytes = maxBytes;
                if (target.existsAsFile() && sha256.isEmpty())
                    f.known = validators.find (fileKey (target), url);
                files.push_back (std::move (f));
                targets.push_back (target);
                digests.push_back (sha256);
            };

            const auto mascots = folders.mascots();
            for (auto& product : fresh.products)
            {
                // A product id names files here; one that could leave the folder is not used.
                if (! CatalogReader::isSafeFileStem (product.id))
                    continue;
                const auto image = childInside (mascots, product.id + ".svg");
                const auto module = childInside (mascots, product.id + ".mjs");
                if (image == juce::File() || module == juce::File())
                    continue;
                addFile (product.mascot, image, mascotMaxBytes, product.mascotSha256);
                addFile (product.mascotModule, module, mascotMaxBytes, product.mascotModuleSha256);
            }

            const auto banners = folders.banners();
            juce::StringArray wanted;
            for (auto& notice : fresh.notices)
            {
                const auto f = childInside (banners, notice.id + ".svg");
                if (f == juce::File())
                    continue;   // notice ids were checked when the catalog was read
                wanted.add (f.getFileName());
                const auto ageSeconds = (juce::Time::getCurrentTime() - f.getLastModificationTime()).inSeconds();
                // A file dated in the future (the clock was set back since) counts as old:
                // otherwise it would not be fetched again until that date had passed.
                if (! f.existsAsFile() || ageSeconds < 0 || ageSeconds >= (double) bannerMaxAgeSeconds)
                    addFile (notice.image, f, bannerMaxBytes, {});
                else
                    used.add (fileKey (f));
            }

            fetchAll (files, shouldExit);
            if (shouldExit())
                return {};
            for (size_t i = 0; i < files.size(); ++i)
            {
                const auto& f = files[i];
                const auto& target = targets[i];
                const auto key = fileKey (target);
                if (digests[i].isNotEmpty() && ! (f.fresh && CatalogTrust::digestOf (f.bytes) == digests[i]))
                {
                    // Not the file the catalog names: not cached; an older copy stays.
                    if (f.fresh || f.text.isNotEmpty())
                        juce::Logger::writeToLog ("[registry] " + key + " refused: other digest");
                    if (target.existsAsFile())
                        used.add (key);
                    continue;
                }
                if (f.notModified)
                {
                    // Confirmed: as good as fetched now (a banner's age counts from here).
                    (void) target.setLastModificationTime (juce::Time::getCurrentTime());
                    used.add (key);
                }
                else if (isPlausible (f.text, f.maxBytes) && target.replaceWithText (f.text, false, false, nullptr))
                {
                    validators.put (key, f.entry (false));
                    if (f.fresh)
                        used.add (key);
                }
                else if (target.existsAsFile() && f.known.has_value())
                {
                    used.add (key);   // the old copy stays, and so does what it is
                }
            }

            for (auto& f : banners.findChildFiles (juce::File::findFiles, false, "*.svg"))
                if (! wanted.contains (f.getFileName(), false))
                    (void) f.deleteFile();

            // The catalog file first: a validator is never newer than the copy it
            // describes, and the accepted serial is written once the catalog it names
            // can be loaded again.
            if (writeCacheFile (folders.registryCache(), fresh.fetchedAt, document, bytes, signature).wasOk())
            {
                if (answer.fresh)
                    validators.put (catalogUrl, answer.entry (false));
                used.add (catalogUrl);
            }
            if (verdict->serial >= 0)
                (void) AcceptedCatalogFile::save (folders.acceptedCatalog(), { verdict->serial, fresh.sha256 });
            validators.keepOnly (used);
            (void) validators.save();

            if (verdict->expired)
                return { true, false, CatalogTrust::expiredMessage };
            return { true, false, "Catalog updated" };
        }

        if (snapshot().products.empty())
        {
            if (loadCached())
                return { true, true, "Offline - showing last known state" };
            return { false, false, "Catalog unavailable" };
        }
        return { true, true, "Offline - showing last known state" };
    }

    juce::Result ReleaseIndex::writeCacheFile (const juce::File& target, const juce::String& fetchedAt, const juce::var& catalog,
                                               const juce::MemoryBlock& bytes, const juce::String& signature)
    {
        auto* cache = new juce::DynamicObject();
        cache->setProperty ("fetchedAt", fetchedAt);
        cache->setProperty ("catalog", catalog);
        if (! bytes.isEmpty())
        {
            cache->setProperty ("catalogBytes", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
            cache->setProperty ("catalogSignature", signature);
        }
        return JsonFile::write (target, juce::var (cache));
    }

    bool ReleaseIndex::loadCached()
    {
        const auto kept = readCacheFile();
        if (! kept.has_value())
            return false;

        CatalogSnapshot loaded;
        if (! CatalogReader::readCatalog (kept->document, platform, loaded))
            return false;

        // The same rules as a fetched catalog: a changed file, a missing signature or a
        // serial below the accepted one is not used. The accepted catalog itself is.
        const auto verdict = trust.judge (kept->bytes, kept->signature, loaded.serial >= 0 ? std::optional<juce::int64> (loaded.serial) : std::nullopt,
                                          loaded.expires, AcceptedCatalogFile::load (folders.acceptedCatalog()), now());
        if (! verdict.accepted)
        {
            juce::Logger::writeToLog ("[registry] cached catalog not used: " + verdict.detail);
            return false;
        }
        loaded.fetchedAt = kept->fetchedAt;
        loaded.verified = verdict.verified;
        loaded.sha256 = CatalogTrust::digestOf (kept->bytes);
        loaded.expiresAtMs = verdict.expires.has_value() ? verdict.expires->toMilliseconds() : 0;

        const juce::ScopedLock sl (lock);
        current = std::move (loaded);
        return true;
    }
}

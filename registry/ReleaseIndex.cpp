#include "registry/ReleaseIndex.h"

#include "core/JsonFile.h"
#include "core/MemorySink.h"
#include "core/ValidatorStore.h"
#include "core/Utf8Text.h"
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
                                juce::String platformIn)
        : folders (std::move (foldersIn)),
          origin (std::move (registryOrigin)),
          registryHost (hostOfOrigin (origin)),
          downloadHost (std::move (downloadHostIn)),
          platform (std::move (platformIn)),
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

    CatalogSnapshot ReleaseIndex::snapshot() const
    {
        const juce::ScopedLock sl (lock);
        return current;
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

        const auto catalogUrl = origin + "/registry/v1/catalog.json";
        std::vector<Fetch> catalog { documentFetch (catalogUrl) };
        fetchAll (catalog, shouldExit);
        if (shouldExit())
            return {};
        auto text = documentText (catalog[0]);
        auto document = text.isNotEmpty() ? CatalogReader::parseJson (text) : juce::var();
        CatalogSnapshot fresh;
        bool usable = CatalogReader::readCatalog (document, platform, fresh);
        if (! usable && catalog[0].notModified)
        {
            // The kept copy does not read (any more): ask for the whole document.
            validators.remove (catalogUrl);
            used.removeString (catalogUrl);
            catalog = { documentFetch (catalogUrl) };
            fetchAll (catalog, shouldExit);
            if (shouldExit())
                return {};
            text = documentText (catalog[0]);
            document = text.isNotEmpty() ? CatalogReader::parseJson (text) : juce::var();
            fresh = CatalogSnapshot();
            usable = CatalogReader::readCatalog (document, platform, fresh);
        }

        if (usable)
        {
            std::vector<Fetch> releases;
            for (auto& product : fresh.products)
                releases.push_back (documentFetch (origin + "/registry/v1/products/" + product.id + ".json"));
            fetchAll (releases, shouldExit);
            if (shouldExit())
                return {};   // a release document may have been cut short: keep what we had
            for (size_t i = 0; i < fresh.products.size(); ++i)
                fresh.products[i].releases = CatalogReader::parseReleases (documentText (releases[i]));
            fresh.fetchedAt = juce::Time::getCurrentTime().toISO8601 (true);

            {
                const juce::ScopedLock sl (lock);
                current = fresh;
            }

            // The cached files: every mascot file, and the banners that are missing or
            // old. A file the server confirms stays as it is.
            std::vector<Fetch> files;
            std::vector<juce::File> targets;
            auto addFile = [&] (const juce::String& url, const juce::File& target, int maxBytes)
            {
                if (url.isEmpty())
                    return;
                Fetch f;
                f.url = url;
                f.hosts = fileHosts();
                f.timeoutMs = fileTimeoutMs;
                f.maxBytes = maxBytes;
                if (target.existsAsFile())
                    f.known = validators.find (fileKey (target), url);
                files.push_back (std::move (f));
                targets.push_back (target);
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
                addFile (product.mascot, image, mascotMaxBytes);
                addFile (product.mascotModule, module, mascotMaxBytes);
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
                    addFile (notice.image, f, bannerMaxBytes);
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

            // The catalog file first: a validator is never newer than the copy it describes.
            (void) writeCacheFile (folders.registryCache(), fresh.fetchedAt, document);
            validators.keepOnly (used);
            (void) validators.save();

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

    juce::Result ReleaseIndex::writeCacheFile (const juce::File& target, const juce::String& fetchedAt, const juce::var& catalog)
    {
        auto* cache = new juce::DynamicObject();
        cache->setProperty ("fetchedAt", fetchedAt);
        cache->setProperty ("catalog", catalog);
        return JsonFile::write (target, juce::var (cache));
    }

    bool ReleaseIndex::loadCached()
    {
        const auto f = folders.registryCache();
        if (! f.existsAsFile() || f.getSize() > 8 * 1024 * 1024)
            return false;

        juce::MemoryBlock data;
        if (! f.loadFileAsData (data))
            return false;
        const auto parsed = CatalogReader::parseJson (Utf8Text::fromBytes (static_cast<const char*> (data.getData()), data.getSize()));
        auto* obj = parsed.getDynamicObject();
        if (obj == nullptr || parsed.isArray())
            return false;

        CatalogSnapshot loaded;
        if (! CatalogReader::readCatalog (obj->getProperty ("catalog"), platform, loaded))
            return false;
        const auto fetched = obj->getProperty ("fetchedAt");
        loaded.fetchedAt = fetched.isVoid() || fetched.isObject() ? juce::String() : fetched.toString();

        const juce::ScopedLock sl (lock);
        current = std::move (loaded);
        return true;
    }
}

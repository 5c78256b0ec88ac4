#include "registry/ReleaseIndex.h"

#include "core/JsonFile.h"
#include "core/MemorySink.h"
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
            if (isTemporaryName (f.getFileName(), folders.registryCache().getFileNameWithoutExtension()))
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

    juce::String ReleaseIndex::fetch (const juce::String& url, const juce::StringArray& hosts, int timeoutMs, int maxBytes,
                                      const StopRequest& shouldStop)
    {
        // Only HTTPS on the given hosts, for the first address and every redirect: a
        // "file:" address would read the local disk, and a mascot module fetched in the
        // clear or from anyone else's server is script that others could write.
        if (! url.startsWithIgnoreCase ("https://"))
            return {};

        HttpClient::Request request;
        request.url = url;
        request.allow = [hosts] (const HttpAddress& a) { return a.isHttpsOn (hosts); };
        request.connectTimeoutMs = timeoutMs;
        request.maxBytes = juce::jmax (0, maxBytes);
        request.stallBytesPerSecond = slowestBytesPerSecond;
        request.stallWindowMs = timeoutMs;
        request.shouldStop = shouldStop;

        MemorySink body;
        const auto response = client.get (request, body);
        if (! response.complete())
            return {};

        // A UTF-8 byte-order mark is not part of the text (the JSON reader would stop at
        // it, and cached files are kept without one). Bytes that are not valid UTF-8 must
        // not reach the framework's string type as such.
        auto* bytes = static_cast<const char*> (body.data().getData());
        auto size = body.data().getSize();
        if (size >= 3 && (juce::uint8) bytes[0] == 0xEF && (juce::uint8) bytes[1] == 0xBB && (juce::uint8) bytes[2] == 0xBF)
        {
            bytes += 3;
            size -= 3;
        }
        return Utf8Text::fromBytes (bytes, size);
    }

    void ReleaseIndex::cacheRemoteFile (const juce::String& url, const juce::StringArray& hosts, const juce::File& target,
                                        int maxBytes, const StopRequest& shouldStop)
    {
        if (url.isEmpty())
            return;
        const auto text = fetch (url, hosts, fileTimeoutMs, maxBytes, shouldStop);
        if (shouldStop && shouldStop())
            return;
        if (text.length() > 200 && text.getNumBytesAsUTF8() < (size_t) maxBytes)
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
        const auto text = fetch (origin + "/registry/v1/catalog.json", documentHosts(), documentTimeoutMs, documentMaxBytes, shouldExit);
        if (shouldExit())
            return {};

        // The document is parsed once: the snapshot is read from it and the cache file
        // written from it.
        const auto document = text.isNotEmpty() ? CatalogReader::parseJson (text) : juce::var();
        CatalogSnapshot fresh;
        if (CatalogReader::readCatalog (document, platform, fresh))
        {
            for (auto& product : fresh.products)
            {
                if (shouldExit())
                    return {};
                product.releases = CatalogReader::parseReleases (
                    fetch (origin + "/registry/v1/products/" + product.id + ".json", documentHosts(), documentTimeoutMs, documentMaxBytes, shouldExit));
            }

            if (shouldExit())
                return {};   // a release document may have been cut short: keep what we had
            fresh.fetchedAt = juce::Time::getCurrentTime().toISO8601 (true);

            {
                const juce::ScopedLock sl (lock);
                current = fresh;
            }

            const auto mascots = folders.mascots();
            for (auto& product : fresh.products)
            {
                if (shouldExit())
                    return {};
                // A product id names files here; one that could leave the folder is not used.
                if (! CatalogReader::isSafeFileStem (product.id))
                    continue;
                const auto image = childInside (mascots, product.id + ".svg");
                const auto module = childInside (mascots, product.id + ".mjs");
                if (image == juce::File() || module == juce::File())
                    continue;
                cacheRemoteFile (product.mascot, fileHosts(), image, mascotMaxBytes, shouldExit);
                cacheRemoteFile (product.mascotModule, fileHosts(), module, mascotMaxBytes, shouldExit);
            }

            const auto banners = folders.banners();
            juce::StringArray wanted;
            for (auto& notice : fresh.notices)
            {
                if (shouldExit())
                    return {};
                const auto f = childInside (banners, notice.id + ".svg");
                if (f == juce::File())
                    continue;   // notice ids were checked when the catalog was read
                wanted.add (f.getFileName());
                const auto ageSeconds = (juce::Time::getCurrentTime() - f.getLastModificationTime()).inSeconds();
                // A file dated in the future (the clock was set back since) counts as old:
                // otherwise it would not be fetched again until that date had passed.
                if (! f.existsAsFile() || ageSeconds < 0 || ageSeconds >= (double) bannerMaxAgeSeconds)
                    cacheRemoteFile (notice.image, fileHosts(), f, bannerMaxBytes, shouldExit);
            }
            if (shouldExit())
                return {};
            for (auto& f : banners.findChildFiles (juce::File::findFiles, false, "*.svg"))
                if (! wanted.contains (f.getFileName(), false))
                    (void) f.deleteFile();

            (void) writeCacheFile (folders.registryCache(), fresh.fetchedAt, document);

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

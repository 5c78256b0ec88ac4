#pragma once

#include "core/Identity.h"
#include "registry/CatalogSnapshot.h"
#include "scan/ProductInstall.h"

#include <map>
#include <vector>

namespace hub
{
    // The state document the page draws everything from ("getState"): the products
    // with their install state, the manager's own update, the notice banner, whether a
    // catalog is loaded, and a few facts about the application.
    //
    // build() is a pure function of the values it is given: it reads no disk, no
    // clock and no worker, so the same inputs give the same document. The caller
    // (ManagerLogic::describeState) gathers them: a catalog copy, a fresh scan, the
    // self-updater's flags, the time, the cache files that exist and the dismissed
    // notices. Any thread.
    class StateDocument
    {
    public:
        // The application facts the document names; the build constants by default.
        struct Facts
        {
            juce::String appVersion = identity::appVersion;
            juce::String buildStamp = identity::buildStamp();
            juce::String downloadsUrl = identity::downloadsUrl;
            juce::String supportMail = identity::supportMail;
        };

        struct Inputs
        {
            CatalogSnapshot catalog;                 // a copy of the current catalog
            std::vector<ProductInstall> installs;    // the scan of the product table's ids, grouped
            bool updateBusy = false;                 // the manager's package is being fetched
            bool updateReady = false;                // ... and waits to be applied
            juce::int64 nowMs = 0;                   // the time the notice windows are judged at
            juce::StringArray dismissedNotices;      // oldest first

            // The cache files that exist as files (not folders), by file name, with their
            // modification time in milliseconds since 1970: "<id>.svg" and "<id>.mjs" of
            // the mascot folder, "<id>.svg" of the banner folder. cacheFileNames() says
            // which names to look for.
            std::map<juce::String, juce::int64> mascotFiles;
            std::map<juce::String, juce::int64> bannerFiles;

            Facts facts;
        };

        // The root object: "products", "appUpdate", "notice", "catalogReady",
        // "fetchedAt", "catalogVerified", "catalogSerial", "catalogExpires",
        // "catalogExpired", "catalogTrust", "appVersion", "buildStamp", "downloadsUrl",
        // "supportMail". The catalog members: whether the catalog in use passed the
        // signature check with a pinned key, its serial (-1: none), its "expires" text
        // ("" when none), whether it has expired, and trustReason().
        static juce::var build (const Inputs& inputs);

        // "" when the catalog in use is verified and current; otherwise the reason the
        // page shows: "The catalog has expired", the refusal of the last refresh while
        // an older catalog stays in use, or "The catalog is not signed by TARVO".
        static juce::String trustReason (const CatalogSnapshot& catalog);

        // The cache file names the document can use for this catalog: the mascot image
        // and module of every product whose id can name a file, and every notice's banner.
        struct CacheFileNames { juce::StringArray mascots, banners; };
        static CacheFileNames cacheFileNames (const CatalogSnapshot& catalog);

        // A file name as one segment of a page address: the bytes of its UTF-8 form,
        // with everything but letters, digits and "-", ".", "_", "~" percent-encoded.
        static juce::String addressSegment (const juce::String& fileName);
    };
}

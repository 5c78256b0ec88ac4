/*
 * Builds the page's state document, a juce::var tree of DynamicObjects, from the inputs
 * ManagerLogic collects. There is one entry per catalog product and an "orphan" entry for each
 * installed product the catalog does not list, plus the app-update block, at most one notice, and
 * the catalog trust flags. cacheFileNames tells the caller which cache files to look for. The
 * times it finds come back as mascotFiles and bannerFiles and become addresses of the form
 * "/mascots/<escaped>?v=<seconds>" or "/banners/...". Apart from ProductTable lookups, the output
 * depends only on Inputs.
 */
#include "manager/StateDocument.h"

#include "manager/ProductTable.h"
#include "registry/CatalogReader.h"
#include "registry/CatalogTrust.h"
#include "registry/Notices.h"
#include "scan/Versions.h"
#include "selfupdate/SelfUpdater.h"

namespace hub
{
    namespace
    {
        // The var takes ownership of the reference-counted DynamicObject, so nothing is deleted by
        // hand.
        juce::var object (std::initializer_list<std::pair<const char*, juce::var>> entries)
        {
            auto* o = new juce::DynamicObject();
            for (auto& e : entries)
                o->setProperty (e.first, e.second);
            return juce::var (o);
        }

        // A cached file's modification time in whole seconds since 1970; 0 when it is
        // not cached.
        juce::int64 secondsStamp (const std::map<juce::String, juce::int64>& files, const juce::String& name)
        {
            // Integer division drops the milliseconds. For example, 12345678 ms becomes 12345
            // seconds.
            const auto it = files.find (name);
            return it != files.end() ? it->second / 1000 : 0;
        }

        bool isCached (const std::map<juce::String, juce::int64>& files, const juce::String& name)
        {
            return files.find (name) != files.end();
        }

        struct InstallFacts
        {
            bool duplicate = false, conflict = false;
        };

        // Compares every pair of bundles. A shared format marks a duplicate, and a shared format
        // with differing versions also marks a conflict. For example, VST3 1.0 plus VST3 1.1 sets
        // both flags, while VST3 1.0 plus AU 1.1 sets neither.
        InstallFacts factsOf (const std::vector<InstalledArtifact>& bundles)
        {
            InstallFacts f;
            for (size_t i = 0; i < bundles.size(); ++i)
                for (size_t j = i + 1; j < bundles.size(); ++j)
                    if (bundles[i].format == bundles[j].format)
                    {
                        f.duplicate = true;
                        if (bundles[i].version != bundles[j].version)
                            f.conflict = true;
                    }
            return f;
        }

        juce::String highestOfFormat (const std::vector<InstalledArtifact>& bundles, InstalledArtifact::Format format)
        {
            // Only the versions of the given format are passed to Versions::highestOf.
            juce::StringArray versions;
            for (auto& b : bundles)
                if (b.format == format)
                    versions.add (b.version);
            return Versions::highestOf (versions);
        }
    }

    juce::String StateDocument::addressSegment (const juce::String& fileName)
    {
        // The bytes of its UTF-8 form, so that ids with spaces, "%", "#", "?" or letters
        // outside ASCII name the file they are (the resource provider decodes them again).
        juce::String out;
        // Walks the UTF-8 bytes up to the terminating zero. Unreserved characters are kept as they
        // are, and every other byte becomes %XX in uppercase hex. For example, "My Synth.svg"
        // becomes "My%20Synth.svg", and "é" (bytes C3 A9) becomes "%C3%A9".
        for (auto* p = fileName.toRawUTF8(); *p != 0; ++p)
        {
            const auto b = (unsigned char) *p;
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                || b == '-' || b == '.' || b == '_' || b == '~')
                out << (char) b;
            else
                out << '%' << juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase();
        }
        return out;
    }

    StateDocument::CacheFileNames StateDocument::cacheFileNames (const CatalogSnapshot& catalog)
    {
        CacheFileNames names;
        // Each safe product id adds two names and each notice adds one. Notice ids are not
        // filtered here.
        for (auto& p : catalog.products)
        {
            // A product id names files in the mascot folder only when it cannot leave it.
            if (! CatalogReader::isSafeFileStem (p.id))
                continue;
            names.mascots.add (p.id + ".svg");
            names.mascots.add (p.id + ".mjs");
        }
        for (auto& n : catalog.notices)
            names.banners.add (n.id + ".svg");
        return names;
    }

    namespace
    {
        // Fills one catalog product's entry with its mascot addresses, its latest release and,
        // when installed, the version facts and one location per bundle.
        juce::var catalogEntry (const CatalogProduct& p, const StateDocument::Inputs& in, const std::vector<ProductInstall>& installs)
        {
            auto* e = new juce::DynamicObject();
            e->setProperty ("id", p.id);
            e->setProperty ("name", p.name);
            e->setProperty ("tagline", p.tagline);

            const auto svg = p.id + ".svg";
            const auto mjs = p.id + ".mjs";
            const bool safeName = CatalogReader::isSafeFileStem (p.id);
            // The later of the two file times is shared by both addresses, so a change to either
            // file changes both query strings. For example, svg at 100 s and mjs at 250 s give
            // v=250.
            const auto stamp = juce::String (juce::jmax (secondsStamp (in.mascotFiles, svg), secondsStamp (in.mascotFiles, mjs)));
            // An empty string when the id is not a safe file stem or the file is not cached.
            e->setProperty ("mascot", safeName && isCached (in.mascotFiles, svg)
                                          ? "/mascots/" + StateDocument::addressSegment (svg) + "?v=" + stamp : juce::String());
            e->setProperty ("mascotModule", safeName && isCached (in.mascotFiles, mjs)
                                                ? "/mascots/" + StateDocument::addressSegment (mjs) + "?v=" + stamp : juce::String());
            e->setProperty ("mascotMotion", p.mascotMotion);
            e->setProperty ("landingUrl", p.landingUrl);
            e->setProperty ("shopUrl", p.shopUrl);

            // Prefers stable over beta. latestChannel is "beta" only when stable is empty and beta
            // is not; when both are empty, latest is "" and the channel reads "stable".
            const auto latest = p.latestStable.isNotEmpty() ? p.latestStable : p.latestBeta;
            e->setProperty ("latest", latest);
            e->setProperty ("latestChannel", p.latestStable.isEmpty() && p.latestBeta.isNotEmpty() ? "beta" : "stable");

            const ProductInstall* install = nullptr;
            // Installs are matched through the product table's bundle id, so a catalog product
            // with no table row always shows as not installed.
            if (auto* row = ProductTable::byKey (p.id))
                for (auto& pi : installs)
                    if (pi.bundleId == row->bundleId) { install = &pi; break; }

            juce::Array<juce::var> locations;
            if (install == nullptr)
            {
                e->setProperty ("installed", false);
                e->setProperty ("installedVersion", juce::var());
                e->setProperty ("duplicate", false);
                e->setProperty ("conflict", false);
                e->setProperty ("update", false);
            }
            else
            {
                const auto& bundles = install->artifacts;
                // The version of the format that lags behind; a format whose bundles
                // carry no version does not take part.
                juce::String oldest = highestOfFormat (bundles, InstalledArtifact::VST3);
                const auto au = highestOfFormat (bundles, InstalledArtifact::AU);
                if (au.isNotEmpty() && (oldest.isEmpty() || Versions::compare (au, oldest) < 0))
                    oldest = au;

                // For example, VST3 at 2.1 and AU at 2.0 give oldest 2.0. With latest 2.1, update
                // is true and installedVersion shows 2.0.
                const bool update = latest.isNotEmpty() && Versions::compare (oldest, latest) < 0;
                const auto facts = factsOf (bundles);

                e->setProperty ("installed", true);
                // Shows the lagging version when an update is offered, otherwise the highest
                // installed version.
                e->setProperty ("installedVersion", update ? oldest : install->highestVersion());
                e->setProperty ("duplicate", facts.duplicate);
                e->setProperty ("conflict", facts.conflict);
                e->setProperty ("update", update);

                for (auto& b : bundles)
                    locations.add (object ({ { "format", InstalledArtifact::formatText (b.format) },
                                             { "scope", InstalledArtifact::scopeText (b.scope) },
                                             { "version", b.version },
                                             { "path", b.path } }));
            }
            e->setProperty ("locations", locations);
            return juce::var (e);
        }
    }

    juce::String StateDocument::trustReason (const CatalogSnapshot& catalog)
    {
        // What most limits the catalog in use comes first: expired stops installs.
        const bool loaded = ! catalog.products.empty();
        if (loaded && catalog.expired)
            return CatalogTrust::expiredMessage;
        if (catalog.refusal.isNotEmpty())
            return catalog.refusal;
        if (loaded && ! catalog.verified)
            return CatalogTrust::notSignedMessage;
        return {};
    }

    juce::var StateDocument::build (const Inputs& in)
    {
        const auto& snapshot = in.catalog;

        juce::Array<juce::var> products;
        juce::StringArray catalogIds;
        for (auto& p : snapshot.products)
        {
            products.add (catalogEntry (p, in, in.installs));
            catalogIds.add (p.id);
        }

        // Installed products the catalog does not list.
        for (auto& pi : in.installs)
        {
            const ProductEntry* row = nullptr;
            for (auto& r : ProductTable::all())
                if (r.bundleId == pi.bundleId) { row = &r; break; }
            const auto key = row != nullptr ? row->key : pi.bundleId;
            if (catalogIds.contains (key, false))
                continue;
            const auto facts = factsOf (pi.artifacts);
            products.add (object ({ { "id", key },
                                    { "name", row != nullptr ? row->name : pi.name },
                                    { "tagline", juce::String() },
                                    { "installed", true },
                                    { "installedVersion", pi.highestVersion() },
                                    { "duplicate", facts.duplicate },
                                    { "conflict", facts.conflict },
                                    { "update", false },
                                    { "orphan", true } }));
        }

        const auto& m = snapshot.manager;
        juce::Array<juce::var> changelog;
        for (auto& line : m.changelog)
            changelog.add (line);
        // The state string comes from SelfUpdater::updateState, comparing the catalog's manager
        // entry with this app's version.
        const auto appUpdate = object ({ { "state", SelfUpdater::updateState (m, in.facts.appVersion) },
                                         { "version", m.version },
                                         { "released", m.released },
                                         { "size", m.size },
                                         { "busy", in.updateBusy },
                                         { "ready", in.updateReady },
                                         { "changelog", changelog },
                                         { "product", SelfUpdater::productKey } });

        juce::var notice;
        // Given to notices::select as the test of whether a notice's banner file is cached.
        const auto bannerCached = [&] (const juce::String& id) { return isCached (in.bannerFiles, id + ".svg"); };
        if (auto chosen = notices::select (snapshot.notices, in.dismissedNotices, in.nowMs, bannerCached))
        {
            const auto banner = chosen->id + ".svg";
            notice = object ({ { "id", chosen->id },
                               { "image", "/banners/" + addressSegment (banner) + "?v=" + juce::String (secondsStamp (in.bannerFiles, banner)) },
                               { "url", chosen->url.startsWith ("https://") ? chosen->url : juce::String() } });
        }

        // catalogVerified and catalogExpired stay false while no products are loaded, whatever the
        // snapshot's own flags say.
        return object ({ { "products", products },
                         { "appUpdate", appUpdate },
                         { "notice", notice },
                         { "catalogReady", ! snapshot.products.empty() },
                         { "fetchedAt", snapshot.fetchedAt },
                         { "catalogVerified", ! snapshot.products.empty() && snapshot.verified },
                         { "catalogSerial", snapshot.serial },
                         { "catalogExpires", snapshot.expires },
                         { "catalogExpired", ! snapshot.products.empty() && snapshot.expired },
                         { "catalogTrust", trustReason (snapshot) },
                         { "appVersion", in.facts.appVersion },
                         { "buildStamp", in.facts.buildStamp },
                         { "downloadsUrl", in.facts.downloadsUrl },
                         { "supportMail", in.facts.supportMail } });
    }
}

// The state document built from values: a catalog, the grouped scan, the
// self-updater's flags, the time, the cache files that exist and the dismissed
// notices. Compared whole (keys, order and types) against expected documents; no
// folder, file or clock is involved (tests/manager/DescribeStateTests.cpp covers how
// ManagerLogic gathers these values).

#include "manager/StateDocument.h"
#include "registry/CatalogReader.h"
#include "support/CacheAddressCases.h"

#include <gtest/gtest.h>

namespace
{
    using hub::InstalledArtifact;

    // The appUpdate object expected when there is no usable manager entry: unknown state, empty
    // texts, zero size, both flags false and an empty changelog.
    const char* const noUpdate = R"({"state":"unknown","version":"","released":"","size":0,"busy":false,"ready":false,"changelog":[],"product":"tarvo-manager"})";
    // Set as fetchedAt on every parsed catalog; stateDoc expects it back verbatim.
    const char* const fetched = "2026-06-01T08:00:00.000Z";
    // juce::Time counts months from zero, so 5 is the sixth month; the final false makes the
    // fields UTC.
    const juce::int64 june15 = juce::Time (2026, 5, 15, 12, 0, 0, 0, false).toMilliseconds();   // 15 June 2026, UTC

    // Builds the whole expected root in the key order build() must produce. By default there is no
    // update, no notice and a ready catalog.
    juce::String stateDoc (const juce::String& products, const juce::String& appUpdate = noUpdate,
                           const juce::String& notice = "null", bool catalogReady = true,
                           const juce::String& fetchedAt = fetched)
    {
        // The trust members follow catalogReady: either the values inputs() gives a parsed catalog
        // (serial 3 and its expiry), or the defaults of an empty one with serial -1. The last four
        // members come from hub::identity, so their values are never fixed in this file.
        return "{\"products\":" + products + ",\"appUpdate\":" + appUpdate + ",\"notice\":" + notice
               + ",\"catalogReady\":" + (catalogReady ? "true" : "false") + ",\"fetchedAt\":\"" + fetchedAt + "\","
               + (catalogReady ? R"("catalogVerified":true,"catalogSerial":3,"catalogExpires":"2026-07-01T00:00:00Z","catalogExpired":false,"catalogTrust":"",)"
                               : R"("catalogVerified":false,"catalogSerial":-1,"catalogExpires":"","catalogExpired":false,"catalogTrust":"",)")
               + "\"appVersion\":\"1.0.0\",\"buildStamp\":\"" + hub::identity::buildStamp() + "\",\"downloadsUrl\":\""
               + hub::identity::downloadsUrl + "\",\"supportMail\":\"" + hub::identity::supportMail + "\"}";
    }

    // The catalog entry of grumbot-2 as the catalog below describes it, up to "latestChannel".
    juce::String grumbotHead (const juce::String& latest, const juce::String& channel,
                              const juce::String& mascot = {}, const juce::String& module = {})
    {
        // The expected shopUrl is the "de" entry of the catalog's address map. mascot and
        // mascotModule stay empty text unless a case has cached files.
        return R"({"id":"grumbot-2","name":"Grumbot 2","tagline":"Grumbles at your mix","mascot":")" + mascot
               + R"(","mascotModule":")" + module + R"(","mascotMotion":"stomp","landingUrl":"https://www.tarvo.de/grumbot-2",)"
               + R"("shopUrl":"https://shop.tarvo.de/de/grumbot-2","latest":")" + latest + R"(","latestChannel":")" + channel + "\",";
    }

    // Tail for a catalog product with no matching bundle: installedVersion is null rather than
    // empty text, and locations is an empty array.
    const char* const notInstalledTail = R"("installed":false,"installedVersion":null,"duplicate":false,"conflict":false,"update":false,"locations":[]})";

    // extra is spliced after the products array, inside the root object, to add "notices" or
    // "manager".
    juce::String grumbotCatalog (const juce::String& latestObject, const juce::String& extra = {})
    {
        return R"({"products":[{"id":"grumbot-2","name":"Grumbot 2","tagline":"Grumbles at your mix","mascotMotion":"stomp",
                   "landingUrl":"https://www.tarvo.de/grumbot-2","shopUrl":{"en":"https://shop.tarvo.de/en/grumbot-2","de":"https://shop.tarvo.de/de/grumbot-2"},
                   "latest":)" + latestObject + "}]" + extra + "}";
    }

    // Inputs with this catalog (its manager entry written for "macos", verified,
    // serial 3, expiring 1 July 2026), nothing installed, no cached files, at 15 June 2026.
    hub::StateDocument::Inputs inputs (const juce::String& catalogJson = {})
    {
        hub::StateDocument::Inputs in;
        // Empty text leaves the catalog default-built; the document reports such a catalog as not
        // ready, with fetchedAt empty.
        if (catalogJson.isNotEmpty())
        {
            // "macos" chooses which key of the manager object is read, whatever system runs the
            // test.
            EXPECT_TRUE (hub::CatalogReader::parseCatalog (catalogJson, "macos", in.catalog)) << catalogJson;
            in.catalog.fetchedAt = fetched;
            // As a signed, current catalog comes from the registry index.
            in.catalog.verified = true;
            in.catalog.serial = 3;
            in.catalog.expires = "2026-07-01T00:00:00Z";
        }
        // nowMs is set in both branches, so notice windows and expiry always see a fixed time.
        in.nowMs = june15;
        return in;
    }

    InstalledArtifact bundle (const juce::String& id, InstalledArtifact::Format format, InstalledArtifact::Scope scope,
                              const juce::String& version, const juce::String& path, const juce::String& name = "G2")
    {
        // Only the fields the document reads are filled in.
        InstalledArtifact a;
        a.format = format;
        a.scope = scope;
        a.path = path;
        a.bundleId = id;
        a.name = name;
        a.version = version;
        return a;
    }

    juce::String location (const char* format, const char* scope, const juce::String& version, const juce::String& path)
    {
        // Expected member order of a location: format, scope, version, path.
        return juce::String ("{\"format\":\"") + format + "\",\"scope\":\"" + scope + "\",\"version\":\"" + version
               + "\",\"path\":\"" + path + "\"}";
    }

    // Serialises on one line. JUCE objects keep insertion order, so comparing these texts checks
    // keys, their order and value types together.
    juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

    juce::String normalised (const juce::String& text)
    {
        // Parses and re-serialises the expected text, so spacing and line breaks in the raw
        // literals do not count. A parse failure is reported together with the text.
        juce::var parsed;
        const auto r = juce::JSON::parse (text, parsed);
        EXPECT_TRUE (r.wasOk()) << r.getErrorMessage() << "\n" << text;
        return json (parsed);
    }

    void expectDocument (const hub::StateDocument::Inputs& in, const juce::String& expected)
    {
        // Compares the build output with the normalised expectation as a whole, so a missing,
        // extra or reordered member fails.
        EXPECT_EQ (json (hub::StateDocument::build (in)), normalised (expected));
    }
}

TEST (StateDocument, NoCatalogShowsEveryInstalledProductAsOrphan)
{
    using A = InstalledArtifact;
    auto in = inputs();
    // Two VST3 bundles of one table id (1.0 system, 1.2.0 user), an unversioned AU of another
    // table id, and one bundle id the table does not know.
    in.installs = hub::ProductInstall::group ({ bundle ("de.tarvo.grumbot2", A::VST3, A::System, "1.0", "/s/G2.vst3"),
                                                bundle ("de.tarvo.hissmoth", A::AU, A::User, "", "/u/Hiss.component", "Hiss"),
                                                bundle ("de.tarvo.grumbot2", A::VST3, A::User, "1.2.0", "/u/G2.vst3"),
                                                bundle ("de.tarvo.other", A::VST3, A::User, "3.0", "/u/Other.vst3", "Other") });

    // Table products by their key and name; an identifier the table does not know by
    // itself and its bundle's name.
    expectDocument (in, stateDoc (R"([
        {"id":"grumbot-2","name":"Grumbot 2","tagline":"","installed":true,"installedVersion":"1.2.0","duplicate":true,"conflict":true,"update":false,"orphan":true},
        {"id":"hissmoth","name":"Hissmoth","tagline":"","installed":true,"installedVersion":"","duplicate":false,"conflict":false,"update":false,"orphan":true},
        {"id":"de.tarvo.other","name":"Other","tagline":"","installed":true,"installedVersion":"3.0","duplicate":false,"conflict":false,"update":false,"orphan":true}])",
                                  noUpdate, "null", false, ""));
}

TEST (StateDocument, CatalogProductsUnknownToTheTableAreNeverInstalled)
{
    using A = InstalledArtifact;
    // "Hissmoth" and "hissmoth" stay separate products. A missing name falls back to the id, not
    // to the table's name, and the entry with only a beta gets channel "beta".
    auto in = inputs (R"({"products":[{"id":"zapper","name":"Zapper","latest":{"stable":"1.0"}},
                                      {"id":"Hissmoth"},
                                      {"id":"hissmoth","tagline":"Moths","latest":{"beta":"0.9b1"}}]})");
    // This bundle matches no catalog product, so it is appended after the catalog entries as an
    // orphan, without mascot or locations.
    in.installs = hub::ProductInstall::group ({ bundle ("de.tarvo.grumbot2", A::VST3, A::System, "2.0", "/s/G2.vst3") });   // in the table, not in the catalog

    // Defaults for members the catalog leaves out: motion "walk", every other text empty.
    const juce::String entryHead = R"("mascot":"","mascotModule":"","mascotMotion":"walk","landingUrl":"","shopUrl":"",)";
    // Catalog products keep catalog order. With neither stable nor beta, latest is empty and the
    // channel stays "stable".
    expectDocument (in, stateDoc ("[{\"id\":\"zapper\",\"name\":\"Zapper\",\"tagline\":\"\"," + entryHead
                                  + "\"latest\":\"1.0\",\"latestChannel\":\"stable\"," + notInstalledTail
                                  + ",{\"id\":\"Hissmoth\",\"name\":\"Hissmoth\",\"tagline\":\"\"," + entryHead
                                  + "\"latest\":\"\",\"latestChannel\":\"stable\"," + notInstalledTail
                                  + ",{\"id\":\"hissmoth\",\"name\":\"hissmoth\",\"tagline\":\"Moths\"," + entryHead
                                  + "\"latest\":\"0.9b1\",\"latestChannel\":\"beta\"," + notInstalledTail
                                  + R"(,{"id":"grumbot-2","name":"Grumbot 2","tagline":"","installed":true,"installedVersion":"2.0","duplicate":false,"conflict":false,"update":false,"orphan":true}])"));
}

TEST (StateDocument, InstalledVersionsUpdatesDuplicatesAndConflicts)
{
    // The four folder kinds, each a scope combined with a format.
    enum Folder { sysVst3, sysAu, usrVst3, usrAu };
    struct Bundle { Folder folder; const char* version; };
    struct Case
    {
        const char* name;
        const char* latestObject;          // the catalog's "latest"
        std::vector<Bundle> bundles;       // in scan order
        const char* latest;
        const char* channel;
        const char* installed;             // "installedVersion" .. "update"
    };

    // Here duplicate is set when one format sits in two folders (system and user VST3, or system
    // and user AU), never for a VST3 beside an AU. conflict is set only when those duplicates
    // differ as text, so 1.2 against 1.2.0 conflicts. A bundle with empty version text is passed
    // over when another has one. An empty installed version needs any latest except the all-zero
    // one. An empty stable falls through to beta.
    const Case cases[] = {
        { "AU lags behind VST3", R"({"stable":"2.0.0"})", { { sysVst3, "2.0.0" }, { sysAu, "1.9.0" } }, "2.0.0", "stable",
          R"("installedVersion":"1.9.0","duplicate":false,"conflict":false,"update":true)" },
        { "both formats current", R"({"stable":"2.0.0"})", { { sysVst3, "2.0.0" }, { usrAu, "2.0.0" } }, "2.0.0", "stable",
          R"("installedVersion":"2.0.0","duplicate":false,"conflict":false,"update":false)" },
        { "system and user VST3 differ", R"({"stable":"1.1"})", { { sysVst3, "1.0" }, { usrVst3, "1.1" } }, "1.1", "stable",
          R"("installedVersion":"1.1","duplicate":true,"conflict":true,"update":false)" },
        { "the highest VST3 is compared", R"({"stable":"1.2"})", { { sysVst3, "1.0" }, { usrVst3, "1.1" } }, "1.2", "stable",
          R"("installedVersion":"1.1","duplicate":true,"conflict":true,"update":true)" },
        { "same version twice", R"({"stable":"1.1"})", { { sysAu, "1.1" }, { usrAu, "1.1" } }, "1.1", "stable",
          R"("installedVersion":"1.1","duplicate":true,"conflict":false,"update":false)" },
        { "1.2 and 1.2.0 are different texts", R"({"stable":"1.2"})", { { sysAu, "1.2" }, { usrAu, "1.2.0" } }, "1.2", "stable",
          R"("installedVersion":"1.2","duplicate":true,"conflict":true,"update":false)" },
        { "no version text at all", R"({"stable":"1.0"})", { { sysVst3, "" }, { usrAu, "" } }, "1.0", "stable",
          R"("installedVersion":"","duplicate":false,"conflict":false,"update":true)" },
        { "all-zero latest is not newer than nothing", R"({"stable":"0.0"})", { { sysVst3, "" } }, "0.0", "stable",
          R"("installedVersion":"","duplicate":false,"conflict":false,"update":false)" },
        { "an AU without version does not hold the product back", R"({"stable":"1.0"})", { { sysVst3, "1.0" }, { usrAu, "" } }, "1.0", "stable",
          R"("installedVersion":"1.0","duplicate":false,"conflict":false,"update":false)" },
        { "no latest version in the catalog", R"({})", { { sysVst3, "1.0" }, { sysAu, "0.9" } }, "", "stable",
          R"("installedVersion":"1.0","duplicate":false,"conflict":false,"update":false)" },
        { "only a beta is listed", R"({"stable":"","beta":"2.1.0-beta2"})", { { sysVst3, "2.0.0" } }, "2.1.0-beta2", "beta",
          R"("installedVersion":"2.0.0","duplicate":false,"conflict":false,"update":true)" },
        { "stable wins over beta", R"({"stable":"2.0.0","beta":"2.1.0-beta2"})", { { sysVst3, "2.0.0" } }, "2.0.0", "stable",
          R"("installedVersion":"2.0.0","duplicate":false,"conflict":false,"update":false)" },
        { "installed newer than the catalog", R"({"stable":"1.0"})", { { sysVst3, "1.5" }, { sysAu, "1.4" } }, "1.0", "stable",
          R"("installedVersion":"1.5","duplicate":false,"conflict":false,"update":false)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = inputs (grumbotCatalog (c.latestObject));

        // scanned and locations are built together, so the expected locations follow scan order
        // with the same paths and versions.
        std::vector<InstalledArtifact> scanned;
        juce::StringArray locations;
        int n = 0;
        for (auto& b : c.bundles)
        {
            const bool au = b.folder == sysAu || b.folder == usrAu;
            const bool system = b.folder == sysVst3 || b.folder == sysAu;
            // Path from scope and format, numbered by n so no two bundles share a path. For
            // example, a system AU second in scan order gives /Library/Components/G2-1.component.
            const auto path = juce::String (system ? "/Library/" : "/home/") + (au ? "Components/" : "VST3/")
                              + "G2-" + juce::String (n++) + (au ? ".component" : ".vst3");
            scanned.push_back (bundle ("de.tarvo.grumbot2", au ? InstalledArtifact::AU : InstalledArtifact::VST3,
                                       system ? InstalledArtifact::System : InstalledArtifact::User, b.version, path));
            locations.add (location (au ? "AU" : "VST3", system ? "System" : "User", b.version, path));
        }
        // group() turns the flat scan into per-product installs, the form Inputs takes.
        in.installs = hub::ProductInstall::group (scanned);

        expectDocument (in, stateDoc ("[" + grumbotHead (c.latest, c.channel) + "\"installed\":true," + c.installed
                                      + ",\"locations\":[" + locations.joinIntoString (",") + "]}]"));
    }
}

TEST (StateDocument, NotInstalledCatalogEntry)
{
    expectDocument (inputs (grumbotCatalog (R"({"stable":"3.0"})")),
                    stateDoc ("[" + grumbotHead ("3.0", "stable") + notInstalledTail + "]"));
}

TEST (StateDocument, MascotPathsCarryTheLaterStampOfTheCachedFiles)
{
    // 999 and 500 ms show that the milliseconds are dropped, not rounded.
    const juce::int64 older = 1767225600999;   // stamps in whole seconds: 1767225600
    const juce::int64 newer = 1767312000500;   // 1767312000

    struct Case
    {
        const char* name;
        std::map<juce::String, juce::int64> files;
        const char* mascot;
        const char* module;
    };
    // The stamp is the later file's time in whole seconds, shared by both addresses whichever file
    // is newer. For example, 1767312000500 gives v=1767312000. A stamp of 0 still gives ?v=0.
    // Files named for another product id are ignored.
    const Case cases[] = {
        { "image only", { { "grumbot-2.svg", older } }, "/mascots/grumbot-2.svg?v=1767225600", "" },
        { "both, script newer", { { "grumbot-2.svg", older }, { "grumbot-2.mjs", newer } },
          "/mascots/grumbot-2.svg?v=1767312000", "/mascots/grumbot-2.mjs?v=1767312000" },
        { "both, image newer", { { "grumbot-2.svg", newer }, { "grumbot-2.mjs", older } },
          "/mascots/grumbot-2.svg?v=1767312000", "/mascots/grumbot-2.mjs?v=1767312000" },
        { "script only", { { "grumbot-2.mjs", older } }, "", "/mascots/grumbot-2.mjs?v=1767225600" },
        { "dated 1970", { { "grumbot-2.svg", 0 } }, "/mascots/grumbot-2.svg?v=0", "" },
        { "another product's files", { { "grumbot-lite.svg", older } }, "", "" },
        { "nothing cached", {}, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = inputs (grumbotCatalog (R"({"stable":"1.0"})"));
        // Cache file names mapped to their stamps in milliseconds; only the names derived from
        // catalog ids are looked up.
        in.mascotFiles = c.files;
        expectDocument (in, stateDoc ("[" + grumbotHead ("1.0", "stable", c.mascot, c.module) + notInstalledTail + "]"));
    }
}

TEST (StateDocument, ProductIdThatCouldLeaveTheMascotFolderGetsNoMascot)
{
    // One id contains ".." and the other starts with "~"; both are kept as products, with their
    // names falling back to the ids.
    auto in = inputs (R"({"products":[{"id":"../escape"},{"id":"~home"}]})");
    // Files exist under exactly those names, yet the expected entries carry empty mascot members.
    in.mascotFiles = { { "../escape.svg", 1000 }, { "../escape.mjs", 1000 }, { "~home.svg", 1000 } };

    const juce::String tail = R"("mascot":"","mascotModule":"","mascotMotion":"walk","landingUrl":"","shopUrl":"","latest":"","latestChannel":"stable",)";
    expectDocument (in, stateDoc (R"([{"id":"../escape","name":"../escape","tagline":"",)" + tail + notInstalledTail
                                  + R"(,{"id":"~home","name":"~home","tagline":"",)" + tail + notInstalledTail + "]"));

    // Nor is anything looked for under such names.
    const auto names = hub::StateDocument::cacheFileNames (in.catalog);
    // cacheFileNames gives no mascot names for such ids, so nothing is looked for under them.
    EXPECT_TRUE (names.mascots.isEmpty()) << names.mascots.joinIntoString (",");
}

TEST (StateDocument, CacheFileNamesAreThoseTheDocumentCanUse)
{
    // latest is empty here; only the two notices matter, each with an id and an image address.
    auto in = inputs (grumbotCatalog ("{}", R"(,"notices":[{"id":"sale","image":"https://localhost/b.svg"},{"id":"spring","image":"https://localhost/c.svg"}])"));
    const auto names = hub::StateDocument::cacheFileNames (in.catalog);
    // Per product, the .svg name comes before the .mjs name. Banners get one .svg per notice id,
    // in notice order.
    EXPECT_EQ (names.mascots.joinIntoString (","), "grumbot-2.svg,grumbot-2.mjs");
    EXPECT_EQ (names.banners.joinIntoString (","), "sale.svg,spring.svg");
}

TEST (StateDocument, ManagerUpdateStates)
{
    struct Case
    {
        const char* name;
        const char* manager;   // the catalog's "manager" value
        bool busy, ready;      // the self-updater's flags
        const char* expected;
    };
    // The optional fields. %F in the case texts is replaced by them, so complete entries stay
    // short.
    const char* const full = R"("url":"https://localhost/m.pkg","sha256":"ab12","released":"2026-06-01","size":4096,"changelog":["Faster scan","Fixes"])";
    // This build's version is 1.0.0: 1.0.1 is "available", while 1.0.0 and 0.9.9 are "upToDate". A
    // minimum of 1.1 makes the state "required"; a minimum equal to the build keeps it
    // "available". Without address or digest the state is "unknown": released and changelog are
    // dropped, but version and size are kept (7 in "no address"). busy and ready copy the
    // self-updater's flags and leave the state alone.
    const Case cases[] = {
        { "same version", R"({"macos":{"version":"1.0.0",%F}})", false, false,
          R"({"state":"upToDate","version":"1.0.0","released":"2026-06-01","size":4096,"busy":false,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "newer version", R"({"macos":{"version":"1.0.1",%F}})", false, false,
          R"({"state":"available","version":"1.0.1","released":"2026-06-01","size":4096,"busy":false,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "newer version being fetched", R"({"macos":{"version":"1.0.1",%F}})", true, false,
          R"({"state":"available","version":"1.0.1","released":"2026-06-01","size":4096,"busy":true,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "newer version ready", R"({"macos":{"version":"1.0.1",%F}})", false, true,
          R"({"state":"available","version":"1.0.1","released":"2026-06-01","size":4096,"busy":false,"ready":true,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "older version", R"({"macos":{"version":"0.9.9",%F}})", false, false,
          R"({"state":"upToDate","version":"0.9.9","released":"2026-06-01","size":4096,"busy":false,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "minimum above this version", R"({"macos":{"version":"1.2","minSupported":"1.1",%F}})", false, false,
          R"({"state":"required","version":"1.2","released":"2026-06-01","size":4096,"busy":false,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "minimum equal to this version", R"({"macos":{"version":"1.2","minSupported":"1.0.0",%F}})", false, false,
          R"({"state":"available","version":"1.2","released":"2026-06-01","size":4096,"busy":false,"ready":false,"changelog":["Faster scan","Fixes"],"product":"tarvo-manager"})" },
        { "no address", R"({"macos":{"version":"1.2","minSupported":"1.1","url":"","sha256":"ab12","size":7}})", false, false,
          R"({"state":"unknown","version":"1.2","released":"","size":7,"busy":false,"ready":false,"changelog":[],"product":"tarvo-manager"})" },
        { "no digest", R"({"macos":{"version":"1.2","url":"https://localhost/m.pkg"}})", false, false,
          R"({"state":"unknown","version":"1.2","released":"","size":0,"busy":false,"ready":false,"changelog":[],"product":"tarvo-manager"})" },
        { "no entry for this system", R"({"windows":{"version":"9"}})", false, false, noUpdate },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The manager object goes into the catalog root after the products.
        auto in = inputs (grumbotCatalog ("{}", ",\"manager\":" + juce::String (c.manager).replace ("%F", full)));
        in.updateBusy = c.busy;
        in.updateReady = c.ready;
        expectDocument (in, stateDoc ("[" + grumbotHead ("", "stable") + notInstalledTail + "]", c.expected));
    }
}

TEST (StateDocument, NoticeNeedsItsCachedBannerAndAnHttpsLink)
{
    struct Case
    {
        const char* name;
        const char* url;
        bool bannerCached;
        const char* expected;
    };
    const Case cases[] = {
        { "cached banner, https link", "https://www.tarvo.de/sale", true,
          R"({"id":"summer-sale","image":"/banners/summer-sale.svg?v=1767225600","url":"https://www.tarvo.de/sale"})" },
        { "plain http link", "http://www.tarvo.de/sale", true,
          R"({"id":"summer-sale","image":"/banners/summer-sale.svg?v=1767225600","url":""})" },
        { "upper-case scheme", "HTTPS://www.tarvo.de/sale", true,
          R"({"id":"summer-sale","image":"/banners/summer-sale.svg?v=1767225600","url":""})" },
        { "script link", "javascript:alert(1)", true,
          R"({"id":"summer-sale","image":"/banners/summer-sale.svg?v=1767225600","url":""})" },
        { "banner not cached yet", "https://www.tarvo.de/sale", false, "null" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The from/until window brackets the fixed time that inputs() sets.
        auto in = inputs (grumbotCatalog ("{}", R"(,"notices":[{"id":"summer-sale","image":"https://localhost/b.svg","url":")"
                                                    + juce::String (c.url) + R"(","from":"2026-06-01","until":"2026-07-01"}])"));
        if (c.bannerCached)
            in.bannerFiles = { { "summer-sale.svg", 1767225600999 } };
        expectDocument (in, stateDoc ("[" + grumbotHead ("", "stable") + notInstalledTail + "]", noUpdate, c.expected));
    }
}

TEST (StateDocument, NoticeWindowAndDismissals)
{
    // Priorities 2, 1 and 9. The one with priority 9 opens only after the fixed time.
    auto in = inputs (grumbotCatalog ("{}", R"(,"notices":[{"id":"a","image":"https://localhost/a.svg","priority":2},
                                                           {"id":"b","image":"https://localhost/b.svg","priority":1},
                                                           {"id":"later","image":"https://localhost/l.svg","priority":9,"from":"2026-07-01"}])"));
    in.bannerFiles = { { "a.svg", 1767225600000 }, { "b.svg", 1767225600000 }, { "later.svg", 1767225600000 } };
    const auto products = "[" + grumbotHead ("", "stable") + notInstalledTail + "]";

    // The open notice with the highest priority is shown: "later" has priority 9 but has not
    // begun, so a (2) beats b (1).
    expectDocument (in, stateDoc (products, noUpdate, R"({"id":"a","image":"/banners/a.svg?v=1767225600","url":""})"));

    // Dismissing a hands the place to b, the next open notice.
    in.dismissedNotices = { "a" };
    expectDocument (in, stateDoc (products, noUpdate, R"({"id":"b","image":"/banners/b.svg?v=1767225600","url":""})"));

    // Month index 6 moves the clock past "later"'s start, and its priority of 9 now wins.
    in.nowMs = juce::Time (2026, 6, 2, 12, 0, 0, 0, false).toMilliseconds();   // 2 July 2026: "later" has begun
    expectDocument (in, stateDoc (products, noUpdate, R"({"id":"later","image":"/banners/later.svg?v=1767225600","url":""})"));
}

TEST (StateDocument, CacheAddressesArePercentEncoded)
{
    // Pairs of an id and its expected encoding, shared with the tests of cache addresses
    // elsewhere.
    for (auto& c : test::cacheAddressCases())
    {
        SCOPED_TRACE (c.id.toStdString());
        // addressSegment percent-encodes the id and leaves the ".svg" suffix as it is.
        EXPECT_EQ (hub::StateDocument::addressSegment (c.id + ".svg"), juce::String (c.encoded) + ".svg");

        auto in = inputs();
        // A catalog made directly, without parsing, holding only this product.
        hub::CatalogProduct p;
        p.id = c.id;
        in.catalog.products.push_back (p);
        // An .svg stamped 2000 ms and an .mjs stamped 1000 ms: both addresses carry v=2, the later
        // stamp in seconds.
        in.mascotFiles = { { c.id + ".svg", 2000 }, { c.id + ".mjs", 1000 } };
        const auto doc = hub::StateDocument::build (in);
        EXPECT_EQ (doc["products"][0]["mascot"].toString(), "/mascots/" + juce::String (c.encoded) + ".svg?v=2");
        EXPECT_EQ (doc["products"][0]["mascotModule"].toString(), "/mascots/" + juce::String (c.encoded) + ".mjs?v=2");
    }
}

TEST (StateDocument, RootFactsNameTheVendorPages)
{
    // Empty inputs are enough, because these members do not depend on the catalog.
    const auto doc = hub::StateDocument::build (inputs());

    // Checks the form of the root facts rather than their text: an https address on the vendor
    // host ending in the installers anchor, a mail address, and a build stamp matching a
    // fixed-width pattern.
    const juce::URL downloads (doc["downloadsUrl"].toString());
    EXPECT_TRUE (doc["downloadsUrl"].toString().startsWith ("https://"));
    EXPECT_EQ (downloads.getDomain(), hub::identity::vendorWebHost);
    EXPECT_TRUE (doc["downloadsUrl"].toString().endsWith ("/downloads#installers"));
    EXPECT_TRUE (doc["supportMail"].toString().containsChar ('@'));
    EXPECT_EQ (doc["buildStamp"].toString(), hub::identity::buildStamp());
    EXPECT_TRUE (doc["buildStamp"].toString().matchesWildcard ("??? ?? ???? ??:??:??", false));
    // The appUpdate product key is fixed, so the page can tell the manager's own job apart from
    // product jobs.
    EXPECT_EQ (doc["appUpdate"]["product"].toString(), "tarvo-manager") << "the page tells the manager's own job by this key";
}

TEST (StateDocument, SameInputsGiveTheSameDocument)
{
    using A = InstalledArtifact;
    auto in = inputs (grumbotCatalog (R"({"stable":"2.0"})", R"(,"notices":[{"id":"a","image":"https://localhost/a.svg"}])"));
    // One installed bundle and one cached file each for mascot and banner, so every part of the
    // document is filled in.
    in.installs = hub::ProductInstall::group ({ bundle ("de.tarvo.grumbot2", A::VST3, A::User, "1.0", "/u/G2.vst3") });
    in.mascotFiles = { { "grumbot-2.svg", 5000 } };
    in.bannerFiles = { { "a.svg", 5000 } };
    // Two builds from the same inputs must serialise to the same text, member order included.
    EXPECT_EQ (json (hub::StateDocument::build (in)), json (hub::StateDocument::build (in)));
}

TEST (StateDocument, CatalogTrustMembersSayWhatThePageShows)
{
    // The five members the page's footer reads, for each state of the catalog in use.
    struct Case
    {
        const char* what;
        bool loaded, verified, expired;
        juce::int64 serial;
        const char* expires;
        const char* refusal;
        const char* expected;   // catalogVerified, catalogSerial, catalogExpires, catalogExpired, catalogTrust
    };
    // An expired catalog reports the expiry text even over a stored refusal. A loaded but
    // unverified catalog reports the not-signed text though its refusal is empty. With no catalog,
    // a refusal passes through as it is, and none stays empty.
    const Case cases[] = {
        { "verified and current", true, true, false, 12, "2026-07-01T00:00:00Z", "",
          R"(true|12|2026-07-01T00:00:00Z|false|)" },
        { "expired: still shown, marked",  true, true, true, 12, "2026-06-01T00:00:00Z", "",
          R"(true|12|2026-06-01T00:00:00Z|true|The catalog has expired)" },
        { "an older catalog stays after a refused refresh", true, true, false, 12, "2026-07-01T00:00:00Z",
          "The catalog is older than the one already seen",
          R"(true|12|2026-07-01T00:00:00Z|false|The catalog is older than the one already seen)" },
        { "expired and the refresh refused: expired first", true, true, true, 12, "2026-06-01T00:00:00Z",
          "The catalog is not signed by TARVO", R"(true|12|2026-06-01T00:00:00Z|true|The catalog has expired)" },
        { "a build without keys, an unsigned catalog", true, false, false, -1, "", "",
          R"(false|-1||false|The catalog is not signed by TARVO)" },
        { "no catalog at all", false, false, false, -1, "", "", R"(false|-1||false|)" },
        { "no catalog, the only one refused", false, false, false, -1, "", "The catalog is not signed by TARVO",
          R"(false|-1||false|The catalog is not signed by TARVO)" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // loaded decides whether a catalog is parsed; the trust fields are then overwritten from
        // the case.
        auto in = inputs (c.loaded ? grumbotCatalog (R"({"stable":"2.0"})") : juce::String());
        in.catalog.verified = c.verified;
        in.catalog.expired = c.expired;
        in.catalog.serial = c.serial;
        in.catalog.expires = c.expires;
        in.catalog.refusal = c.refusal;
        const auto doc = hub::StateDocument::build (in);
        // The serial must come out as a number type, not as text.
        ASSERT_TRUE (doc["catalogSerial"].isInt64() || doc["catalogSerial"].isInt());
        // The five members joined by "|" in the same order as the expected texts.
        const juce::String seen = juce::String ((bool) doc["catalogVerified"] ? "true" : "false") + "|" + doc["catalogSerial"].toString()
                                  + "|" + doc["catalogExpires"].toString() + "|" + ((bool) doc["catalogExpired"] ? "true" : "false")
                                  + "|" + doc["catalogTrust"].toString();
        // Types are checked as well: both flags must be booleans and the trust member must be
        // text.
        EXPECT_TRUE (doc["catalogVerified"].isBool() && doc["catalogExpired"].isBool() && doc["catalogTrust"].isString());
        EXPECT_EQ (seen, c.expected);
    }
}

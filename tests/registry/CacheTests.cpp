// The refresh against the sample registry in tests/support/fixtures/registry (with the
// sample mascots), the cache file it leaves, ids that must not name files outside the
// cache folders, servers that never answer, and a writer killed mid-write.
#include "registry/ReleaseIndex.h"
#include "support/MessagePump.h"
#include "support/SignedCatalog.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using hub::CatalogSnapshot;
using hub::ReleaseIndex;

namespace
{
    // Root of the fixture folders; the registry and mascots subfolders are copied from here, and
    // later the cached files are compared byte for byte against these originals.
    const juce::File fixtures (FERNHALL_FIXTURES);

    // Every field of a snapshot as text, one per line, so that two snapshots compare
    // whole and a difference shows where it is.
    juce::String dump (const CatalogSnapshot& s, bool withReleases)
    {
        juce::StringArray lines;
        // fetchedAt is always the first line on its own, so a caller that wants to ignore it can
        // drop everything up to the first newline, as the first test does.
        lines.add ("fetchedAt " + s.fetchedAt);
        for (auto& p : s.products)
        {
            // Fields are joined with '|' and empty values keep their slot, so a missing value
            // shows as '||' and the later fields never shift position.
            lines.add ("product " + juce::StringArray { p.id, p.name, p.tagline, p.mascot, p.mascotModule, p.mascotMotion,
                                                        p.landingUrl, p.shopUrl, p.latestStable, p.latestBeta }.joinIntoString ("|"));
            // With withReleases false the release and artifact lines are left out, so a snapshot
            // read back without releases can still be compared whole with a fresh one.
            if (! withReleases)
                continue;
            for (auto& r : p.releases)
            {
                // A yanked release shows as 'yanked', otherwise as '-'; changelog entries are
                // joined with ';' so the list fits one field. For example, the expected line for
                // the yanked release ends in '|yanked|' because its changelog is empty.
                lines.add ("  release " + juce::StringArray { r.version, r.channel, r.released, r.buildRef, r.yanked ? "yanked" : "-",
                                                              r.changelog.joinIntoString (";") }.joinIntoString ("|"));
                for (auto& a : r.artifacts)
                    lines.add ("    artifact " + juce::StringArray { a.kind, a.platform, a.filename, a.url, a.sha256,
                                                                     juce::String (a.size), a.minOs }.joinIntoString ("|"));
            }
        }
        const auto& m = s.manager;
        // The manager line is written once whatever the snapshot holds, so a missing manager shows
        // as empty slots rather than as a missing line.
        lines.add ("manager " + juce::StringArray { m.version, m.minSupported, m.released, m.filename, m.url, m.sha256,
                                                    juce::String (m.size), m.changelog.joinIntoString (";") }.joinIntoString ("|"));
        // Notices come last, in snapshot order, after the manager line.
        for (auto& n : s.notices)
            lines.add ("notice " + juce::StringArray { n.id, n.image, n.url, n.from, n.until, juce::String (n.priority) }.joinIntoString ("|"));
        return lines.joinIntoString ("\n");
    }

    // Turns the asynchronous refresh into a blocking call: the callback stores the result and the
    // message loop is pumped until it arrives or timeoutMs passes. The 30000 ms default is above
    // the time limits the hang tests check against.
    ReleaseIndex::Result refreshNow (ReleaseIndex& index, int timeoutMs = 30000)
    {
        std::optional<ReleaseIndex::Result> result;
        index.refreshAsync ([&] (ReleaseIndex::Result r) { result = r; });
        EXPECT_TRUE (test::pumpUntil ([&] { return result.has_value(); }, timeoutMs));
        // When no answer comes in time, the EXPECT above has already failed, and a failing result
        // with the message 'no answer' is returned so the caller's comparison also fails with
        // readable text.
        return result.value_or (ReleaseIndex::Result { false, false, "no answer" });
    }

    juce::String describe (const ReleaseIndex::Result& r)
    {
        // Folds a Result into one string such as 'ok fresh Catalog updated' or 'not ok fresh
        // Catalog unavailable', so one comparison checks ok, fromCache and message together.
        return juce::String (r.ok ? "ok" : "not ok") + (r.fromCache ? " cache " : " fresh ") + r.message;
    }

    // Copies a fixture folder into the server's document root; "{{origin}}" in the
    // JSON documents becomes the server's origin.
    void copyFixture (const juce::File& from, const juce::File& to, const juce::String& origin)
    {
        // Walks files only, recursively; parent folders are created per file below, so an empty
        // fixture folder is not copied.
        for (auto& f : from.findChildFiles (juce::File::findFiles, true))
        {
            // Keeps the path relative to the fixture root, so registry/v1/catalog.json lands at
            // the same relative path under to.
            const auto target = to.getChildFile (f.getRelativePathFrom (from));
            target.getParentDirectory().createDirectory();
            // Only .json files are read as text and get the origin filled in; images and modules
            // are copied as raw bytes, which the byte comparison in the first test relies on.
            if (f.hasFileExtension ("json"))
                target.replaceWithText (f.loadFileAsString().replace ("{{origin}}", origin), false, false, nullptr);
            else
                f.copyFileTo (target);
        }
    }

    // Members are built in declaration order, so both folders exist before the server is
    // constructed on root.dir.
    struct SampleRegistry
    {
        test::TempFolder root { "fernhall-sample-root" };
        test::TempFolder appData { "fernhall-sample-app" };
        test::VendorServer server { root.dir };

        SampleRegistry()
        {
            // The registry fixture goes to the document root and the mascots go under /mascots,
            // which matches the mascot addresses the catalog names once {{origin}} is filled in.
            copyFixture (fixtures.getChildFile ("registry"), root.dir, server.origin());
            copyFixture (fixtures.getChildFile ("mascots"), root.dir.getChildFile ("mascots"), server.origin());
            // Signing comes last, after the origin has been written into the catalog, because the
            // signature covers the bytes exactly as they are on disk.
            resign();
        }

        // Signs the catalog as it is now on disk (after a test changed it).
        void resign() const { test::signCatalogFile (root / "registry/v1/catalog.json", test::CatalogKey::sample()); }
    };
}

TEST (SampleRegistry, RefreshReadsCombinesAndCachesEverything)
{
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    // The index keeps its cache files in appData and uses the server's origin as the registry
    // base.
    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.server.origin());

    // Taken before the refresh, so the check below can require fetchedAt to lie within a minute of
    // it.
    const auto before = juce::Time::getCurrentTime();
    EXPECT_EQ (describe (refreshNow (index)), "ok fresh Catalog updated");
    const auto s = index.snapshot();

    // The catalog decides the products; each product document only adds releases. The
    // HTML error page of hissmoth leaves it without releases.
    const auto o = reg.server.origin();
    // The expected dump without its fetchedAt line. The origin o appears wherever the fixtures
    // wrote {{origin}}, while shop and download addresses are absolute in the fixtures and stay as
    // they are.
    const juce::String expected = juce::StringArray {
        "product grumbot-2|Grumbot 2|Grumpy tape saturation with two moods|" + o + "/mascots/grumbot-2.svg|" + o + "/mascots/grumbot-2.mjs|walk|"
            "https://www.tarvo.de/grumbot-2|https://www.tarvo.de/de/shop/grumbot-2|2.1.0|2.2.0-beta.1",
        "  release 2.2.0-beta.1|beta|2026-12-02|g2-1187|-|New mood: sulky;Lower CPU use",
        "    artifact installer|macos|Grumbot2-2.2.0-beta.1.pkg|https://downloads.tarvo.de/grumbot-2/Grumbot2-2.2.0-beta.1.pkg|"
            "aa11bb22cc33dd44ee55ff6600112233445566778899aabbccddeeff00112233|48234496|11.0",
        "  release 2.1.0|stable|2026-10-14|g2-1120|-|Two moods;Bypass clicks fixed",
        "    artifact installer|macos|Grumbot2-2.1.0.pkg|https://downloads.tarvo.de/grumbot-2/Grumbot2-2.1.0.pkg|"
            "bb11bb22cc33dd44ee55ff6600112233445566778899aabbccddeeff00112233|47185920|11.0",
        "    artifact manual|any|Grumbot2.pdf|https://downloads.tarvo.de/grumbot-2/Grumbot2.pdf||1048576|",
        "  release 2.0.1|stable|||yanked|",
        "product grumbot-lite|Grumbot Lite|The small one|" + o + "/mascots/grumbot-lite.svg|" + o + "/mascots/grumbot-lite.mjs|walk||"
            "https://www.tarvo.de/en/shop/grumbot-lite|1.4.2|",
        "  release 1.4.2|stable|2026-09-01||-|",
        "    artifact installer|macos|GrumbotLite-1.4.2.pkg|https://downloads.tarvo.de/grumbot-lite/GrumbotLite-1.4.2.pkg|"
            "cc11bb22cc33dd44ee55ff6600112233445566778899aabbccddeeff00112233|20971520|",
        "product hissmoth|Hissmoth|A noise gate that flutters|" + o + "/mascots/hissmoth.svg|" + o + "/mascots/hissmoth.mjs|fly|"
            "https://www.tarvo.de/hissmoth|||0.9.0-beta.3",
        "manager 1.1.0|1.0.0|2026-11-20|TARVO-Fernhall-1.1.0.pkg|https://downloads.tarvo.de/manager/TARVO-Fernhall-1.1.0.pkg|"
            "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0|18874368|Faster catalog refresh;Banner fixes",
        "notice winter-sale|" + o + "/banners/winter-sale.svg|https://www.tarvo.de/sale|2026-12-01|2027-01-07T00:00:00+01:00|5",
    }.joinIntoString ("\n");
    // fromFirstOccurrenceOf drops the fetchedAt line, whose value changes on every run and is
    // checked separately below.
    EXPECT_EQ (dump (s, true).fromFirstOccurrenceOf ("\n", false, false), expected);

    // fetchedAt: local time with milliseconds and the zone, close to now.
    const auto fetched = juce::Time::fromISO8601 (s.fetchedAt);
    // The wildcard requires a date, a T, a time with exactly three millisecond digits, and then
    // anything; the next line requires that the remainder is a zone.
    EXPECT_TRUE (s.fetchedAt.matchesWildcard ("????" "-??" "-??T??:??:??.???*", false)) << s.fetchedAt;
    // The zone is either a trailing Z or a sign after the milliseconds dot. Looking only after the
    // last dot keeps the dashes of the date from counting as a negative offset.
    EXPECT_TRUE (s.fetchedAt.endsWithChar ('Z') || s.fetchedAt.fromLastOccurrenceOf (".", false, false).containsAnyOf ("+-")) << s.fetchedAt;
    // The absolute difference lets fetchedAt fall on either side of before, within 60 seconds.
    EXPECT_LE (std::abs ((fetched - before).inSeconds()), 60.0) << s.fetchedAt;

    // Requests: the catalog and its signature, then the product documents, then the images, modules and
    // the banner; within each group a few are fetched at once, so in any order.
    const std::vector<juce::StringArray> groups {
        { "/registry/v1/catalog.json", "/registry/v1/catalog.json.sig" },
        { "/registry/v1/products/grumbot-2.json", "/registry/v1/products/grumbot-lite.json", "/registry/v1/products/hissmoth.json" },
        { "/banners/winter-sale.svg", "/mascots/grumbot-2.mjs", "/mascots/grumbot-2.svg", "/mascots/grumbot-lite.mjs",
          "/mascots/grumbot-lite.svg", "/mascots/hissmoth.mjs", "/mascots/hissmoth.svg" },
    };
    const auto requests = reg.server.requests();
    // at counts the requests already matched by earlier groups; each group is compared with the
    // next group.size() requests in the log.
    int at = 0;
    for (auto& group : groups)
    {
        // jmin and jlimit keep the slice inside the log when fewer requests came than expected, so
        // a short log shows as a mismatch instead of reading past the end. For example, with 5
        // requests and at = 2, a group of 3 takes requests 2 to 4.
        juce::StringArray seen (requests.strings.begin() + juce::jmin (at, requests.size()),
                                juce::jlimit (0, group.size(), requests.size() - at));
        // Sorting removes the order within a group, since those fetches run at the same time; the
        // expected groups are already listed in sorted order.
        seen.sort (false);
        EXPECT_EQ (seen.joinIntoString ("\n"), group.joinIntoString ("\n"));
        at += group.size();
    }
    // Catches any requests beyond the three groups, which the slicing loop never looks at.
    EXPECT_EQ (requests.size(), at);

    // The cached files hold exactly the served bytes.
    for (auto name : { "grumbot-2.svg", "grumbot-2.mjs", "grumbot-lite.svg", "grumbot-lite.mjs", "hissmoth.svg", "hissmoth.mjs" })
    {
        // The served copy is read from the fixtures rather than from the server root, so the
        // mascot files must pass through copyFixture and the refresh unchanged.
        juce::MemoryBlock served, cached;
        fixtures.getChildFile ("mascots").getChildFile (name).loadFileAsData (served);
        reg.appData.dir.getChildFile ("mascots").getChildFile (name).loadFileAsData (cached);
        EXPECT_TRUE (served == cached) << name;
    }
    // The banner lives under the registry fixture, not under mascots, and is cached under banners/
    // in the app folder.
    EXPECT_EQ ((reg.appData / "banners/winter-sale.svg").loadFileAsString(),
               fixtures.getChildFile ("registry/banners/winter-sale.svg").loadFileAsString());

    // The cache file: {"fetchedAt", "catalog"} in that order, CR LF line ends only, the
    // catalog as served (unknown keys and dropped notices included).
    const auto cacheText = (reg.appData / "registry-cache.json").loadFileAsString();
    // Checks the exact start of the cache file: an opening brace, CR LF, a two-space indent,
    // fetchedAt equal to the snapshot's value, and then the catalog key.
    EXPECT_TRUE (cacheText.startsWith ("{\r\n  \"fetchedAt\": \"" + s.fetchedAt + "\",\r\n  \"catalog\": {")) << cacheText.substring (0, 120);
    // Removing every CR LF pair must leave no lone CR or LF, which proves every line ends with the
    // pair.
    EXPECT_FALSE (cacheText.replace ("\r\n", "").containsAnyOf ("\r\n"));
    const auto cached = juce::JSON::parse (cacheText);
    // Parsing and re-serialising both sides ignores layout and whitespace but keeps every key and
    // value, so keys the snapshot drops must still be present in the cache.
    EXPECT_EQ (juce::JSON::toString (cached["catalog"]),
               juce::JSON::toString (juce::JSON::parse ((reg.root / "registry/v1/catalog.json").loadFileAsString())));

    // Round trip: what the refresh wrote reads back as the same snapshot, without releases.
    ReleaseIndex reloaded (hub::AppFolders (reg.appData.dir), "https://localhost:1");
    ASSERT_TRUE (reloaded.loadCached());
    // The reloaded dump is taken with releases but compared with the fresh dump taken without
    // them. This shows the cache holds no release lines, while the fetchedAt line must match
    // exactly.
    EXPECT_EQ (dump (reloaded.snapshot(), true), dump (s, false));
}

TEST (SampleRegistry, ProductIdsNeverNameFilesOutsideTheMascotFolder)
{
    // The app-data folder sits inside an outer folder, and the working folder is
    // another empty one: neither may receive a file.
    test::TempFolder outer, cwd;
    // The app folder is only named here, inside outer; the listing at the end reports everything
    // the refresh created under outer.
    const auto appData = outer / "app";
    const auto previousCwd = juce::File::getCurrentWorkingDirectory();
    // The working folder is switched to an empty one, so a relative path built from an id would
    // land there; the last check requires it to stay empty.
    cwd.dir.setAsCurrentWorkingDirectory();

    test::TempFolder root;
    test::VendorServer server (root.dir);
    ASSERT_TRUE (server.running());
    copyFixture (fixtures.getChildFile ("mascots"), root.dir.getChildFile ("mascots"), server.origin());

    // The ids cover home-folder forms, slashes, parent steps, backslashes, a mix of the two, and a
    // 240-character id; only ok-id is expected to produce files.
    const juce::String hostile[] = { "~", "~root", "~/home-file", "a/b", "../up", "../../far", "..", "x\\\\y", "sub/../../z",
                                     juce::String::repeatedString ("long", 60), "ok-id" };
    juce::String products;
    // The first item gets no leading comma; every product names the same mascot image and module
    // on the server.
    for (auto& id : hostile)
        products << (products.isEmpty() ? "" : ",") << "{\"id\":\"" << id << "\",\"mascot\":\"" << server.origin()
                 << "/mascots/grumbot-2.svg\",\"mascotModule\":\"" << server.origin() << "/mascots/grumbot-2.mjs\"}";
    // The catalog is signed with the sample key so that it is accepted and the refresh reaches the
    // step that stores mascots by id.
    test::publishCatalog (root / "registry/v1/catalog.json", test::withTrustFields ("{\"products\":[" + products + "]}"),
                          test::CatalogKey::sample());

    {
        // The index lives in its own block so it is destroyed before the working folder is
        // restored and the tree is listed.
        ReleaseIndex index (hub::AppFolders (appData), server.origin());
        EXPECT_EQ (describe (refreshNow (index)), "ok fresh Catalog updated");
        // All eleven products stay in the snapshot; only the files their ids would name are held
        // back.
        EXPECT_EQ (index.snapshot().products.size(), (size_t) std::size (hostile));
    }
    previousCwd.setAsCurrentWorkingDirectory();

    juce::StringArray written;
    // Recursive listing of both files and folders, so a created folder shows up even when it is
    // empty.
    for (auto& f : outer.dir.findChildFiles (juce::File::findFilesAndDirectories, true))
        written.add (f.getRelativePathFrom (outer.dir));
    written.sort (false);
    // The exact sorted list of everything under outer. Only ok-id has mascot files, and nothing
    // appears outside app.
    EXPECT_EQ (written.joinIntoString (" "), "app app/banners app/mascots app/mascots/ok-id.mjs app/mascots/ok-id.svg app/registry-cache.json "
                                             "app/registry-serial.json app/registry-validators.json");
    EXPECT_EQ (cwd.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (SampleRegistry, OnlyHttpsAddressesAreCached)
{
    // A catalog naming a local file or a plain-HTTP address for a mascot: neither is
    // read, the older cached copy stays, and the https one beside them is cached.
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    test::TempFolder elsewhere;
    // A file outside every served and cached folder, whose contents would appear in the cache if a
    // file address were read.
    const auto secret = test::writeFile (elsewhere / "secret.svg", "<svg>" + juce::String::repeatedString ("s", 400) + "</svg>");
    const auto catalog = reg.root / "registry/v1/catalog.json";
    // The first product's image now points at a local file URL and its module at the plain-HTTP
    // origin; the signature is remade after this edit.
    catalog.replaceWithText (catalog.loadFileAsString()
                                 .replace (reg.server.origin() + "/mascots/grumbot-2.svg", juce::URL (secret).toString (false))
                                 .replace (reg.server.origin() + "/mascots/grumbot-2.mjs",
                                           reg.server.plainOrigin() + "/mascots/grumbot-2.mjs"));
    // Guards against the replace finding nothing, which would let the checks below pass without
    // testing anything.
    ASSERT_TRUE (catalog.loadFileAsString().contains ("file://"));
    reg.resign();
    // An older module copy placed before the refresh; it must survive a refused address.
    test::writeFile (reg.appData / "mascots/grumbot-2.mjs", "older copy");

    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.server.origin());
    EXPECT_EQ (describe (refreshNow (index)), "ok fresh Catalog updated");
    // The image at the file address leaves no cached file at all.
    EXPECT_FALSE ((reg.appData / "mascots/grumbot-2.svg").exists());
    EXPECT_EQ ((reg.appData / "mascots/grumbot-2.mjs").loadFileAsString(), "older copy");
    // Another product's https module is still cached, so refusing one address does not stop the
    // rest.
    EXPECT_TRUE ((reg.appData / "mascots/grumbot-lite.mjs").existsAsFile());
    // The plain-HTTP module path never appears in the server's request log.
    EXPECT_FALSE (reg.server.requests().contains ("/mascots/grumbot-2.mjs"));
}

TEST (SampleRegistry, ByteOrderMarksAreNotPartOfTheText)
{
    // A catalog and a mascot saved with a UTF-8 byte-order mark: the catalog reads, and
    // the cached mascot is the text without the mark.
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    // Puts the three UTF-8 byte-order-mark bytes in front of the file's bytes and writes the
    // result back in place.
    auto withMark = [] (const juce::File& f) {
        juce::MemoryBlock marked ("\xEF\xBB\xBF", 3);
        juce::MemoryBlock text;
        f.loadFileAsData (text);
        marked.append (text.getData(), text.getSize());
        f.replaceWithData (marked.getData(), marked.getSize());
    };
    withMark (reg.root / "registry/v1/catalog.json");
    withMark (reg.root / "mascots/hissmoth.svg");
    // The signature is remade after the mark is added, so a refusal could not come from a
    // signature mismatch.
    reg.resign();   // the mark is part of the signed bytes

    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.server.origin());
    EXPECT_EQ (describe (refreshNow (index)), "ok fresh Catalog updated");
    juce::MemoryBlock cached, original;
    (reg.appData / "mascots/hissmoth.svg").loadFileAsData (cached);
    fixtures.getChildFile ("mascots/hissmoth.svg").loadFileAsData (original);
    // The cached mascot must equal the unmarked fixture byte for byte, so the mark was stripped
    // and nothing else changed.
    EXPECT_TRUE (cached == original);
}

TEST (SampleRegistry, ServersThatNeverAnswerEndWithinTheTimeOuts)
{
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());

    // The catalog request is accepted, the TLS handshake done, and no answer ever comes.
    {
        // The origin with /hang makes the catalog request itself the one that never answers.
        ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.server.origin() + "/hang");
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ (describe (refreshNow (index)), "not ok fresh Catalog unavailable");
        // The refresh must give up within 12 s, well before refreshNow's 30 s pump limit, and
        // reports the catalog as unavailable.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 12000u);
    }

    // The catalog answers but one mascot hangs and another trickles in too slowly: the
    // refresh still ends, and the older cached copy of that mascot stays.
    const auto catalog = reg.root / "registry/v1/catalog.json";
    // The first product's image is sent to a path that hangs, and one module to a path that sends
    // its body slowly.
    catalog.replaceWithText (catalog.loadFileAsString()
                                 .replace ("/mascots/grumbot-2.svg", "/hang/mascots/grumbot-2.svg")
                                 .replace ("/mascots/hissmoth.mjs", "/slow/20/mascots/hissmoth.mjs"));
    reg.resign();
    // An older image copy whose survival is checked after the refresh.
    test::writeFile (reg.appData / "mascots/grumbot-2.svg", "older copy");
    {
        ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.server.origin());
        const auto start = juce::Time::getMillisecondCounter();
        // The pump waits up to 60 s, so a refresh slower than 30 s still fails the timing check on
        // the next line rather than coming back as 'no answer'.
        EXPECT_EQ (describe (refreshNow (index, 60000)), "ok fresh Catalog updated");
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 30000u);
        // A hanging mascot does not cost the first product its releases: all three are still read.
        EXPECT_EQ (index.snapshot().products.at (0).releases.size(), 3u);
    }
    EXPECT_EQ ((reg.appData / "mascots/grumbot-2.svg").loadFileAsString(), "older copy");
    // The slowly sent module is not cached at all, so no partial body is kept.
    EXPECT_FALSE ((reg.appData / "mascots/hissmoth.mjs").exists());
    EXPECT_TRUE ((reg.appData / "mascots/grumbot-lite.svg").existsAsFile());
}

TEST (SampleRegistry, DestroyingTheIndexStopsARefreshReadingATricklingBody)
{
    // A catalog that arrives at 150 bytes a second, fast enough for the client's
    // low-speed limit, would take minutes: the index must not wait for it when it goes.
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    // About 40000 bytes of tagline at 150 bytes a second would take roughly 267 seconds to arrive.
    test::writeFile (reg.root / "registry/v1/catalog.json",
                     R"({"products":[{"id":"a","tagline":")" + juce::String::repeatedString ("t", 40000) + R"("}]})");
    bool answered = false;
    juce::uint32 destroyMs = 0;
    {
        // Held in a unique_ptr so that its destruction can be timed on its own with reset.
        auto index = std::make_unique<ReleaseIndex> (hub::AppFolders (reg.appData.dir), reg.server.origin() + "/slow/150");
        index->refreshAsync ([&] (ReleaseIndex::Result) { answered = true; });
        // 1.5 s gives the request time to start and the body time to begin arriving before the
        // index is destroyed.
        test::pumpFor (1500);
        const auto start = juce::Time::getMillisecondCounter();
        index.reset();
        destroyMs = juce::Time::getMillisecondCounter() - start;
    }
    // Pumps after destruction so that a callback posted late would still have a chance to run and
    // set answered.
    test::pumpFor (200);
    EXPECT_LT (destroyMs, 4500u);
    EXPECT_FALSE (answered);
    EXPECT_FALSE ((reg.appData / "registry-cache.json").exists());
    // Requires that the request was actually made, so the test covers destruction mid-body and not
    // destruction before any request.
    EXPECT_TRUE (reg.server.requests().contains ("/slow/150/registry/v1/catalog.json"));
}

TEST (SampleRegistry, FollowsAtMostThreeRedirects)
{
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    // Three redirects must still reach the catalog, while four must end with the catalog
    // unavailable.
    for (auto [hops, outcome] : { std::pair<int, const char*> { 3, "ok fresh Catalog updated" }, { 4, "not ok fresh Catalog unavailable" } })
    {
        // Each case gets its own app folder; otherwise the four-hop case could fall back to the
        // catalog the three-hop case cached.
        test::TempFolder appData;
        ReleaseIndex index (hub::AppFolders (appData.dir), reg.server.origin() + "/redirect/" + juce::String (hops));
        EXPECT_EQ (describe (refreshNow (index)), outcome) << hops << " redirects";
    }
}

TEST (CacheFile, AKilledWriterNeverLeavesAHalfWrittenFile)
{
    // Two large catalogs written over each other again and again by a child process
    // that is killed at varying moments: the file always reads as one of them, whole.
    test::TempFolder dir;
    const auto target = dir / "registry-cache.json";
    // Keeps the parsed catalog, its exact bytes and the signature over those bytes together, as
    // writeCacheFile takes them.
    struct Signed { juce::var catalog; juce::MemoryBlock bytes; juce::String signature; };
    const auto key = test::CatalogKey::sample();
    auto catalogOf = [&key] (const char* prefix) {
        // 3000 products with a 60-character tagline each make the file large, so a write takes
        // long enough for a kill to land in the middle of it.
        std::string text = "{\"serial\":1,\"expires\":\"2099-01-01T00:00:00Z\",\"products\":[";
        for (int i = 0; i < 3000; ++i)
            text += (i ? "," : "") + std::string ("{\"id\":\"") + prefix + std::to_string (i) + "\",\"tagline\":\"" + std::string (60, 't') + "\"}";
        text += "]}";
        juce::MemoryBlock bytes (text.data(), text.size());
        return Signed { juce::JSON::parse (juce::String (text)), bytes, key.sign (bytes) };
    };
    const auto first = catalogOf ("first-"), second = catalogOf ("second-");
    auto write = [&target] (const char* fetchedAt, const Signed& c) {
        return ReleaseIndex::writeCacheFile (target, fetchedAt, c.catalog, c.bytes, c.signature);
    };
    // A whole file exists before the first fork, so even a kill at the very start of round 0 has a
    // complete file to fall back on.
    ASSERT_TRUE (write ("first", first).wasOk());

    for (int round = 0; round < 12; ++round)
    {
        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        // The child rewrites the file in a loop for up to 10 s; _exit ends it without running exit
        // handlers or static destructors it shares with the test process.
        if (pid == 0)
        {
            const auto end = juce::Time::getMillisecondCounter() + 10000;
            while (juce::Time::getMillisecondCounter() < end)
            {
                write ("second", second);
                write ("first", first);
            }
            ::_exit (0);
        }
        // The kill moment changes each round, from 5 ms in round 0 to 82 ms in round 11.
        juce::Thread::sleep (5 + round * 7);
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);

        ReleaseIndex index (hub::AppFolders (dir.dir), "https://localhost:1");
        // The file left by the killed writer must load every round.
        ASSERT_TRUE (index.loadCached()) << "round " << round;
        // Exactly one file remains in the folder once the index has been built.
        EXPECT_EQ (dir.dir.getNumberOfChildFiles (juce::File::findFiles), 1) << "round " << round << ": temporary file left";
        const auto s = index.snapshot();
        ASSERT_EQ (s.products.size(), 3000u) << "round " << round;
        // fetchedAt names which catalog was written, so the last id must carry the same prefix. A
        // file that mixed one write's fetchedAt with the other's catalog fails here; for example,
        // fetchedAt "second" requires the last id "second-2999".
        EXPECT_TRUE (s.products.back().id == s.fetchedAt + "-2999") << "round " << round << ": " << s.fetchedAt;
    }
}

TEST (SampleRegistry, RedirectsAreFollowedOnlyToTheVendorsHosts)
{
    // One document or file of the sample registry at a time answers with a redirect;
    // its target is a copy under /moved/. Documents may come only from the registry
    // host (localhost here), mascots and banners also from the download host (here
    // 127.0.0.1, or the real vendor host, which makes 127.0.0.1 "another host").
    SampleRegistry reg;
    ASSERT_TRUE (reg.server.running());
    const auto o = reg.server.origin();
    const auto port = juce::String (reg.server.port());
    const juce::String other = "https://127.0.0.1:" + port, plain = reg.server.plainOrigin();
    const juce::String catalog = "registry/v1/catalog.json", release = "registry/v1/products/grumbot-2.json",
                       mascot = "mascots/grumbot-2.svg", module = "mascots/grumbot-2.mjs", banner = "banners/winter-sale.svg";
    // Every file that a case redirects also gets a copy under moved/, so a followed redirect finds
    // real content.
    for (auto& path : { catalog, release, mascot, module, banner })
    {
        (reg.root / ("moved/" + path)).getParentDirectory().createDirectory();
        ASSERT_TRUE ((reg.root / path).copyFileTo (reg.root / ("moved/" + path)));
    }

    const juce::String downloadHost = "127.0.0.1", vendorHost = hub::identity::vendorDownloadHost;
    struct Case { const char* what; juce::String path; juce::String location; juce::String downloadHost; bool followed; };
    // Each case gives the path to redirect, the Location it answers with, the download host passed
    // to the index, and whether the moved copy must be requested. A relative Location such as
    // /moved/... refers to the registry origin.
    const std::vector<Case> cases {
        { "catalog to http", catalog, plain + "/moved/" + catalog, downloadHost, false },
        { "catalog to the download host", catalog, other + "/moved/" + catalog, downloadHost, false },
        { "catalog to the registry host", catalog, o + "/moved/" + catalog, downloadHost, true },
        { "catalog in 3 hops", catalog, o + "/redirect/2/moved/" + catalog, downloadHost, true },
        { "catalog in 4 hops", catalog, o + "/redirect/3/moved/" + catalog, downloadHost, false },
        { "release document to http", release, plain + "/moved/" + release, downloadHost, false },
        { "release document to the download host", release, other + "/moved/" + release, downloadHost, false },
        { "release document to the registry host", release, "/moved/" + release, downloadHost, true },
        { "mascot to the download host", mascot, other + "/moved/" + mascot, downloadHost, true },
        { "mascot to another host", mascot, other + "/moved/" + mascot, vendorHost, false },
        { "mascot to http", mascot, plain + "/moved/" + mascot, downloadHost, false },
        { "mascot module to http", module, plain + "/moved/" + module, downloadHost, false },
        { "mascot module to another host", module, other + "/moved/" + module, vendorHost, false },
        { "mascot module in 3 hops", module, o + "/redirect/2/moved/" + module, vendorHost, true },
        { "mascot module in 4 hops", module, o + "/redirect/3/moved/" + module, vendorHost, false },
        { "banner to the download host", banner, other + "/moved/" + banner, downloadHost, true },
        { "banner to another host", banner, other + "/moved/" + banner, vendorHost, false },
        { "banner to http", banner, plain + "/moved/" + banner, downloadHost, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The original file is moved aside, so only the redirect answers for its path; held keeps
        // it for the comparison and for restoring it.
        const auto original = reg.root / c.path, held = reg.root / ("held/" + c.path);
        held.getParentDirectory().createDirectory();
        ASSERT_TRUE (original.moveFileTo (held));
        test::writeFile (reg.root / (c.path + ".location"), c.location);

        // A fresh app folder per case, so no earlier case's cache can hide a refused redirect.
        test::TempFolder appData;
        // The log length before this case, so only this case's requests are examined.
        const auto before = reg.server.requests().size();
        ReleaseIndex index (hub::AppFolders (appData.dir), o, c.downloadHost);
        const auto result = describe (refreshNow (index));

        auto asked = reg.server.requests();
        // Leaves only the requests made by this case's refresh.
        asked.removeRange (0, before);
        // The original path is always requested, whether or not its redirect is then followed.
        EXPECT_TRUE (asked.contains ("/" + c.path));
        EXPECT_EQ (asked.contains ("/moved/" + c.path), c.followed) << asked.joinIntoString (" ");

        if (c.path == catalog)
        {
            // Only the catalog decides the overall result; a refused catalog redirect makes the
            // catalog unavailable.
            EXPECT_EQ (result, c.followed ? "ok fresh Catalog updated" : "not ok fresh Catalog unavailable");
        }
        else
        {
            // For any other file, the refresh succeeds whether or not that file's redirect was
            // followed.
            EXPECT_EQ (result, "ok fresh Catalog updated");
            // Cached files keep their served relative path under the app folder, for example
            // mascots/... and banners/....
            const auto cached = appData.dir.getChildFile (c.path);
            if (c.path == release)
            {
                // A refused release-document redirect shows as the first product having no
                // releases.
                EXPECT_EQ (index.snapshot().products.at (0).releases.empty(), ! c.followed);
            }
            else
            {
                EXPECT_EQ (cached.existsAsFile(), c.followed);
                if (c.followed)
                {
                    // A followed redirect caches the moved copy, whose contents equal the original
                    // now held aside.
                    EXPECT_EQ (cached.loadFileAsString(), held.loadFileAsString());
                }
            }
        }

        (reg.root / (c.path + ".location")).deleteFile();
        // Restores the original so that the next case starts from the whole registry.
        ASSERT_TRUE (held.moveFileTo (original));
    }
}

TEST (CacheFile, TemporaryFilesOfAnInterruptedWriteAreRemovedAtStart)
{
    test::TempFolder dir;
    // The names the framework gives the temporary file of a replacing write.
    const auto tempOf = [] (const juce::File& target) {
        // Only the name is used: the hidden temporary name the framework gives a replacing write
        // beside target.
        return juce::TemporaryFile (target, juce::TemporaryFile::useHiddenFile).getFile();
    };
    // Stale files: the temporary names of registry files, plus one hand-made hidden name in
    // banners.
    const juce::File stale[] = {
        tempOf (dir / "registry-cache.json"),
        tempOf (dir / "mascots/grumbot-2.svg"),
        tempOf (dir / "mascots/grumbot-2.mjs"),
        tempOf (dir / "mascots/id_temp7.mjs"),
        tempOf (dir / "banners/winter-sale.svg"),
        dir / "banners/.spring_tempffffffff.svg",
    };
    // Files that only resemble the stale names, or that sit outside the registry's folders; each
    // of them must survive.
    const juce::File kept[] = {
        dir / "registry-cache.json",
        dir / "mascots/grumbot-2.svg",
        dir / "mascots/id_temp7.mjs",            // a product id may hold "_temp"
        dir / "banners/keep.png",
        dir / ".dismissed-notices_temp1a.json",  // not a file of the registry
        dir / ".registry-cache_tempering.json",
        dir / "downloads/.x_temp1.svg",
    };
    for (auto& f : stale)
    {
        // Every stale name must be hidden, so the test matches the names the framework actually
        // produces.
        ASSERT_TRUE (f.getFileName().startsWith (".")) << f.getFullPathName();
        test::writeFile (f, "cut short");
    }
    for (auto& f : kept)
        test::writeFile (f, "kept");

    // Only constructing the index, with no refresh, is expected to remove the stale files.
    ReleaseIndex index (hub::AppFolders (dir.dir), "https://localhost:1");
    for (auto& f : stale)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    for (auto& f : kept)
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
}

/*
 * Drives ReleaseIndex against a local vendor server that serves a signed catalog, per-product
 * documents, mascot files and a banner. The Registry fixture owns the server's document root, an
 * application-data folder and the server; writeCatalog republishes the signed catalog with the
 * next serial, and refresh starts refreshAsync and pumps the message loop until its callback runs.
 * Each test then reads the index's snapshot, the server's request and answer logs, and the files
 * written under the application-data folder (mascots, banners, cache and validators). Covered
 * paths: fresh fetch, offline fallback, size and age limits, time-outs, certificate refusal and
 * conditional requests on one connection.
 */
#include "platform/PlatformWord.h"
#include "registry/ReleaseIndex.h"
#include "support/MessagePump.h"
#include "support/SignedCatalog.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <gtest/gtest.h>

using hub::ReleaseIndex;

namespace
{
    // Pads with "x" until room remains for the closing tag, then cuts to length: svg (201) pads to
    // 195 characters and ends at exactly 201, one more than svg (200).
    juce::String svg (int characters)
    {
        juce::String s = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
        while (s.length() < characters - 6)
            s << "x";
        s << "</svg>";
        return s.substring (0, characters);
    }

    // A vendor server document root with a catalog of three products and one notice,
    // signed with the sample key that development builds accept; every write of the
    // catalog is a new serial.
    struct Registry
    {
        // Incremented before each publish, so the first catalog carries serial 1 and each rewrite
        // a higher one.
        juce::int64 serial = 0;
        test::TempFolder root { "fernhall-registry-root" };
        test::TempFolder appData { "fernhall-registry-app" };
        // Held by pointer so a test can drop the server (going offline) and start a new one on the
        // same root.
        std::unique_ptr<test::VendorServer> server;

        Registry()
        {
            // Started before writeCatalog, because the catalog embeds the server's origin in its
            // file URLs.
            server = std::make_unique<test::VendorServer> (root.dir);
            writeCatalog();
            // Each document has one release with one artifact; the "../escape" id gets no
            // document, so its request is answered 404.
            for (auto id : { "grumbot-2", "grumbot-lite", "hissmoth" })
                test::writeFile (root / ("registry/v1/products/" + juce::String (id) + ".json"),
                                 R"({"releases":[{"version":"2.0.0","artifacts":[{"platform":"macos","url":"https://x/)" + juce::String (id) + R"(.pkg"}]}]})");
            test::writeFile (root / "files/grumbot-2.svg", svg (201));
            test::writeFile (root / "files/grumbot-2.mjs", "export function poseSvg () { return '" + juce::String::repeatedString ("x", 300) + "'; }");
            test::writeFile (root / "files/short.svg", svg (200));
            test::writeFile (root / "files/banner.svg", svg (5000));
        }

        juce::String origin() const { return server->origin(); }

        // `extraNotices` is spliced after the "spring" notice inside the array, so it must begin
        // with a comma.
        void writeCatalog (const juce::String& extraNotices = {})
        {
            const auto o = origin();
            test::publishCatalog (root / "registry/v1/catalog.json", test::withTrustFields (R"({
              "products": [
                {"id":"grumbot-2","name":"Grumbot 2","mascot":")" + o + R"(/files/grumbot-2.svg","mascotModule":")" + o + R"(/files/grumbot-2.mjs","latest":{"stable":"2.0.0"}},
                {"id":"grumbot-lite","mascot":")" + o + R"(/files/short.svg"},
                {"id":"hissmoth"},
                {"id":"../escape","mascot":")" + o + R"(/files/grumbot-2.svg"}
              ],
              "notices": [ {"id":"spring","image":")" + o + R"(/files/banner.svg","priority":1} )" + extraNotices + R"( ],
              "manager": {")" + hub::platformWord() + R"(": {"version":"1.1.0"}}
            })", ++serial), test::CatalogKey::sample());
        }

        // If no result arrives within 30 s the expectation fails and a default Result is returned,
        // so the caller still gets a value to compare.
        ReleaseIndex::Result refresh (ReleaseIndex& index)
        {
            std::optional<ReleaseIndex::Result> result;
            index.refreshAsync ([&] (ReleaseIndex::Result r) { result = r; });
            EXPECT_TRUE (test::pumpUntil ([&] { return result.has_value(); }, 30000));
            return result.value_or (ReleaseIndex::Result {});
        }
    };

    juce::String describe (const ReleaseIndex::Result& r)
    {
        // Folds success, source and message into one string, e.g. "ok fresh Catalog updated", so
        // one comparison checks all three.
        return juce::String (r.ok ? "ok" : "not ok") + (r.fromCache ? " cache " : " fresh ") + r.message;
    }
}

TEST (Refresh, FetchesCombinesAndCaches)
{
    Registry reg;
    ASSERT_TRUE (reg.server->running());
    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin());

    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");

    auto s = index.snapshot();
    // The unsafe id still counts as a product; order follows the catalog, so index 2 is the third
    // product.
    ASSERT_EQ (s.products.size(), 4u);
    EXPECT_EQ (s.products[0].releases.size(), 1u);
    EXPECT_EQ (s.products[2].releases.at (0).artifacts.at (0).url, "https://x/hissmoth.pkg");
    EXPECT_TRUE (s.fetchedAt.isNotEmpty());

    // The catalog and its signature first, then every product's document (a few at a
    // time), then the files.
    auto requests = reg.server->requests();
    // Ten requests: catalog and signature, four product documents, then four files.
    ASSERT_EQ (requests.size(), 10);
    juce::StringArray catalog (requests.strings.begin(), 2);
    // The requests inside each group run concurrently, so sorting keeps the check independent of
    // their order.
    catalog.sort (false);
    EXPECT_EQ (catalog.joinIntoString (","), "/registry/v1/catalog.json,/registry/v1/catalog.json.sig");
    juce::StringArray documents (requests.strings.begin() + 2, 4);
    documents.sort (false);
    EXPECT_EQ (documents.joinIntoString (","),
               "/registry/v1/escape.json,/registry/v1/products/grumbot-2.json,/registry/v1/products/grumbot-lite.json,"
               "/registry/v1/products/hissmoth.json");   // dot segments resolved by the HTTP client

    // 201 characters are cached, 200 are not; the unsafe id wrote nothing outside the folder.
    auto mascots = reg.appData / "mascots";
    EXPECT_EQ (mascots.getChildFile ("grumbot-2.svg").loadFileAsString(), svg (201));
    EXPECT_TRUE (mascots.getChildFile ("grumbot-2.mjs").existsAsFile());
    EXPECT_FALSE (mascots.getChildFile ("grumbot-lite.svg").exists());
    EXPECT_FALSE (reg.appData.dir.getChildFile ("escape.svg").exists());
    // Only the two files of the first product are kept; the 200-character mascot and the unsafe
    // id's mascot leave nothing.
    EXPECT_EQ (mascots.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 2);
    EXPECT_TRUE ((reg.appData / "banners/spring.svg").existsAsFile());

    // The cache file reads back as the same catalog, without releases.
    const auto cacheText = (reg.appData / "registry-cache.json").loadFileAsString();
    EXPECT_TRUE (cacheText.contains ("\r\n"));
    EXPECT_TRUE (cacheText.trimStart().startsWith ("{\r\n  \"fetchedAt\""));
    // An origin nothing answers, so only loadCached can supply this snapshot.
    ReleaseIndex reloaded (hub::AppFolders (reg.appData.dir), "https://localhost:1");
    ASSERT_TRUE (reloaded.loadCached());
    auto c = reloaded.snapshot();
    EXPECT_EQ (c.fetchedAt, s.fetchedAt);
    ASSERT_EQ (c.products.size(), s.products.size());
    for (size_t i = 0; i < c.products.size(); ++i)
    {
        EXPECT_EQ (c.products[i].id, s.products[i].id);
        EXPECT_EQ (c.products[i].mascot, s.products[i].mascot);
        EXPECT_EQ (c.products[i].latestStable, s.products[i].latestStable);
        EXPECT_TRUE (c.products[i].releases.empty());
    }
    EXPECT_EQ (c.manager.version, "1.1.0");
    EXPECT_EQ (c.notices.size(), 1u);
}

TEST (Refresh, OfflinePaths)
{
    test::TempFolder appData;
    const juce::String nowhere = "https://localhost:9";   // nothing listens there

    {
        ReleaseIndex index (hub::AppFolders (appData.dir), nowhere);
        // Built only for its refresh helper; the index points at `nowhere`, and with no cache yet
        // the snapshot stays empty.
        Registry unused;
        EXPECT_EQ (describe (unused.refresh (index)), "not ok fresh Catalog unavailable");
        EXPECT_TRUE (index.snapshot().products.empty());
    }

    // A good refresh, then the server goes away: releases are kept.
    Registry reg;
    {
        ReleaseIndex index (hub::AppFolders (appData.dir), reg.origin());
        EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
        reg.server.reset();
        // With the index already holding data, a failed refresh keeps it in memory, so this
        // garbage must go unread.
        test::writeFile (appData / "registry-cache.json", "garbage");   // must not be read on this path
        EXPECT_EQ (describe (reg.refresh (index)), "ok cache Offline - showing last known state");
        EXPECT_EQ (index.snapshot().products.at (0).releases.size(), 1u);
    }

    // Nothing loaded at start but a valid cache now: the failed refresh loads it.
    reg.server = std::make_unique<test::VendorServer> (reg.root.dir);
    // Republishes so the catalog's URLs name the new server, under a serial above the one accepted
    // before.
    reg.writeCatalog();
    {
        ReleaseIndex index (hub::AppFolders (appData.dir), reg.origin());
        EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
    }
    {
        // A new index with nothing loaded falls back to the cache file: four products, but no
        // releases, since the cache keeps none.
        ReleaseIndex index (hub::AppFolders (appData.dir), nowhere);
        EXPECT_EQ (describe (reg.refresh (index)), "ok cache Offline - showing last known state");
        EXPECT_EQ (index.snapshot().products.size(), 4u);
        EXPECT_TRUE (index.snapshot().products[0].releases.empty());
    }
}

TEST (Refresh, TwoQuickRefreshesEachGetTheirOwnResult)
{
    Registry reg;
    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin());
    std::vector<juce::String> results;
    // Two refreshes queued back to back each get their own callback, in the order queued, and both
    // report a fresh catalog.
    index.refreshAsync ([&] (ReleaseIndex::Result r) { results.push_back ("first " + describe (r)); });
    index.refreshAsync ([&] (ReleaseIndex::Result r) { results.push_back ("second " + describe (r)); });
    ASSERT_TRUE (test::pumpUntil ([&] { return results.size() == 2; }, 30000));
    EXPECT_EQ (results[0], "first ok fresh Catalog updated");
    EXPECT_EQ (results[1], "second ok fresh Catalog updated");
}

TEST (Refresh, BannerLimitsAgeAndCleanUp)
{
    Registry reg;
    test::writeFile (reg.root / "files/big.svg", juce::String::repeatedString ("x", 1048576));
    // "big" points at a 1 MiB file; "old", "young" and "future" share the 5000-character banner
    // but start with local copies of varying age.
    reg.writeCatalog (R"(, {"id":"big","image":")" + reg.origin() + R"(/files/big.svg"}, {"id":"old","image":")" + reg.origin() + R"(/files/banner.svg"}, {"id":"young","image":")" + reg.origin() + R"(/files/banner.svg"}, {"id":"future","image":")" + reg.origin() + R"(/files/banner.svg"})");

    auto banners = reg.appData / "banners";
    test::writeFile (banners.getChildFile ("stale.svg"), "<svg/>");
    test::writeFile (banners.getChildFile ("keep.png"), "png");
    test::writeFile (banners.getChildFile ("old.svg"), "old");
    test::writeFile (banners.getChildFile ("young.svg"), "young");
    test::writeFile (banners.getChildFile ("future.svg"), "future");
    const auto now = juce::Time::getCurrentTime();
    // 21600 s is six hours; "young" is one minute newer, so the age limit falls between the two:
    // the old copy is replaced, the young one kept.
    banners.getChildFile ("old.svg").setLastModificationTime (now - juce::RelativeTime::seconds (21600));
    banners.getChildFile ("young.svg").setLastModificationTime (now - juce::RelativeTime::seconds (21540));
    // A copy dated ahead of the clock does not count as young and is replaced.
    banners.getChildFile ("future.svg").setLastModificationTime (now + juce::RelativeTime::days (30));

    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin());
    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");

    EXPECT_FALSE (banners.getChildFile ("big.svg").exists());
    // A banner with no notice is removed, while a file that is not SVG is left in place.
    EXPECT_FALSE (banners.getChildFile ("stale.svg").exists());
    EXPECT_TRUE (banners.getChildFile ("keep.png").exists());
    EXPECT_EQ (banners.getChildFile ("old.svg").loadFileAsString(), svg (5000));
    EXPECT_EQ (banners.getChildFile ("young.svg").loadFileAsString(), "young");
    EXPECT_EQ (banners.getChildFile ("future.svg").loadFileAsString(), svg (5000));   // dated ahead of the clock
}

TEST (Refresh, OversizedCatalogSilentServerAndUnknownCertificate)
{
    // A catalog over 256 KiB is cut and fails to read: treated as unreachable.
    {
        Registry reg;
        juce::String big = (reg.root / "registry/v1/catalog.json").loadFileAsString();
        // 300000 padding characters push the catalog past 256 KiB (262144 bytes), so the cut text
        // no longer parses.
        big = big.upToLastOccurrenceOf ("}", false, false) + ", \"padding\": \"" + juce::String::repeatedString ("p", 300000) + "\"}";
        test::writeFile (reg.root / "registry/v1/catalog.json", big);
        ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin());
        EXPECT_EQ (describe (reg.refresh (index)), "not ok fresh Catalog unavailable");
    }

    // A server that accepts and never answers: the refresh ends within the time-outs.
    {
        test::TempFolder root, appData;
        test::VendorServer silent (root.dir, test::VendorServer::Mode::silent);
        ASSERT_TRUE (silent.running());
        ReleaseIndex index (hub::AppFolders (appData.dir), silent.origin());
        const auto start = juce::Time::getMillisecondCounter();
        std::optional<ReleaseIndex::Result> result;
        index.refreshAsync ([&] (ReleaseIndex::Result r) { result = r; });
        ASSERT_TRUE (test::pumpUntil ([&] { return result.has_value(); }, 20000));
        EXPECT_EQ (describe (*result), "not ok fresh Catalog unavailable");
        // The pump allows 20 s, but the refresh must end under 15 s, by the index's own time-outs.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
    }

    // A certificate from a CA nobody trusts: refused, nothing cached.
    {
        Registry reg;
        test::VendorServer rogue (reg.root.dir, test::VendorServer::Mode::untrustedCertificate);
        ASSERT_TRUE (rogue.running());
        // Republishes through the trusted server fixture; the index below is pointed only at the
        // rogue origin.
        reg.writeCatalog();
        ReleaseIndex index (hub::AppFolders (reg.appData.dir), rogue.origin());
        EXPECT_EQ (describe (reg.refresh (index)), "not ok fresh Catalog unavailable");
        EXPECT_FALSE ((reg.appData / "registry-cache.json").exists());
        EXPECT_TRUE (index.snapshot().products.empty());
    }
}

TEST (Refresh, OneConnectionAndUnchangedDocumentsCostNoBody)
{
    Registry reg;
    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin());
    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
    // Catalog, signature, documents and files all share a single connection.
    EXPECT_EQ (reg.server->connections(), 1) << "the whole refresh on one connection";
    const auto first = index.snapshot();

    // Nothing changed: every document and kept file is confirmed (304), none is sent
    // again; the mascot that was too short to keep, and the missing document, are
    // asked for as before, and so is the catalog's signature (it is small, and the
    // kept catalog is judged again with it).
    const auto before = reg.server->answers().size();
    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
    auto answers = reg.server->answers();
    answers.removeRange (0, before);
    answers.sort (false);
    EXPECT_EQ (answers.joinIntoString ("\n"),
               "200 /files/short.svg\n"
               "200 /registry/v1/catalog.json.sig\n"
               "304 /files/grumbot-2.mjs if-none-match if-modified-since\n"
               "304 /files/grumbot-2.svg if-none-match if-modified-since\n"
               "304 /registry/v1/catalog.json if-none-match if-modified-since\n"
               "304 /registry/v1/products/grumbot-2.json if-none-match if-modified-since\n"
               "304 /registry/v1/products/grumbot-lite.json if-none-match if-modified-since\n"
               "304 /registry/v1/products/hissmoth.json if-none-match if-modified-since\n"
               "404 /registry/v1/escape.json");
    EXPECT_EQ (reg.server->connections(), 1);
    auto second = index.snapshot();
    ASSERT_EQ (second.products.size(), first.products.size());
    for (size_t i = 0; i < first.products.size(); ++i)
        EXPECT_EQ (second.products[i].releases.size(), first.products[i].releases.size());
    // On a 304 the releases held from the previous refresh stay in the snapshot.
    EXPECT_EQ (second.products[2].releases.at (0).artifacts.at (0).url, "https://x/hissmoth.pkg");
    EXPECT_EQ ((reg.appData / "mascots/grumbot-2.svg").loadFileAsString(), svg (201));

    // One document changes: only it comes whole.
    test::writeFile (reg.root / "registry/v1/products/hissmoth.json",
                     R"({"releases":[{"version":"3.0.0","artifacts":[{"platform":"macos","url":"https://x/new.pkg"}]}]})");
    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
    EXPECT_EQ (index.snapshot().products[2].releases.at (0).artifacts.at (0).url, "https://x/new.pkg");
    // A changed document still carries both conditional headers and comes back 200.
    EXPECT_TRUE (reg.server->answers().contains ("200 /registry/v1/products/hissmoth.json if-none-match if-modified-since"));

    // A kept file that went missing is asked for whole, not confirmed into nothing.
    ASSERT_TRUE ((reg.appData / "mascots/grumbot-2.svg").deleteFile());
    const auto beforeMissing = reg.server->answers().size();
    EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
    answers = reg.server->answers();
    answers.removeRange (0, beforeMissing);
    EXPECT_TRUE (answers.contains ("200 /files/grumbot-2.svg")) << answers.joinIntoString ("\n");
    EXPECT_EQ ((reg.appData / "mascots/grumbot-2.svg").loadFileAsString(), svg (201));

    // The kept copies are what the answers confirm: a kept catalog whose bytes no
    // longer pass is asked for whole again, and a fresh index (the next start) uses the
    // kept copies as well.
    const auto cacheFile = reg.appData / "registry-cache.json";
    auto parsed = juce::JSON::parse (cacheFile.loadFileAsString());
    auto* cache = parsed.getDynamicObject();
    ASSERT_NE (cache, nullptr);
    // The kept catalog is stored in base64 under "catalogBytes"; a product name is changed inside
    // it so its bytes no longer match the signature.
    auto bytes = juce::String::fromUTF8 (static_cast<const char*> (hub::SigningKeys::decodeBase64 (cache->getProperty ("catalogBytes")).getData()));
    ASSERT_TRUE (bytes.contains ("Grumbot 2"));
    bytes = bytes.replace ("Grumbot 2", "Grumbot 3");
    cache->setProperty ("catalogBytes", juce::Base64::toBase64 (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()));
    ASSERT_TRUE (cacheFile.replaceWithText (juce::JSON::toString (parsed)));
    ReleaseIndex next (hub::AppFolders (reg.appData.dir), reg.origin());
    EXPECT_FALSE (next.loadCached()) << "a cache changed by hand is not trusted";
    const auto beforeNext = reg.server->answers().size();
    // The catalog's conditional request gets a 304, but the kept bytes fail, so it is asked for
    // whole and answered 200; product documents are still confirmed with 304.
    EXPECT_EQ (describe (reg.refresh (next)), "ok fresh Catalog updated");
    EXPECT_EQ (next.snapshot().products.size(), 4u);
    // The name comes from the server's bytes, not the edited kept copy.
    EXPECT_EQ (next.snapshot().products[0].name, "Grumbot 2");
    answers = reg.server->answers();
    answers.removeRange (0, beforeNext);
    EXPECT_TRUE (answers.contains ("304 /registry/v1/catalog.json if-none-match if-modified-since"));
    EXPECT_TRUE (answers.contains ("200 /registry/v1/catalog.json"));
    EXPECT_TRUE (answers.contains ("304 /registry/v1/products/grumbot-2.json if-none-match if-modified-since"));
}

TEST (Refresh, ServersWithoutValidatorsAndBrokenRecordsWorkAsBefore)
{
    // A server that sends neither ETag nor Last-Modified: every refresh fetches whole.
    Registry reg;
    // An unreadable validators record counts as none and does not stop the refresh.
    test::writeFile (reg.appData / "registry-validators.json", "[1, 2");   // unreadable: as if none
    // Under this path prefix the server sends neither ETag nor Last-Modified, so each refresh
    // fetches every document whole.
    ReleaseIndex index (hub::AppFolders (reg.appData.dir), reg.origin() + "/novalidators");
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (describe (reg.refresh (index)), "ok fresh Catalog updated");
        EXPECT_EQ (index.snapshot().products.at (0).releases.size(), 1u);
    }
    // (The catalog's mascot and banner files are on the plain paths, with validators.)
    for (auto& answer : reg.server->answers())
    {
        // Only requests under the prefix are checked; mascot and banner URLs in the catalog point
        // to the plain paths, which do send validators.
        if (answer.contains ("/novalidators/"))
        {
            EXPECT_FALSE (answer.contains ("if-")) << answer;
        }
    }
    EXPECT_TRUE (reg.server->answers().contains ("200 /novalidators/registry/v1/catalog.json"));
}

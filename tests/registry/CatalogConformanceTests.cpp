// The attacks on a signed registry, played against the refresh through the loopback
// HTTPS server: a registry that was good is changed by someone who controls the
// server, and the refresh must leave the good catalog in use. For each attack: the
// result the page shows, what stays in memory and in the cache, and what the server
// was asked for. Keys are made in the test; the clock is fixed.
#include "registry/AcceptedCatalogFile.h"
#include "registry/ReleaseIndex.h"
#include "support/MessagePump.h"
#include "support/SignedCatalog.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using hub::CatalogTrust;
using hub::ReleaseIndex;

namespace
{
    const auto fixedNow = juce::Time::fromISO8601 ("2026-06-01T12:00:00Z");
    const juce::String nextWeek = "2026-06-08T00:00:00Z", lastWeek = "2026-05-25T00:00:00Z";

    juce::String sha256Of (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return CatalogTrust::digestOf (bytes);
    }

    juce::String describe (const ReleaseIndex::Result& r)
    {
        return juce::String (r.ok ? "ok" : "not ok") + (r.fromCache ? " cache " : " fresh ") + r.message;
    }

    // A registry of two products whose release documents, mascot images and modules the
    // catalog binds by digest, signed by the vendor key; an index that pins that key
    // and judges expiry by the fixed clock.
    struct Registry
    {
        test::TempFolder root { "fernhall-conformance-root" };
        test::TempFolder appData { "fernhall-conformance-app" };
        test::VendorServer server { root.dir };
        test::CatalogKey vendor;
        std::unique_ptr<ReleaseIndex> index;

        Registry (juce::StringArray keys = {})
        {
            for (auto id : { "alpha", "beta" })
            {
                const juce::String i (id);
                writeReleases (i, "1.0.0");
                test::writeFile (root / ("files/" + i + ".svg"), "<svg id='" + i + "'>" + juce::String::repeatedString ("<g/>", 80) + "</svg>");
                test::writeFile (root / ("files/" + i + ".mjs"), "export const poseSvg = () => '" + i + juce::String::repeatedString (".", 300) + "';");
            }
            if (keys.isEmpty())
                keys.add (vendor.publicKey());
            open (keys);
        }

        void open (const juce::StringArray& keys)
        {
            index.reset();
            ReleaseIndex::Trust trust;
            trust.keys = hub::SigningKeys (keys);
            trust.clock = [] { return fixedNow; };
            index = std::make_unique<ReleaseIndex> (hub::AppFolders (appData.dir), server.origin(), "localhost", "linux", trust);
        }

        juce::File catalogFile() const { return root / "registry/v1/catalog.json"; }
        juce::File releasesOf (const juce::String& id) const { return root / ("registry/v1/products/" + id + ".json"); }

        void writeReleases (const juce::String& id, const juce::String& version) const
        {
            test::writeFile (releasesOf (id), R"({"releases":[{"version":")" + version + R"(","artifacts":[{"platform":"linux","url":"https://x/)"
                                                  + id + "-" + version + R"(.tar.gz"}]}]})");
        }

        // The catalog text for the files as they are now on the server.
        juce::String catalog (juce::int64 serial, const juce::String& expires, const juce::String& tagline = "first") const
        {
            juce::StringArray products;
            for (auto id : { "alpha", "beta" })
            {
                const juce::String i (id);
                products.add (R"({"id":")" + i + R"(","tagline":")" + tagline + R"(","mascot":")" + server.origin() + "/files/" + i
                              + R"(.svg","mascotModule":")" + server.origin() + "/files/" + i + R"(.mjs","releasesSha256":")"
                              + sha256Of (releasesOf (i)) + R"(","mascotSha256":")" + sha256Of (root / ("files/" + i + ".svg"))
                              + R"(","mascotModuleSha256":")" + sha256Of (root / ("files/" + i + ".mjs")) + "\"}");
            }
            return R"({"serial":)" + juce::String (serial) + R"(,"expires":")" + expires + R"(","products":[)"
                   + products.joinIntoString (",") + "]}";
        }

        void publish (const juce::String& text, const test::CatalogKey& key) const
        {
            test::publishCatalog (catalogFile(), text, key);
        }

        ReleaseIndex::Result refresh()
        {
            std::optional<ReleaseIndex::Result> result;
            index->refreshAsync ([&] (ReleaseIndex::Result r) { result = r; });
            EXPECT_TRUE (test::pumpUntil ([&] { return result.has_value(); }, 30000));
            return result.value_or (ReleaseIndex::Result { false, false, "no answer" });
        }

        // The serial of the catalog in the cache file (its signed bytes), -1 when none.
        juce::int64 cachedSerial() const
        {
            const auto cache = juce::JSON::parse ((appData / "registry-cache.json").loadFileAsString());
            const auto bytes = hub::SigningKeys::decodeBase64 (cache.getProperty ("catalogBytes", {}).toString());
            const auto serial = juce::JSON::parse (bytes.toString()).getProperty ("serial", -1);
            return (juce::int64) serial;
        }

        juce::int64 acceptedSerial() const { return hub::AcceptedCatalogFile::load (appData / "registry-serial.json").serial; }

        // The requests since `from`, sorted (a few go out at once).
        juce::String askedSince (int from) const
        {
            auto asked = server.requests();
            asked.removeRange (0, from);
            asked.sort (false);
            return asked.joinIntoString (" ");
        }
    };

    // Paths separated by spaces, sorted as askedSince() gives them.
    juce::String sorted (const juce::String& paths)
    {
        auto list = juce::StringArray::fromTokens (paths, " ", "");
        list.sort (false);
        return list.joinIntoString (" ");
    }

    const juce::String catalogAndSignature = "/registry/v1/catalog.json /registry/v1/catalog.json.sig";
    const juce::String catalogAndDocuments = catalogAndSignature + " /registry/v1/products/alpha.json /registry/v1/products/beta.json";
}

TEST (CatalogConformance, EachAttackLeavesTheGoodCatalogInUse)
{
    struct Case
    {
        const char* attack;
        std::function<void (Registry&)> play;
        juce::String result;          // what the page shows as the refresh's outcome
        juce::String asked;           // what the server was asked for
        juce::int64 serialInUse;      // the catalog in memory afterwards
        juce::int64 serialCached;     // ... in the cache file, and remembered as accepted
        juce::String alphaUrl;        // alpha's release in use (its artifact's address)
        bool expired = false;
    };

    const test::CatalogKey stranger;
    const Case cases[] = {
        { "a byte of the catalog changed after signing",
          [] (Registry& r) {
              r.publish (r.catalog (6, nextWeek), r.vendor);
              r.catalogFile().replaceWithText (r.catalogFile().loadFileAsString().replace ("first", "fIrst"), false, false, nullptr);
          },
          "ok cache " + juce::String (CatalogTrust::notSignedMessage), catalogAndSignature, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "signed by a key the build does not pin",
          [&stranger] (Registry& r) { r.publish (r.catalog (6, nextWeek), stranger); },
          "ok cache " + juce::String (CatalogTrust::notSignedMessage), catalogAndSignature, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "no signature",
          [] (Registry& r) {
              r.publish (r.catalog (6, nextWeek), r.vendor);
              ASSERT_TRUE (r.catalogFile().getSiblingFile ("catalog.json.sig").deleteFile());
          },
          "ok cache " + juce::String (CatalogTrust::notSignedMessage), catalogAndSignature, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "rollback to a lower serial (an old signed catalog served again)",
          [] (Registry& r) { r.publish (r.catalog (4, nextWeek), r.vendor); },
          "ok cache " + juce::String (CatalogTrust::rollbackMessage), catalogAndSignature, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "the same serial with other bytes",
          [] (Registry& r) { r.publish (r.catalog (5, nextWeek, "second"), r.vendor); },
          "ok cache " + juce::String (CatalogTrust::changedMessage), catalogAndSignature, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "expired catalog: shown and marked, installs refused elsewhere",
          [] (Registry& r) { r.publish (r.catalog (6, lastWeek), r.vendor); },
          "ok fresh " + juce::String (CatalogTrust::expiredMessage), catalogAndDocuments, 6, 6, "https://x/alpha-1.0.0.tar.gz", true },

        { "release document swapped for another product's",
          [] (Registry& r) { ASSERT_TRUE (r.releasesOf ("beta").copyFileTo (r.releasesOf ("alpha"))); },
          "ok fresh Catalog updated", catalogAndDocuments, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "release document of another day",
          [] (Registry& r) { r.writeReleases ("alpha", "0.9.0"); },
          "ok fresh Catalog updated", catalogAndDocuments, 5, 5, "https://x/alpha-1.0.0.tar.gz" },

        { "endless catalog body",
          [] (Registry& r) {
              ASSERT_TRUE ((r.root / "held").createDirectory());
              ASSERT_TRUE (r.catalogFile().moveFileTo (r.root / "held/catalog.json"));
              test::writeFile (r.root / "registry/v1/catalog.json.location", "/endless/held/catalog.json");
          },
          "ok cache Offline - showing last known state", catalogAndSignature + " /endless/held/catalog.json", 5, 5, "https://x/alpha-1.0.0.tar.gz" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.attack);
        Registry r;
        ASSERT_TRUE (r.server.running());
        r.publish (r.catalog (5, nextWeek), r.vendor);
        ASSERT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
        ASSERT_EQ (r.acceptedSerial(), 5);
        const auto moduleBefore = (r.appData / "mascots/alpha.mjs").loadFileAsString();
        ASSERT_TRUE (moduleBefore.startsWith ("export const poseSvg"));

        c.play (r);
        const auto before = r.server.requests().size();
        EXPECT_EQ (describe (r.refresh()), c.result);
        EXPECT_EQ (r.askedSince (before), sorted (c.asked));

        const auto s = r.index->snapshot();
        ASSERT_EQ (s.products.size(), 2u);
        EXPECT_EQ (s.serial, c.serialInUse);
        EXPECT_TRUE (s.verified);
        EXPECT_EQ (s.expired, c.expired);
        EXPECT_EQ (s.products[0].tagline, "first");
        ASSERT_EQ (s.products[0].releases.size(), 1u);
        EXPECT_EQ (s.products[0].releases[0].artifacts.at (0).url, c.alphaUrl);
        EXPECT_EQ (s.products[1].releases.at (0).artifacts.at (0).url, "https://x/beta-1.0.0.tar.gz");
        // A refusal is what the page's trust line shows while the good catalog stays.
        const bool refused = c.result.startsWith ("ok cache The");
        EXPECT_EQ (s.refusal, refused ? c.result.fromFirstOccurrenceOf ("ok cache ", false, false) : juce::String());

        EXPECT_EQ (r.cachedSerial(), c.serialCached);
        EXPECT_EQ (r.acceptedSerial(), c.serialCached);
        EXPECT_EQ ((r.appData / "mascots/alpha.mjs").loadFileAsString(), moduleBefore);

        // The next start reads the cache by the same rules and takes it.
        r.open ({ r.vendor.publicKey() });
        EXPECT_TRUE (r.index->loadCached());
        EXPECT_EQ (r.index->snapshot().serial, c.serialCached);
    }
}

TEST (CatalogConformance, SwappedMascotModulesAreNeverCached)
{
    // A new installation (nothing cached) meets a server whose module is not the one
    // the catalog names; and later the vendor's next catalog names a new module but
    // the server hands out another: the module is refused both times, and an older
    // good copy stays.
    Registry r;
    ASSERT_TRUE (r.server.running());
    const auto module = r.root / "files/alpha.mjs";
    const auto good = module.loadFileAsString();
    r.publish (r.catalog (5, nextWeek), r.vendor);
    test::writeFile (module, "export const poseSvg = () => { fetch('https://elsewhere/'); return '" + juce::String::repeatedString ("!", 300) + "'; };");

    auto before = r.server.requests().size();
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    EXPECT_EQ (r.askedSince (before), sorted (catalogAndDocuments + " /files/alpha.mjs /files/alpha.svg /files/beta.mjs /files/beta.svg"));
    EXPECT_FALSE ((r.appData / "mascots/alpha.mjs").exists());
    EXPECT_TRUE ((r.appData / "mascots/alpha.svg").existsAsFile());
    EXPECT_TRUE ((r.appData / "mascots/beta.mjs").existsAsFile());

    // The good module back: cached; then unchanged, it is not asked for again.
    test::writeFile (module, good);
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    EXPECT_EQ ((r.appData / "mascots/alpha.mjs").loadFileAsString(), good);
    before = r.server.requests().size();
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    EXPECT_EQ (r.askedSince (before), sorted (catalogAndDocuments));

    // The next catalog names a new module; the server serves yet another one.
    test::writeFile (module, good.replace ("alpha", "alpha-2"));
    const auto next = r.catalog (6, nextWeek);
    test::writeFile (module, good.replace ("alpha", "mallory"));
    r.publish (next, r.vendor);
    before = r.server.requests().size();
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    EXPECT_EQ (r.askedSince (before), sorted (catalogAndDocuments + " /files/alpha.mjs"));
    EXPECT_EQ ((r.appData / "mascots/alpha.mjs").loadFileAsString(), good);
    EXPECT_EQ (r.index->snapshot().serial, 6);
}

TEST (CatalogConformance, KeyRotationRetiresTheOldKey)
{
    // The build that rotates pins the new key only: a catalog the old key signed is
    // refused, one the new key signed is taken, and the serial order carries over.
    test::CatalogKey newKey;
    Registry r;
    ASSERT_TRUE (r.server.running());
    r.publish (r.catalog (5, nextWeek), r.vendor);
    ASSERT_EQ (describe (r.refresh()), "ok fresh Catalog updated");

    r.open ({ newKey.publicKey() });
    EXPECT_FALSE (r.index->loadCached()) << "the cache the old key signed is not trusted";
    r.publish (r.catalog (6, nextWeek), r.vendor);
    auto before = r.server.requests().size();
    EXPECT_EQ (describe (r.refresh()), "not ok fresh " + juce::String (CatalogTrust::notSignedMessage));
    EXPECT_EQ (r.askedSince (before), sorted (catalogAndSignature));
    EXPECT_TRUE (r.index->snapshot().products.empty());
    EXPECT_EQ (r.index->snapshot().refusal, CatalogTrust::notSignedMessage);
    EXPECT_EQ (r.cachedSerial(), 5);

    // Signed by the new key, but older than what this installation has seen: refused.
    r.publish (r.catalog (4, nextWeek), newKey);
    EXPECT_EQ (describe (r.refresh()), "not ok fresh " + juce::String (CatalogTrust::rollbackMessage));

    r.publish (r.catalog (6, nextWeek), newKey);
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    EXPECT_TRUE (r.index->snapshot().verified);
    EXPECT_EQ (r.index->snapshot().refusal, "");
    EXPECT_EQ (r.cachedSerial(), 6);
    EXPECT_EQ (r.acceptedSerial(), 6);

    // During the rotation a build pins both keys and takes either.
    r.open ({ r.vendor.publicKey(), newKey.publicKey() });
    EXPECT_TRUE (r.index->loadCached());
    r.publish (r.catalog (7, nextWeek), r.vendor);
    EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
}

TEST (CatalogConformance, ATamperedCacheIsNotTrustedAtStart)
{
    Registry r;
    ASSERT_TRUE (r.server.running());
    r.publish (r.catalog (5, nextWeek), r.vendor);
    ASSERT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    const auto cacheFile = r.appData / "registry-cache.json";
    const auto good = cacheFile.loadFileAsString();

    auto edit = [&] (const std::function<void (juce::DynamicObject&)>& change)
    {
        auto parsed = juce::JSON::parse (good);
        change (*parsed.getDynamicObject());
        cacheFile.replaceWithText (juce::JSON::toString (parsed));
    };
    auto bytesWith = [&] (const juce::String& from, const juce::String& to)
    {
        auto text = hub::SigningKeys::decodeBase64 (juce::JSON::parse (good).getProperty ("catalogBytes", {}).toString()).toString();
        text = text.replace (from, to);
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    struct Tamper { const char* what; std::function<void (juce::DynamicObject&)> change; bool loads; };
    const Tamper tampers[] = {
        { "unchanged", [] (juce::DynamicObject&) {}, true },
        { "the readable copy edited (the signed bytes decide)",
          [] (juce::DynamicObject& o) { o.setProperty ("catalog", juce::JSON::parse (R"({"products":[{"id":"evil"}]})")); }, true },
        { "the signed bytes edited", [&] (juce::DynamicObject& o) { o.setProperty ("catalogBytes", bytesWith ("first", "fIrst")); }, false },
        { "the signature removed", [] (juce::DynamicObject& o) { o.removeProperty ("catalogSignature"); }, false },
        { "the bytes removed (as an unsigned cache)", [] (juce::DynamicObject& o) { o.removeProperty ("catalogBytes"); }, false },
    };
    for (auto& t : tampers)
    {
        SCOPED_TRACE (t.what);
        edit (t.change);
        r.open ({ r.vendor.publicKey() });
        EXPECT_EQ (r.index->loadCached(), t.loads);
        EXPECT_EQ (r.index->snapshot().products.size(), t.loads ? 2u : 0u);
        if (t.loads)
        {
            EXPECT_EQ (r.index->snapshot().products[0].id, "alpha");
        }
    }

    // A cache older than the accepted serial (the record says a newer one was seen):
    // not used, so an old cache put back by hand cannot roll the catalog back.
    cacheFile.replaceWithText (good);
    ASSERT_TRUE (hub::AcceptedCatalogFile::save (r.appData / "registry-serial.json", { 9, juce::String::repeatedString ("0", 64) }).wasOk());
    r.open ({ r.vendor.publicKey() });
    EXPECT_FALSE (r.index->loadCached());
}

// A refreshing application killed (SIGKILL) at varying moments, the write of the
// cache file or of the accepted serial among them. After each kill the next start
// takes the catalog it finds (the current one or the one before), refuses a catalog
// older than both, and takes the current one from the server.
TEST (CatalogConformance, AKillWhileTheSerialIsWrittenNeitherLetsARollbackInNorRefusesTheCurrentCatalog)
{
    Registry r;
    ASSERT_TRUE (r.server.running());
    std::map<juce::int64, juce::String> published;
    auto publish = [&] (juce::int64 serial)
    {
        if (published.count (serial) == 0)
            published[serial] = r.catalog (serial, nextWeek);
        r.publish (published[serial], r.vendor);
    };
    publish (1);
    ASSERT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    publish (2);
    ASSERT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
    r.index.reset();

    for (juce::int64 k = 3; k < 15; ++k)
    {
        SCOPED_TRACE ("serial " + juce::String (k));
        publish (k);

        std::string folder = r.appData.dir.getFullPathName().toStdString(), origin = r.server.origin().toStdString(),
                    key = r.vendor.publicKey().toStdString(), probe = FERNHALL_REFRESH_PROBE;
        char* argv[] = { probe.data(), folder.data(), origin.data(), key.data(), nullptr };
        pid_t pid = -1;
        ASSERT_EQ (posix_spawn (&pid, probe.c_str(), nullptr, nullptr, argv, environ), 0);
        juce::Thread::sleep (60 + (int) (k * 37 % 400));
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        ASSERT_TRUE (WIFSIGNALED (status)) << "the probe ended by itself: " << status;

        // Whole records: the cache holds this serial or the one before, and the
        // accepted record is never ahead of the cache (it is written after it).
        r.open ({ r.vendor.publicKey() });
        ASSERT_TRUE (r.index->loadCached()) << "the catalog the last run accepted must load";
        const auto cached = r.index->snapshot().serial;
        EXPECT_TRUE (cached == k || cached == k - 1) << cached;
        const auto accepted = r.acceptedSerial();
        EXPECT_TRUE (accepted == cached || accepted == cached - 1) << accepted << " with cache " << cached;

        publish (k - 2);
        EXPECT_EQ (describe (r.refresh()), "ok cache " + juce::String (CatalogTrust::rollbackMessage));
        publish (k);
        EXPECT_EQ (describe (r.refresh()), "ok fresh Catalog updated");
        r.index.reset();
    }
}

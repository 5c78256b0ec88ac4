// How ManagerLogic gathers the state document's values: the plug-in folders as the
// scan finds them, the cache files that exist as files with their times, the
// dismissed list that outlives the logic, and a fresh look at the disk on every call.
// What the document makes of the values is in StateDocumentTests.cpp.

#include "support/ManagerRig.h"

namespace
{
    // No app update is ever fed in, so every expected document carries this unknown, idle update
    // state.
    const char* const noUpdate = R"({"state":"unknown","version":"","released":"","size":0,"busy":false,"ready":false,"changelog":[],"product":"tarvo-manager"})";
    // The fetchedAt text expected whenever a catalog was loaded; documents without a catalog pass
    // an empty string instead.
    const char* const fetched = "2026-06-01T08:00:00.000Z";

    // Builds the whole expected document as text. catalogReady switches the catalog fields between
    // a verified set (serial 1, far expiry) and an unverified one (serial -1, empty expiry).
    // "@BUILD@" and the "@ROOT@" of locations are left for test::expectedJson.
    juce::String stateDoc (const juce::String& products, const juce::String& notice = "null", bool catalogReady = true,
                           const juce::String& fetchedAt = fetched)
    {
        return "{\"products\":" + products + ",\"appUpdate\":" + noUpdate + ",\"notice\":" + notice
               + ",\"catalogReady\":" + (catalogReady ? "true" : "false") + ",\"fetchedAt\":\"" + fetchedAt + "\","
               + (catalogReady ? R"("catalogVerified":true,"catalogSerial":1,"catalogExpires":"2099-01-01T00:00:00Z","catalogExpired":false,"catalogTrust":"",)"
                               : R"("catalogVerified":false,"catalogSerial":-1,"catalogExpires":"","catalogExpired":false,"catalogTrust":"",)")
               + "\"appVersion\":\"1.0.0\",\"buildStamp\":\"@BUILD@\",\"downloadsUrl\":\""
               + hub::identity::downloadsUrl + "\",\"supportMail\":\"" + hub::identity::supportMail + "\"}";
    }

    juce::String grumbotHead (const juce::String& latest, const juce::String& mascot = {}, const juce::String& module = {})
    {
        // The product object is left open after a trailing comma; notInstalledTail or the
        // installed fields close it. An empty mascot or module means no cached file was found.
        return R"({"id":"grumbot-2","name":"Grumbot 2","tagline":"","mascot":")" + mascot + R"(","mascotModule":")" + module
               + R"(","mascotMotion":"walk","landingUrl":"","shopUrl":"","latest":")" + latest + R"(","latestChannel":"stable",)";
    }

    const char* const notInstalledTail = R"("installed":false,"installedVersion":null,"duplicate":false,"conflict":false,"update":false,"locations":[]})";

    juce::String grumbotCatalog (const juce::String& latest, const juce::String& extra = {})
    {
        // The extra text is spliced in after the products array, so it must start with a comma, as
        // the notices arrays below do.
        return R"({"products":[{"id":"grumbot-2","name":"Grumbot 2","latest":{"stable":")" + latest + "\"}}]" + extra + "}";
    }

    juce::String location (const char* format, const char* scope, const char* version, const char* path)
    {
        // Paths begin with "@ROOT@/", which expectDocument resolves with the rig's root folder.
        return juce::String ("{\"format\":\"") + format + "\",\"scope\":\"" + scope + "\",\"version\":\"" + version
               + "\",\"path\":\"@ROOT@/" + path + "\"}";
    }

    void expectDocument (test::ManagerRig& rig, const juce::String& expected)
    {
        EXPECT_EQ (test::json (rig.logic->describeState()), test::expectedJson (expected, rig.root.dir));
    }
}

TEST (DescribeState, TheScanOfThePluginFoldersFeedsTheDocument)
{
    test::ManagerRig rig;
    rig.bundle (rig.systemVst3, "G2", "de.tarvo.grumbot2", "1.0");
    rig.bundle (rig.userVst3, "G2", "de.tarvo.grumbot2", "1.2.0");
    rig.bundle (rig.userAu, "Hiss", "de.tarvo.hissmoth", "");
    // Bundles of other vendors, and of the vendor but absent from the product table, must not show
    // up in the document at all.
    rig.bundle (rig.userAu, "Other", "de.other.plugin", "9.9");   // not one of ours
    rig.bundle (rig.userAu, "Zap", "de.tarvo.zapper", "1.0");     // ours, but not a product of the table

    // No catalog: every installed product of the table is an orphan.
    expectDocument (rig, stateDoc (R"([
        {"id":"grumbot-2","name":"Grumbot 2","tagline":"","installed":true,"installedVersion":"1.2.0","duplicate":true,"conflict":true,"update":false,"orphan":true},
        {"id":"hissmoth","name":"Hissmoth","tagline":"","installed":true,"installedVersion":"","duplicate":false,"conflict":false,"update":false,"orphan":true}])",
                                   "null", false, ""));
}

TEST (DescribeState, LocationsFollowTheFolderOrderThenTheListing)
{
    test::ManagerRig rig;
    rig.loadCatalog (grumbotCatalog ("3.0"));
    // With nothing installed, the product shows installed false and an empty locations list.
    expectDocument (rig, stateDoc ("[" + grumbotHead ("3.0") + notInstalledTail + "]"));

    // Folder order first (system before user, as the search paths list them), then
    // the listing within a folder.
    rig.bundle (rig.userVst3, "B", "de.tarvo.grumbot2", "3.0");
    rig.bundle (rig.systemAu, "A", "de.tarvo.grumbot2", "3.0");
    rig.bundle (rig.systemVst3, "Z", "de.tarvo.grumbot2", "3.0");
    // Three copies of the same version are a duplicate without conflict, unlike the differing
    // versions above. Z, A, B come out in folder order, not name order.
    expectDocument (rig, stateDoc ("[" + grumbotHead ("3.0")
                                   + R"("installed":true,"installedVersion":"3.0","duplicate":true,"conflict":false,"update":false,"locations":[)"
                                   + location ("VST3", "System", "3.0", "Library/VST3/Z.vst3") + ","
                                   + location ("AU", "System", "3.0", "Library/Components/A.component") + ","
                                   + location ("VST3", "User", "3.0", "home/VST3/B.vst3") + "]}]"));
}

TEST (DescribeState, CachedFilesAreFilesWithTheirModificationTimes)
{
    // The document carries whole seconds, with the milliseconds dropped.
    const juce::int64 older = 1767225600999;   // whole seconds: 1767225600
    const juce::int64 newer = 1767312000500;   // 1767312000

    test::ManagerRig rig;
    rig.loadCatalog (grumbotCatalog ("1.0", R"(,"notices":[{"id":"summer-sale","image":"https://localhost/b.svg"}])"));
    const auto mascots = rig.appData.getChildFile ("mascots");
    const auto banner = rig.appData.getChildFile ("banners/summer-sale.svg");

    // A folder named like the image and like the banner: neither counts.
    EXPECT_TRUE (mascots.getChildFile ("grumbot-2.svg").createDirectory().wasOk());
    EXPECT_TRUE (banner.createDirectory().wasOk());
    const auto mjs = test::writeFile (mascots.getChildFile ("grumbot-2.mjs"), "export {}");
    EXPECT_TRUE (mjs.setLastModificationTime (juce::Time (older)));
    // Only the module file exists, so only it gets a path, with ?v= its time in whole seconds.
    expectDocument (rig, stateDoc ("[" + grumbotHead ("1.0", "", "/mascots/grumbot-2.mjs?v=1767225600") + notInstalledTail + "]"));

    // The files themselves, with the later time for both mascot paths.
    EXPECT_TRUE (mascots.getChildFile ("grumbot-2.svg").deleteRecursively());
    EXPECT_TRUE (banner.deleteRecursively());
    const auto svg = test::writeFile (mascots.getChildFile ("grumbot-2.svg"), "<svg/>");
    EXPECT_TRUE (svg.setLastModificationTime (juce::Time (newer)));
    test::writeFile (banner, "<svg/>");
    EXPECT_TRUE (banner.setLastModificationTime (juce::Time (older)));
    // Both mascot paths carry the later of the two files' times, here the svg's; the banner keeps
    // its own older time and its url is empty.
    expectDocument (rig, stateDoc ("[" + grumbotHead ("1.0", "/mascots/grumbot-2.svg?v=1767312000", "/mascots/grumbot-2.mjs?v=1767312000")
                                       + notInstalledTail + "]",
                                   R"({"id":"summer-sale","image":"/banners/summer-sale.svg?v=1767225600","url":""})"));
}

TEST (DescribeState, ProductIdThatCouldLeaveTheMascotFolderGetsNoMascot)
{
    test::ManagerRig rig;
    // The id would reach one folder above the mascots folder, where the test places matching
    // files.
    rig.loadCatalog (R"({"products":[{"id":"../escape"}]})");
    test::writeFile (rig.appData.getChildFile ("escape.svg"), "<svg/>");
    test::writeFile (rig.appData.getChildFile ("escape.mjs"), "export {}");

    // No mascot or module is given despite those files. The name falls back to the id, and latest
    // is empty because the catalog has none.
    expectDocument (rig, stateDoc (R"([{"id":"../escape","name":"../escape","tagline":"","mascot":"","mascotModule":"","mascotMotion":"walk",
                                       "landingUrl":"","shopUrl":"","latest":"","latestChannel":"stable",)" + juce::String (notInstalledTail) + "]"));
}

TEST (DescribeState, DismissedNoticeIsGoneAndStaysGoneForTheNextManager)
{
    auto rig = std::make_unique<test::ManagerRig>();
    rig->loadCatalog (grumbotCatalog ("1.0", R"(,"notices":[{"id":"a","image":"https://localhost/a.svg","priority":2},
                                                            {"id":"b","image":"https://localhost/b.svg","priority":1}])"));
    for (auto id : { "a", "b" })
    {
        const auto f = rig->appData.getChildFile ("banners/" + juce::String (id) + ".svg");
        test::writeFile (f, "<svg/>");
        f.setLastModificationTime (juce::Time ((juce::int64) 1767225600000));
    }
    const auto products = "[" + grumbotHead ("1.0") + notInstalledTail + "]";
    // Notice "a" has the higher priority and is shown first.
    expectDocument (*rig, stateDoc (products, R"({"id":"a","image":"/banners/a.svg?v=1767225600","url":""})"));

    // Once "a" is dismissed, the next document shows "b".
    EXPECT_TRUE (rig->logic->dismissNotice ("a").wasOk());
    expectDocument (*rig, stateDoc (products, R"({"id":"b","image":"/banners/b.svg?v=1767225600","url":""})"));

    // A new manager on the same folder reads the dismissed list back.
    rig->logic.reset();
    rig->logic = std::make_unique<ManagerLogic> (rig->config());
    ASSERT_TRUE (rig->logic->loadCachedCatalog());
    EXPECT_EQ (rig->logic->dismissedNotices(), juce::StringArray ("a"));
    expectDocument (*rig, stateDoc (products, R"({"id":"b","image":"/banners/b.svg?v=1767225600","url":""})"));
}

TEST (DescribeState, DiskChangesShowInTheNextDocument)
{
    test::ManagerRig rig;
    rig.loadCatalog (grumbotCatalog ("2.0"));
    const auto bundle = rig.bundle (rig.userVst3, "G2", "de.tarvo.grumbot2", "1.0");
    auto first = rig.logic->describeState();
    // The installed 1.0 is below the catalog's 2.0, so an update is flagged.
    EXPECT_TRUE ((bool) first["products"][0]["update"]);

    // The same bundle path is rewritten with 2.0, and the next call reads the new version from
    // disk with no update flag.
    test::makeBundle (rig.userVst3, "G2.vst3", "de.tarvo.grumbot2", "2.0");
    auto second = rig.logic->describeState();
    EXPECT_EQ (second["products"][0]["installedVersion"].toString(), "2.0");
    EXPECT_FALSE ((bool) second["products"][0]["update"]);

    EXPECT_TRUE (bundle.deleteRecursively());
    // With the bundle deleted, the document returns to the not-installed tail.
    expectDocument (rig, stateDoc ("[" + grumbotHead ("2.0") + notInstalledTail + "]"));
}

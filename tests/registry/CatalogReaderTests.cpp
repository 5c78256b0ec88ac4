/*
 * Tests the catalog reader with gtest. parseCatalog turns a catalog document into a
 * CatalogSnapshot of products, notices and the manager entry for one platform. parseReleases turns
 * a release document into a list of releases with artifacts, and isSafeFileStem screens product
 * ids before they are used as file names. The cases check that malformed or non-JSON documents are
 * refused as a whole, while wrong-typed fields inside an accepted document read as empty text or
 * zero. Several tests go on through ReleaseIndex::writeCacheFile, ReleaseIndex::loadCached and
 * notices::loadDismissed, so the same rules are checked for the on-disk cache and the dismissed
 * list.
 */
#include "core/JsonReader.h"
#include "registry/CatalogReader.h"
#include "registry/Notices.h"
#include "registry/ReleaseIndex.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using hub::CatalogReader;
using hub::CatalogSnapshot;

namespace
{
    // These cache files hold only the parsed catalog, as written before catalogs were
    // signed; a build that pins no keys reads them.
    hub::ReleaseIndex::Trust unsignedBuild()
    {
        // Built from an empty juce::StringArray and a value-initialised second member; every
        // ReleaseIndex constructed below is given this trust.
        return { hub::SigningKeys (juce::StringArray()), {} };
    }

    // The catalogs here write their manager entry for "macos".
    bool parse (const juce::String& text, CatalogSnapshot& out)
    {
        // Because the platform key is fixed, a manager object with no "macos" member yields an
        // empty manager entry, as ManagerEntryAndSizes checks.
        return CatalogReader::parseCatalog (text, "macos", out);
    }

    // On failure this records a non-fatal failure that prints the text, yet still returns the
    // empty snapshot. Callers index products with at(), which throws instead of reading out of
    // range.
    CatalogSnapshot parsed (const juce::String& text)
    {
        CatalogSnapshot s;
        EXPECT_TRUE (parse (text, s)) << text;
        return s;
    }

    // rest is appended verbatim after the array and must begin with a comma to stay valid JSON.
    // For example, withProduct ("{\"id\":\"a\"}", ",\"notices\":[]") gives
    // {"products":[{"id":"a"}],"notices":[]}.
    juce::String withProduct (const juce::String& productJson, const juce::String& rest = {})
    {
        return "{\"products\":[" + productJson + "]" + rest + "}";
    }
}

TEST (Catalog, RefusedWholeAndOutLeftUnchanged)
{
    // out is seeded with one product and a fetchedAt value so that any write by a refused parse
    // shows up.
    CatalogSnapshot out;
    out.fetchedAt = "kept";
    out.products.push_back ({ "old" });
    // Refused inputs: empty text, non-object roots, a missing or empty products array, products
    // whose only entry has an empty id or no id, products given as an object, an array of
    // non-objects, an unclosed document and plain text.
    for (auto text : { "", "[]", "\"x\"", "{}", "{\"products\":[]}", "{\"products\":[{\"id\":\"\"}]}",
                       "{\"products\":[{\"name\":\"x\"}]}", "{\"products\":{\"id\":\"a\"}}", "{\"products\":[\"a\", 1, null]}",
                       "{\"products\":[{\"id\":\"a\"}]", "not json" })
    {
        EXPECT_FALSE (parse (text, out)) << text;
        ASSERT_EQ (out.products.size(), 1u);
        EXPECT_EQ (out.products[0].id, "old");
        EXPECT_EQ (out.fetchedAt, "kept");
    }

    // Accepted: fetchedAt stays, products are replaced, releases empty.
    EXPECT_TRUE (parse (withProduct ("{\"id\":\"a\"},{\"id\":\"a\"},{\"id\":\"\"},7"), out));
    // Of the four entries, the empty id and the bare 7 are dropped and both "a" entries remain.
    // One usable product is therefore enough for acceptance, even next to entries that would cause
    // refusal on their own.
    EXPECT_EQ (out.fetchedAt, "kept");
    ASSERT_EQ (out.products.size(), 2u);   // duplicates stay
    EXPECT_TRUE (out.products[0].releases.empty());
}

TEST (Catalog, ProductDefaultsAndLocalisation)
{
    struct Case { const char* product; const char* field; const char* expected; };
    // Each row names one product field and its expected value. A missing name falls back to the
    // id, null gives empty, and a number is rendered as text. mascotMotion defaults to walk.
    // shopUrl is read only as a per-language object: with these inputs the de text wins when
    // non-empty and en fills in when de is empty. latest is read only as an object, and a tagline
    // object gives empty.
    const Case cases[] = {
        { R"({"id":"a"})", "name", "a" },
        { R"({"id":"a","name":null})", "name", "" },
        { R"({"id":"a","name":12})", "name", "12" },
        { R"({"id":"a"})", "mascotMotion", "walk" },
        { R"({"id":"a","mascotMotion":"fly"})", "mascotMotion", "fly" },
        { R"({"id":"a","shopUrl":"https://shop"})", "shopUrl", "" },
        { R"({"id":"a","shopUrl":{"de":"","en":"https://en"}})", "shopUrl", "https://en" },
        { R"({"id":"a","shopUrl":{"de":"https://de","en":"https://en"}})", "shopUrl", "https://de" },
        { R"({"id":"a","latest":{"beta":"2.0-beta"}})", "latestStable", "" },
        { R"({"id":"a","latest":{"beta":"2.0-beta"}})", "latestBeta", "2.0-beta" },
        { R"({"id":"a","latest":"1.0"})", "latestStable", "" },
        { R"({"id":"a","tagline":{"x":1}})", "tagline", "" },
    };
    for (auto& c : cases)
    {
        auto s = parsed (withProduct (c.product));
        auto& p = s.products.at (0);
        const juce::String f (c.field);
        // The field is picked by a chain of comparisons, and any field name not matched earlier
        // reads tagline.
        const auto value = f == "name" ? p.name : f == "mascotMotion" ? p.mascotMotion : f == "shopUrl" ? p.shopUrl
                         : f == "latestStable" ? p.latestStable : f == "latestBeta" ? p.latestBeta : p.tagline;
        EXPECT_EQ (value, c.expected) << c.product << " " << c.field;
    }
}

TEST (Catalog, NoticeRules)
{
    // An id of exactly 80 characters is kept while 81 is refused, which pins the length limit at
    // 80.
    const auto id80 = juce::String::repeatedString ("a", 80);
    struct Case { juce::String id; juce::String image; bool kept; };
    // Ids are refused when empty, when they begin with a dot (including ".."), or when they
    // contain a slash or space. Letters, including non-ASCII ones, digits, hyphen, underscore and
    // inner dots pass. The image must begin with lowercase https, so an upper-case scheme and
    // plain http both fail.
    const Case cases[] = {
        { id80, "https://x/b.svg", true },
        { id80 + "a", "https://x/b.svg", false },
        { ".hidden", "https://x/b.svg", false },
        { "spring-sale_2026.v2", "https://x/b.svg", true },
        { juce::String::fromUTF8 ("gr\xc3\xbc\xc3\x9f" "e"), "https://x/b.svg", true },   // letters outside ASCII
        { "a/b", "https://x/b.svg", false },
        { "a b", "https://x/b.svg", false },
        { "..", "https://x/b.svg", false },
        { "ok", "HTTPS://x/b.svg", false },
        { "ok", "http://x/b.svg", false },
        { "", "https://x/b.svg", false },
    };
    for (auto& c : cases)
    {
        // The document is built as objects and written with juce::JSON::toString, so ids holding
        // slashes, spaces or non-ASCII letters need no escaping by hand.
        auto* n = new juce::DynamicObject();
        n->setProperty ("id", c.id);
        n->setProperty ("image", c.image);
        // The second list entry is a plain string, which must be skipped without affecting the
        // notice before it.
        juce::Array<juce::var> list { juce::var (n), juce::var ("not an object") };
        auto* root = new juce::DynamicObject();
        juce::Array<juce::var> products;
        auto* p = new juce::DynamicObject();
        p->setProperty ("id", "a");
        products.add (juce::var (p));
        root->setProperty ("products", products);
        root->setProperty ("notices", list);
        auto s = parsed (juce::JSON::toString (juce::var (root)));
        EXPECT_EQ (s.notices.size(), c.kept ? 1u : 0u) << c.id << " " << c.image;
    }

    // priority reads a missing value as 0 and the string "7" as 7. A fraction is truncated toward
    // zero, so 2.9 gives 2. A bare https host with no path still passes the image rule.
    auto s = parsed (withProduct (R"({"id":"a"})", R"(,"notices":[{"id":"n1","image":"https://x"},{"id":"n2","image":"https://x","priority":"7"},{"id":"n3","image":"https://x","priority":2.9}])"));
    ASSERT_EQ (s.notices.size(), 3u);
    EXPECT_EQ (s.notices[0].priority, 0);
    EXPECT_EQ (s.notices[1].priority, 7);
    EXPECT_EQ (s.notices[2].priority, 2);
}

TEST (Catalog, ManagerEntryAndSizes)
{
    // Size 1234.9 is truncated to 1234, and the changelog keeps array order.
    auto s = parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"macos":{"version":"1.1.0","minSupported":"1.0.0","size":1234.9,"changelog":["one","two"],"sha256":"ab"}})"));
    EXPECT_EQ (s.manager.version, "1.1.0");
    EXPECT_EQ (s.manager.size, 1234);
    EXPECT_EQ (s.manager.changelog.joinIntoString ("|"), "one|two");

    // What the vendor signed about the package is read; the older signature of its
    // bytes alone is not.
    auto signedEntry = parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"macos":{"statementSignature":"c3Q=","signature":"Ynl0ZXM="}})"));
    EXPECT_EQ (signedEntry.manager.statementSignature, "c3Q=");
    auto bytesOnly = parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"macos":{"signature":"Ynl0ZXM="}})"));
    EXPECT_EQ (bytesOnly.manager.statementSignature, "");
    // parseReleases follows the same rule per artifact. Only statementSignature is copied, so the
    // second artifact, which carries only signature, gets an empty statementSignature.
    const auto artifacts = CatalogReader::parseReleases (R"({"releases":[{"version":"1","artifacts":[
        {"url":"https://d/a","statementSignature":"c3Q=","signature":"Ynl0ZXM="},{"url":"https://d/b","signature":"Ynl0ZXM="}]}]})");
    ASSERT_EQ (artifacts.size(), 1u);
    ASSERT_EQ (artifacts[0].artifacts.size(), 2u);
    EXPECT_EQ (artifacts[0].artifacts[0].statementSignature, "c3Q=");
    EXPECT_EQ (artifacts[0].artifacts[1].statementSignature, "");

    // A size given as a digit string is converted, and an absent size reads as 0.
    EXPECT_EQ (parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"macos":{"size":"5000"}})")).manager.size, 5000);
    EXPECT_EQ (parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"macos":{}})")).manager.size, 0);
    // Here manager has no macos member, only a top-level version. That version is not taken as the
    // entry, so the manager stays default.
    auto noMac = parsed (withProduct (R"({"id":"a"})", R"(,"manager":{"version":"9"})"));
    EXPECT_TRUE (noMac.manager.version.isEmpty());
    EXPECT_TRUE (noMac.manager.changelog.isEmpty());
}

TEST (Catalog, ReleaseDocuments)
{
    // Five entries: a valid 2.0.0, a beta with no version, a yanked 1.9.0, a bare string, and a
    // 1.0 whose artifact url is not a URL and whose kind is null.
    auto releases = CatalogReader::parseReleases (R"({"releases":[
        {"version":"2.0.0","artifacts":[{"url":"https://d/a.pkg","size":"10"},{"kind":"zip"},{"url":""}],
         "changelog":{"en":["first","second"],"de":["erste"]}},
        {"channel":"beta","artifacts":[{"url":"https://d/b.pkg"}]},
        {"version":"1.9.0","channel":"beta","yanked":true,"changelog":["plain array"]},
        "not an object",
        {"version":"1.0","artifacts":[{"url":"only-dropped","kind":null}],"changelog":{"de":["x"]}}
    ]})");
    // Three releases survive, because the entry without a version and the string entry are
    // dropped. The 1.0 artifact is kept although its url is not https.
    ASSERT_EQ (releases.size(), 3u);
    // channel defaults to stable when absent. Of the first release's three artifacts, only the one
    // with a non-empty url remains; its kind defaults to installer and its string size "10" reads
    // as 10.
    EXPECT_EQ (releases[0].channel, "stable");
    ASSERT_EQ (releases[0].artifacts.size(), 1u);
    EXPECT_EQ (releases[0].artifacts[0].kind, "installer");
    EXPECT_EQ (releases[0].artifacts[0].size, 10);
    // From a language object the en list is used, giving first|second. A plain array (1.9.0) and
    // an object holding only de (1.0) both give an empty changelog.
    EXPECT_EQ (releases[0].changelog.joinIntoString ("|"), "first|second");
    EXPECT_TRUE (releases[1].yanked);
    EXPECT_TRUE (releases[1].changelog.isEmpty());
    EXPECT_EQ (releases[2].artifacts.at (0).kind, "");   // present but null: empty, not the default
    EXPECT_TRUE (releases[2].changelog.isEmpty());

    // Empty text, an array root, releases given as an object, and non-JSON all read as no
    // releases.
    for (auto bad : { "", "[]", "{\"releases\":{}}", "nonsense" })
        EXPECT_TRUE (CatalogReader::parseReleases (bad).empty()) << bad;
}

TEST (Catalog, HostileDocumentsNeverCrash)
{
    CatalogSnapshot out;
    // 100000 opening brackets go far past the depth the reader allows. Both readers must refuse
    // rather than recurse over the whole text.
    std::string deep (100000, '[');
    EXPECT_FALSE (parse ("{\"products\":" + juce::String (deep), out));
    EXPECT_TRUE (CatalogReader::parseReleases ("{\"releases\":" + juce::String (deep)).empty());

    // Deep nesting after strings in single quotes (not JSON), or after strings that
    // hold quote marks or closing brackets, is refused all the same.
    const juce::String closers = juce::String::repeatedString ("}", 5000);
    // Each prefix puts a string before the deep tail whose quotes or braces could throw off a
    // count of nesting: a single-quoted double quote, 5000 closing braces in single quotes, and an
    // escaped double quote. The document must still be refused.
    for (auto prefix : { juce::String ("{\"products\":['\"', "), "{\"products\":['" + closers + "', ",
                         juce::String ("{\"products\":[\"\\\"\", ") })
    {
        EXPECT_FALSE (parse (prefix + juce::String (deep), out)) << prefix;
        // The release reader gets the same text, with releases in place of products.
        EXPECT_TRUE (CatalogReader::parseReleases (prefix.replace ("products", "releases") + juce::String (deep)).empty());
    }

    // Brackets inside strings are text, not nesting; a deep but reasonable document reads.
    const auto bracketsInText = withProduct (R"({"id":"a","name":")" + juce::String::repeatedString ("[{", 5000) + R"("})");
    // The name holds 5000 copies of "[{", 10000 characters that add no nesting.
    EXPECT_EQ (parsed (bracketsInText).products.at (0).name.length(), 10000);
    // The depth limit is probed from both sides. The root object, products array and product
    // object take three levels, so a tagline nested maxDepth - 3 deep totals exactly maxDepth and
    // reads, while one more bracket pair is refused.
    const auto nested = juce::String::repeatedString ("[", hub::JsonReader::maxDepth - 3)
                      + juce::String::repeatedString ("]", hub::JsonReader::maxDepth - 3);
    EXPECT_EQ (parsed (withProduct (R"({"id":"a","tagline":)" + nested + "}")).products.size(), 1u);
    EXPECT_FALSE (parse (withProduct (R"({"id":"a","tagline":[)" + nested + "]}"), out));

    // 20000 products each carry an array name and a numeric latest. Size alone must not trip a
    // limit, and the wrong-typed fields read as empty.
    std::string many = "{\"products\":[";
    for (int i = 0; i < 20000; ++i)
        many += (i ? "," : "") + std::string ("{\"id\":\"p") + std::to_string (i) + "\",\"name\":[1,2,{\"x\":null}],\"latest\":7}";
    // A string notices and an array manager are wrong types at top level. They are ignored rather
    // than causing refusal.
    many += "],\"notices\":\"x\",\"manager\":[]}";
    ASSERT_TRUE (parse (juce::String (many), out));
    EXPECT_EQ (out.products.size(), 20000u);
    EXPECT_TRUE (out.products[0].name.isEmpty());
}

TEST (Catalog, WrongTypesEverywhereReadAsEmpty)
{
    // Every field of every record given as each of the wrong kinds of value: the
    // catalog still reads, texts are empty (no renderings of containers), numbers 0.
    for (auto wrong : { "[]", "{}", "[1,2]", "{\"x\":1}", "null" })
    {
        // For each wrong value, every listed key of a product, the manager entry, a notice, a
        // release and an artifact is set to it. Only id, image, version and url stay valid, so
        // each record is still kept.
        const juce::String w (wrong);
        juce::String product = R"({"id":"a")";
        for (auto key : { "name", "tagline", "mascot", "mascotModule", "mascotMotion", "landingUrl", "shopUrl", "latest" })
            product << ",\"" << key << "\":" << w;
        product << "}";
        juce::String manager = "{\"version\":" + w;
        for (auto key : { "minSupported", "released", "filename", "url", "sha256", "size", "changelog" })
            manager << ",\"" << key << "\":" << w;
        manager << "}";
        juce::String notice = R"({"id":"n","image":"https://x/n.svg")";
        for (auto key : { "url", "from", "until", "priority" })
            notice << ",\"" << key << "\":" << w;
        notice << "}";

        auto s = parsed (withProduct (product, R"(,"manager":{"macos":)" + manager + R"(},"notices":[)" + notice + "]"));
        auto& p = s.products.at (0);
        for (auto& t : { p.name, p.tagline, p.mascot, p.mascotModule, p.mascotMotion, p.landingUrl, p.shopUrl,
                         p.latestStable, p.latestBeta, s.manager.version, s.manager.url, s.manager.sha256 })
            EXPECT_EQ (t, "") << wrong;
        EXPECT_EQ (s.manager.size, 0) << wrong;
        // A changelog of [1,2] is the one wrong kind that still yields entries, one per number
        // rendered as text. The other kinds give none.
        EXPECT_EQ (s.manager.changelog.size(), w == "[1,2]" ? 2 : 0) << wrong;
        // The notice survives with id and image intact even though url, from, until and priority
        // are all wrong.
        ASSERT_EQ (s.notices.size(), 1u) << wrong;
        EXPECT_EQ (s.notices[0].url + s.notices[0].from + s.notices[0].until, "") << wrong;
        EXPECT_EQ (s.notices[0].priority, 0) << wrong;

        juce::String release = "{\"version\":\"1.0\"";
        for (auto key : { "channel", "released", "buildRef", "yanked", "changelog", "artifacts" })
            release << ",\"" << key << "\":" << w;
        release << "}";
        juce::String artifact = R"({"url":"https://d/a.pkg")";
        for (auto key : { "kind", "platform", "filename", "sha256", "size", "minOs" })
            artifact << ",\"" << key << "\":" << w;
        artifact << "}";
        // The first release has every listed field wrong. The second exists to hold an artifact
        // whose listed fields are wrong.
        auto releases = CatalogReader::parseReleases (R"({"releases":[)" + release + R"(,{"version":"2.0","artifacts":[)" + artifact + "]}]}");
        ASSERT_EQ (releases.size(), 2u) << wrong;
        // A present but wrong channel reads empty, not as the stable default that applies when
        // channel is missing.
        EXPECT_EQ (releases[0].channel + releases[0].released + releases[0].buildRef, "") << wrong;
        EXPECT_TRUE (releases[0].changelog.isEmpty() && releases[0].artifacts.empty()) << wrong;
        auto& a = releases[1].artifacts.at (0);
        EXPECT_EQ (a.kind + a.platform + a.filename + a.sha256 + a.minOs, "") << wrong;
        EXPECT_EQ (a.size, 0) << wrong;
    }
}

TEST (Catalog, ProductIdsThatCannotNameFiles)
{
    // Refused stems: either kind of path separator, dot names, a leading dot, empty text and a
    // leading tilde.
    for (auto id : { "a/b", "..", ".", "../x", "a\\b", ".hidden", "", "~", "~root", "~/x" })
        EXPECT_FALSE (CatalogReader::isSafeFileStem (id)) << id;
    // A stem of 201 characters is refused, and so is one beginning with the control character of
    // code 1.
    EXPECT_FALSE (CatalogReader::isSafeFileStem (juce::String::repeatedString ("a", 201)));
    EXPECT_FALSE (CatalogReader::isSafeFileStem (juce::String::charToString (1) + "x"));
    // Hyphens, inner dots, capitals and spaces are all allowed in a stem.
    for (auto id : { "grumbot-2", "a.b", "Grumbot 2" })
        EXPECT_TRUE (CatalogReader::isSafeFileStem (id)) << id;
}

TEST (Catalog, CharactersOutsideTheBasicPlaneSurviveReadingAndTheCacheFile)
{
    const auto emoji = juce::String::fromUTF8 ("\xF0\x9F\x8E\x9B");            // U+1F39B, written as a pair of escapes
    const auto letter = juce::String::fromUTF8 ("\xF0\x90\x90\x80");           // U+10400, a letter
    const auto replacement = juce::String::fromUTF8 ("\xEF\xBF\xBD");
    struct Case { const char* json; juce::String tagline; };
    // Surrogate pairs in either hex case join into one character. A lone high or low surrogate, or
    // a high one followed by ordinary text, becomes the replacement character. A doubled backslash
    // leaves the escape as plain text, and an escape inside the basic plane decodes directly.
    const Case cases[] = {
        { R"("knobs \ud83c\udf9b")", "knobs " + emoji },
        { R"("\uD83C\uDF9B")", emoji },
        { R"("lone \ud800 high")", "lone " + replacement + " high" },
        { R"("lone \udc00")", "lone " + replacement },
        { R"("high then text \ud83cx")", "high then text " + replacement + "x" },
        { R"("escaped backslash \\ud83c")", "escaped backslash \\ud83c" },
        { R"("plain \u00e9")", juce::String::fromUTF8 ("plain \xC3\xA9") },
    };
    for (auto& c : cases)
        EXPECT_EQ (parsed (withProduct (R"({"id":"a","tagline":)" + juce::String (c.json) + "}")).products.at (0).tagline, c.tagline) << c.json;

    // The framework's writer escapes such characters as pairs; the cache file must read
    // back as what was fetched, notice ids (and so banner names) included.
    test::TempFolder dir;
    // The catalog is written through writeCacheFile and loaded back by a ReleaseIndex. The
    // snapshot must equal what was first parsed, including the notice id built from a letter
    // outside the basic plane.
    const auto catalogText = withProduct (R"({"id":"a","tagline":"knobs )" + emoji + R"("})",
                                          R"(,"notices":[{"id":")" + letter + R"(-sale","image":"https://x/b.svg"}])");
    const auto original = parsed (catalogText);
    ASSERT_EQ (original.notices.size(), 1u);
    ASSERT_TRUE (hub::ReleaseIndex::writeCacheFile (dir / "registry-cache.json", "t", CatalogReader::parseJson (catalogText)).wasOk());
    // containsIgnoreCase accepts either hex case that the writer chooses for the escaped pair.
    EXPECT_TRUE ((dir / "registry-cache.json").loadFileAsString().containsIgnoreCase ("\\ud83c\\udf9b"));
    // Only loadCached is called on this index, so the snapshot comes from the file on disk and not
    // from the localhost address.
    hub::ReleaseIndex index (hub::AppFolders (dir.dir), "https://localhost:1", hub::identity::vendorDownloadHost, "macos", unsignedBuild());
    ASSERT_TRUE (index.loadCached());
    const auto back = index.snapshot();
    EXPECT_EQ (back.products.at (0).tagline, "knobs " + emoji);
    ASSERT_EQ (back.notices.size(), 1u);
    EXPECT_EQ (back.notices[0].id, letter + "-sale");
}

TEST (Catalog, AnEscapedNulIsKeptAsReplacementInsteadOfRefusingTheDocument)
{
    // The framework's parser refuses a whole document at "\u0000"; one such string must
    // not cost the catalog, the cache file or the dismissed list.
    const auto replacement = juce::String::fromUTF8 ("\xEF\xBF\xBD");
    // Escaped NULs appear in a tagline (single and doubled), in a product id and in a notice id. A
    // doubled backslash before u0000 is plain text and must stay as written.
    const auto catalogText = withProduct (R"({"id":"a","tagline":"knobs\u0000 and \u0000\u0000 dials"},)"
                                          R"({"id":"b\u0000","tagline":"single \u0000"},)"
                                          R"({"id":"c","tagline":"escaped \\u0000 backslash"})",
                                          R"(,"notices":[{"id":"sale\u0000","image":"https://x/s.svg"},)"
                                          R"({"id":"spring","image":"https://x/p.svg"}])");
    const auto s = parsed (catalogText);
    ASSERT_EQ (s.products.size(), 3u);
    EXPECT_EQ (s.products[0].tagline, "knobs" + replacement + " and " + replacement + replacement + " dials");
    // A product id holding a NUL still names a product, now ending in the replacement character.
    EXPECT_EQ (s.products[1].id, "b" + replacement);
    EXPECT_EQ (s.products[1].tagline, "single " + replacement);
    EXPECT_EQ (s.products[2].tagline, "escaped \\u0000 backslash");
    // The notice whose id held the NUL is not a usable id; the others stay.
    ASSERT_EQ (s.notices.size(), 1u);
    EXPECT_EQ (s.notices[0].id, "spring");

    // The cache file, as written by the application and as found on disk by hand.
    test::TempFolder dir;
    ASSERT_TRUE (hub::ReleaseIndex::writeCacheFile (dir / "registry-cache.json", "t", CatalogReader::parseJson (catalogText)).wasOk());
    // Round 0 loads the file produced by writeCacheFile. At the end of that round the file is
    // overwritten with the raw catalog wrapped by hand, which round 1 loads, so both forms must
    // give the same products.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        hub::ReleaseIndex index (hub::AppFolders (dir.dir), "https://localhost:1", hub::identity::vendorDownloadHost, "macos", unsignedBuild());
        ASSERT_TRUE (index.loadCached());
        const auto back = index.snapshot();
        ASSERT_EQ (back.products.size(), 3u);
        EXPECT_EQ (back.products[0].tagline, s.products[0].tagline);
        EXPECT_EQ (back.products[1].id, s.products[1].id);
        test::writeFile (dir / "registry-cache.json", R"({"fetchedAt":"t","catalog":)" + catalogText + "}");
    }

    // The dismissed list.
    test::writeFile (dir / "dismissed-notices.json", R"({"dismissed":["a\u0000","b"]})");
    EXPECT_EQ (hub::notices::loadDismissed (dir / "dismissed-notices.json"), (juce::StringArray { "a" + replacement, juce::String ("b") }));
}

TEST (Catalog, EmptyMemberNamesAreOrdinaryMembers)
{
    // Valid JSON: a member with the empty name is one more member nobody reads.
    struct Case { const char* what; juce::String catalog; };
    const Case cases[] = {
        { "top level", R"({"":1,"products":[{"id":"a","name":"A"}]})" },
        { "in a product", R"({"products":[{"":"","id":"a","name":"A","":null}]})" },
        { "nested deeper", R"({"products":[{"id":"a","name":"A","latest":{"":{"":[]},"stable":"1.0"}}]})" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // In each case the empty-named member sits beside id and name, or inside latest, and must
        // not displace them.
        const auto s = parsed (c.catalog);
        ASSERT_EQ (s.products.size(), 1u);
        EXPECT_EQ (s.products[0].name, "A");
    }

    // The release and artifact objects carry empty-named members as well, and the artifact is
    // still kept.
    const auto releases = CatalogReader::parseReleases (R"({"":0,"releases":[{"version":"1.0","":"x","artifacts":[{"":1,"url":"https://d/a.pkg"}]}]})");
    ASSERT_EQ (releases.size(), 1u);
    EXPECT_EQ (releases[0].artifacts.size(), 1u);

    test::TempFolder dir;
    test::writeFile (dir / "dismissed.json", R"({"":[],"dismissed":["a"]})");
    EXPECT_EQ (hub::notices::loadDismissed (dir / "dismissed.json"), juce::StringArray ("a"));
}

TEST (Catalog, DocumentsThatAreNotJsonAreRefused)
{
    // Each would be a good catalog or release document but for one flaw; the lax
    // reading took them all.
    const char* const members[] = {
        R"("size":1.)", R"("size":- 5)", R"("size":007)", R"("size":+1)", R"("size":.5)", R"("size":0x10)",
        R"("size":NaN)", R"("size":-Infinity)", R"('size':1)", R"("size":'1')", R"("sha256":"a\qb")",
        "\"sha256\":\"a\x01" "b\"", "\"sha256\":\"a\tb\"", R"("size":1 /* c */)", R"("size":1,)", R"("size" 1)",
    };
    CatalogSnapshot out;
    for (auto* m : members)
    {
        const juce::String member (m);
        // Each flawed member is placed in the manager entry of an otherwise valid catalog and in
        // an artifact of an otherwise valid release document. Both readers must refuse the whole
        // document, not just skip the member. The flaws are malformed numbers, single quotes, a
        // bad escape, a raw control character or tab in a string, a comment, a trailing comma and
        // a missing colon.
        const auto catalog = R"({"products":[{"id":"a"}],"manager":{"macos":{)" + member + "}}}";
        EXPECT_FALSE (parse (catalog, out)) << catalog;
        const auto releases = R"({"releases":[{"version":"1.0","artifacts":[{"url":"https://d/a.pkg",)" + member + "}]}]}";
        EXPECT_TRUE (CatalogReader::parseReleases (releases).empty()) << releases;
    }
    // Flaws at document level: trailing commas in an array or object, text or a second value after
    // the root, and a stray closing bracket.
    for (auto* doc : { R"({"products":[{"id":"a"},]})", R"({"products":[{"id":"a"}],})", R"({"products":[{"id":"a"}]} x)",
                       R"({"products":[{"id":"a"}]}{})", R"({"products":[{"id":"a"}]}])" })
    {
        EXPECT_FALSE (parse (doc, out)) << doc;
        EXPECT_TRUE (CatalogReader::parseReleases (juce::String (doc).replace (R"("products":[{"id":"a"})", R"("releases":[{"version":"1"})")).empty()) << doc;
    }
    // out stays empty because every parse above was refused.
    EXPECT_TRUE (out.products.empty());

    // The same in the dismissed list and the cache file: read as absent.
    test::TempFolder dir;
    // A trailing comma makes the whole dismissed list read as empty. In the cache file, one makes
    // loadCached fail.
    test::writeFile (dir / "dismissed.json", R"({"dismissed":["a","b",]})");
    EXPECT_TRUE (hub::notices::loadDismissed (dir / "dismissed.json").isEmpty());
    test::writeFile (dir / "registry-cache.json", R"({"fetchedAt":"t","catalog":{"products":[{"id":"a"},]}})");
    hub::ReleaseIndex index (hub::AppFolders (dir.dir), "https://localhost:1", hub::identity::vendorDownloadHost, "macos", unsignedBuild());
    EXPECT_FALSE (index.loadCached());
}

TEST (Catalog, NumbersBeyondSixtyFourBitsKeepTheirDigitsAsText)
{
    struct Case { const char* value; const char* text; juce::int64 size; int priority; };
    // Out-of-range integers keep their exact digits wherever text is read. Where a number is read,
    // size is expected as 9000000000000000000 with the sign kept, even for the largest 64-bit
    // value, and priority clamps to the int limits. 1e400 gives size 0 but priority int max.
    const Case cases[] = {
        { "43238739491675588363897", "43238739491675588363897", 9000000000000000000LL, std::numeric_limits<int>::max() },
        { "-9223372036854775809", "-9223372036854775809", -9000000000000000000LL, std::numeric_limits<int>::min() },
        { "18446744073709551616", "18446744073709551616", 9000000000000000000LL, std::numeric_limits<int>::max() },
        { "1e400", "1e400", 0, std::numeric_limits<int>::max() },
        // Numbers a value holds read as before.
        { "9223372036854775807", "9223372036854775807", 9000000000000000000LL, std::numeric_limits<int>::max() },
        { "1234", "1234", 1234, 1234 },
        { "1234.9", "1234.9", 1234, 1234 },
        { "-7", "-7", -7, -7 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const juce::String v (c.value);
        // The same raw value fills id, latest.stable, the manager version, size and changelog, and
        // the notice priority, so each row checks text and number reading side by side.
        const auto s = parsed (withProduct (R"({"id":)" + v + R"(,"latest":{"stable":)" + v + "}}",
                                            R"(,"manager":{"macos":{"version":)" + v + R"(,"size":)" + v + R"(,"changelog":[)" + v + "]}},"
                                            R"("notices":[{"id":"n","image":"https://x/n.svg","priority":)" + v + "}]"));
        EXPECT_EQ (s.products.at (0).id, c.text);
        EXPECT_EQ (s.products.at (0).latestStable, c.text);
        EXPECT_EQ (s.manager.version, c.text);
        EXPECT_EQ (s.manager.changelog, juce::StringArray (c.text));
        EXPECT_EQ (s.manager.size, c.size);
        EXPECT_EQ (s.notices.at (0).priority, c.priority);

        // The release reader must give the same text for version and the same size for the
        // artifact as the catalog reader does.
        const auto releases = CatalogReader::parseReleases (R"({"releases":[{"version":)" + v + R"(,"artifacts":[{"url":"https://d/a","size":)" + v + "}]}]}");
        ASSERT_EQ (releases.size(), 1u);
        EXPECT_EQ (releases[0].version, c.text);
        EXPECT_EQ (releases[0].artifacts.at (0).size, c.size);
    }
}

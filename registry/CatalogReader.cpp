/*
 * Turns parsed registry JSON into CatalogSnapshot and Release records. The anonymous helpers read
 * one key of one object defensively: anything but a non-array object has no members, and a value
 * of the wrong type gives empty text or zero. A malformed member therefore never aborts a read; it
 * only empties that field. readCatalog gathers products, this platform's manager entry and the
 * notices into locals and writes `out` only once one product with an id is found. parseReleases
 * filters releases and artifacts the same way.
 */
#include "registry/CatalogReader.h"

#include "core/JsonReader.h"
#include "platform/Letters.h"
#include "platform/PlatformWord.h"

namespace hub
{
    namespace
    {
        // Returns a reference to the stored value, or to a shared void value on a miss; the
        // reference is only usable while `object` lives.
        const juce::var& member (const juce::var& object, const char* key)
        {
            static const juce::var none;
            if (auto* o = object.getDynamicObject())
                if (! object.isArray())
                    if (auto* v = o->getProperties().getVarPointer (key))
                        return *v;
            return none;
        }

        // Tells a key present with a null value from an absent key; text relies on this to choose
        // its fallback.
        bool has (const juce::var& object, const char* key)
        {
            if (auto* o = object.getDynamicObject())
                return ! object.isArray() && o->hasProperty (key);
            return false;
        }

        bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); }

        // A value's text form; the default only when the key is absent.
        juce::String text (const juce::var& object, const char* key, const juce::String& fallback = {})
        {
            // With {"id": "x"} readProduct gives the name "x", but with {"id": "x", "name": null}
            // it gives an empty name.
            if (! has (object, key))
                return fallback;
            const auto& v = member (object, key);
            if (v.isVoid() || v.isUndefined())
                return {};
            if (v.isObject() || v.isArray())
                return {};
            // Numbers that parseJson kept as digit text pass through exactly as written.
            return v.toString();
        }

        // Reads any number, boolean or numeric string through a double: "1024" gives 1024 and 12.9
        // gives 12. A missing key, a non-numeric string or a non-finite value gives 0, and
        // negative values are kept.
        juce::int64 size (const juce::var& object, const char* key)
        {
            if (! has (object, key))
                return 0;
            const auto& v = member (object, key);
            double d = 0;
            if (v.isString())
                d = v.toString().trim().getDoubleValue();
            else if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
                d = (double) v;
            if (! std::isfinite (d))
                return 0;
            // Clamps to ±9e18, inside the int64 range of about ±9.22e18, so the cast is defined:
            // "1e30" gives 9000000000000000000.
            d = juce::jlimit (-9.0e18, 9.0e18, d);
            return (juce::int64) d;   // truncated toward zero
        }

        // The members every downloadable file has, in a manager entry or a release's
        // artifact: where it is and what it must be.
        template <typename FileRecord>
        void readFileMembers (const juce::var& entry, FileRecord& into)
        {
            // Fills any record with these five members; here that is ManagerUpdate and
            // ReleaseArtifact.
            into.filename = text (entry, "filename");
            into.url = text (entry, "url");
            into.sha256 = text (entry, "sha256");
            // What the vendor signed about the file (ReleaseStatement). The older
            // "signature" of the bytes alone says nothing of what the file is and is
            // not read.
            into.statementSignature = text (entry, "statementSignature");
            // A missing or non-numeric size gives 0.
            into.size = size (entry, "size");
        }

        int integer (const juce::var& object, const char* key)
        {
            if (! has (object, key))
                return 0;
            const auto& v = member (object, key);
            if (v.isString())
            {
                // Digits beyond the range of int give its nearest end, not a wrapped value.
                const auto t = v.toString().trim();
                // The double is used only to detect overflow. "3000000000" gives the int maximum
                // and "-3e9" the minimum, while an in-range "42" is parsed by getIntValue.
                const double d = t.getDoubleValue();
                if (! std::isnan (d) && std::abs (d) >= 2147483648.0)
                    return d < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
                return t.getIntValue();
            }
            if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            {
                const double d = (double) v;
                if (! std::isfinite (d)) return 0;
                // Numeric values are clamped and then truncated: 1e12 gives 2147483647, 3.9 gives
                // 3 and true gives 1.
                return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
            }
            return 0;
        }

        CatalogProduct readProduct (const juce::var& p)
        {
            CatalogProduct c;
            // A non-object entry gives a product with an empty id, which readCatalog then drops.
            if (! isObject (p))
                return c;
            c.id = text (p, "id");
            c.name = text (p, "name", c.id);
            c.tagline = text (p, "tagline");
            c.mascot = text (p, "mascot");
            c.mascotModule = text (p, "mascotModule");
            c.mascotMotion = text (p, "mascotMotion", "walk");
            c.landingUrl = text (p, "landingUrl");
            // Lower-casing lets "ABCD…" in the catalog match a lower-case hex digest computed
            // here.
            c.releasesSha256 = text (p, "releasesSha256").toLowerCase();
            c.mascotSha256 = text (p, "mascotSha256").toLowerCase();
            c.mascotModuleSha256 = text (p, "mascotModuleSha256").toLowerCase();

            const auto& shop = member (p, "shopUrl");
            if (isObject (shop))
            {
                const auto de = text (shop, "de");
                // The "de" link is preferred; "en" is used when "de" is absent or empty, and
                // shopUrl stays empty when the member is not an object.
                c.shopUrl = de.isNotEmpty() ? de : text (shop, "en");
            }

            const auto& latest = member (p, "latest");
            if (isObject (latest))
            {
                c.latestStable = text (latest, "stable");
                c.latestBeta = text (latest, "beta");
            }
            return c;
        }
    }

    juce::var CatalogReader::parseJson (const juce::String& text)
    {
        // The parse status is dropped; callers detect failure by the result not being an object.
        return JsonReader::parse (text, JsonReader::Numbers::asValuesOrText).value;
    }

    juce::var CatalogReader::parseJson (const juce::MemoryBlock& bytes)
    {
        return JsonReader::parse (bytes, JsonReader::Numbers::asValuesOrText).value;
    }

    // Object, array and void elements become empty strings rather than being skipped, so positions
    // match the source: ["a", {}, 3] gives "a", "", "3".
    juce::StringArray CatalogReader::toStringArray (const juce::var& value)
    {
        juce::StringArray list;
        if (auto* a = value.getArray())
            for (auto& v : *a)
                list.add (v.isObject() || v.isArray() || v.isVoid() ? juce::String() : v.toString());
        return list;
    }

    bool CatalogReader::isValidNoticeId (const juce::String& id)
    {
        // At most 80 characters, and no leading '.', so "." and ".." fail. Since '/' is not an
        // allowed character, "../x" fails too, while "promo-2.v1" passes.
        if (id.isEmpty() || id.length() > 80 || id[0] == '.')
            return false;
        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (! (Letters::isLetterOrDigit (c) || c == '-' || c == '.' || c == '_'))
                return false;
        }
        return true;
    }

    bool CatalogReader::isSafeFileStem (const juce::String& id)
    {
        // A leading "~" makes the framework read the name as a home-folder path.
        if (id.isEmpty() || id.startsWithChar ('.') || id.startsWithChar ('~') || id.length() > 200)
            return false;
        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
                return false;
        }
        return true;
    }

    bool CatalogReader::parseCatalog (const juce::String& catalogText, const juce::String& platform, CatalogSnapshot& out)
    {
        // Parses and reads in one step; a text that is not JSON gives void, which readCatalog
        // refuses.
        return readCatalog (parseJson (catalogText), platform, out);
    }

    std::optional<juce::int64> CatalogReader::serialOf (const juce::var& root)
    {
        // Only a JSON integer: "7", 7.5 or a number beyond 64 bits is no serial.
        const auto& v = member (root, "serial");
        // Negative integers are refused as well, so a snapshot serial of -1 always means none.
        if ((v.isInt() || v.isInt64()) && (juce::int64) v >= 0)
            return (juce::int64) v;
        return std::nullopt;
    }

    juce::String CatalogReader::expiresOf (const juce::var& root)
    {
        const auto& v = member (root, "expires");
        // A number is not turned into text: "expires": 5 gives an empty string.
        return v.isString() ? v.toString() : juce::String();
    }

    bool CatalogReader::readCatalog (const juce::var& root, const juce::String& platform, CatalogSnapshot& out)
    {
        if (! isObject (root))
            return false;

        // Products are collected locally so that a refusal leaves `out` untouched.
        std::vector<CatalogProduct> products;
        if (auto* list = member (root, "products").getArray())
            for (auto& p : *list)
            {
                auto product = readProduct (p);
                // Entries without an id are dropped; duplicate ids are not merged.
                if (product.id.isNotEmpty())
                    products.push_back (std::move (product));
            }
        if (products.empty())
            return false;

        ManagerUpdate manager;
        // A missing "manager" yields the shared void value, and member of void is void again, so
        // the nested lookup is harmless.
        const auto& entry = member (member (root, "manager"), platform.toRawUTF8());
        // Without an entry for this platform the manager stays default: empty version and url,
        // size 0.
        if (isObject (member (root, "manager")) && isObject (entry))
        {
            manager.version = text (entry, "version");
            manager.minSupported = text (entry, "minSupported");
            manager.released = text (entry, "released");
            readFileMembers (entry, manager);
            manager.changelog = toStringArray (member (entry, "changelog"));
        }

        std::vector<Notice> notices;
        if (auto* list = member (root, "notices").getArray())
            for (auto& n : *list)
            {
                if (! isObject (n))
                    continue;
                Notice notice;
                notice.id = text (n, "id");
                notice.image = text (n, "image");
                notice.url = text (n, "url");
                notice.from = text (n, "from");
                notice.until = text (n, "until");
                // "5", 5 and 5.7 all give priority 5; a missing priority gives 0.
                notice.priority = integer (n, "priority");
                if (isValidNoticeId (notice.id) && notice.image.startsWith ("https://"))
                    notices.push_back (std::move (notice));
            }

        // Only these fields and serial and expires are assigned; expiresAtMs, verified, expired,
        // sha256 and refusal keep their values.
        out.products = std::move (products);
        out.manager = std::move (manager);
        out.notices = std::move (notices);
        out.serial = serialOf (root).value_or (-1);
        out.expires = expiresOf (root);
        return true;
    }

    std::vector<Release> CatalogReader::parseReleases (const juce::String& docText)
    {
        std::vector<Release> releases;
        // Empty text returns at once without parsing.
        if (docText.isEmpty())
            return releases;
        const auto root = parseJson (docText);
        if (! isObject (root))
            return releases;

        if (auto* list = member (root, "releases").getArray())
            for (auto& r : *list)
            {
                if (! isObject (r))
                    continue;
                Release release;
                release.version = text (r, "version");
                release.channel = text (r, "channel", "stable");
                release.released = text (r, "released");
                release.buildRef = text (r, "buildRef");
                // Any value the var converts to true marks the release yanked; yanked releases are
                // still returned.
                release.yanked = has (r, "yanked") && (bool) member (r, "yanked");
                const auto& log = member (r, "changelog");
                // Only the "en" list is read; a changelog given as a plain array yields none.
                if (isObject (log))
                    release.changelog = toStringArray (member (log, "en"));

                if (auto* arts = member (r, "artifacts").getArray())
                    for (auto& a : *arts)
                    {
                        if (! isObject (a))
                            continue;
                        ReleaseArtifact art;
                        art.kind = text (a, "kind", "installer");
                        art.platform = text (a, "platform");
                        readFileMembers (a, art);
                        art.minOs = text (a, "minOs");
                        // Artifacts without a url are dropped, which keeps ReleaseArtifact::url
                        // non-empty.
                        if (art.url.isNotEmpty())
                            release.artifacts.push_back (std::move (art));
                    }

                // A release without a version is dropped even if it has artifacts.
                if (release.version.isNotEmpty())
                    releases.push_back (std::move (release));
            }
        return releases;
    }
}

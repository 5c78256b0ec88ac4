// Catalog text: refused or read, never a crash; a refusal leaves the snapshot alone.
// An accepted catalog also survives the trip through the cache file: written back as
// JSON (by the cache file's writer) and read again, it gives the same records.
#include "core/JsonWriter.h"
#include "core/Utf8Text.h"
#include "registry/CatalogReader.h"

#include <cstdlib>

namespace
{
    // Flattens every field the round trip must keep into text: one line per product, one for the
    // manager, one per notice, and a last line with serial and expires. Fields left out here, such
    // as fetchedAt, are not compared.
    juce::String describe (const hub::CatalogSnapshot& s)
    {
        juce::StringArray lines;
        for (auto& p : s.products)
            lines.add (juce::StringArray { p.id, p.name, p.tagline, p.mascot, p.mascotModule, p.mascotMotion, p.landingUrl,
                                           p.shopUrl, p.latestStable, p.latestBeta, p.releasesSha256, p.mascotSha256,
                                           p.mascotModuleSha256 }.joinIntoString ("|"));
        const auto& m = s.manager;
        lines.add (juce::StringArray { m.version, m.minSupported, m.released, m.filename, m.url, m.sha256, juce::String (m.size),
                                       m.changelog.joinIntoString (";") }.joinIntoString ("|"));
        for (auto& n : s.notices)
            lines.add (juce::StringArray { n.id, n.image, n.url, n.from, n.until, juce::String (n.priority) }.joinIntoString ("|"));
        lines.add (juce::String (s.serial) + "|" + s.expires);
        return lines.joinIntoString ("\n");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = hub::Utf8Text::fromBytes (reinterpret_cast<const char*> (data), size);
    hub::CatalogSnapshot out;
    // A marker that lets the check below prove parseCatalog never writes fetchedAt.
    out.fetchedAt = "before";
    const bool ok = hub::CatalogReader::parseCatalog (text, "macos", out);
    if (out.fetchedAt != "before" || (! ok && ! out.products.empty()))
        std::abort();
    for (auto& p : out.products)
        if (p.id.isEmpty())
            std::abort();
    // A refused catalog must leave serial at -1, and no catalog may yield a serial below -1.
    if (out.serial < -1 || (! ok && out.serial != -1))
        std::abort();
    for (auto& n : out.notices)
        if (! hub::CatalogReader::isValidNoticeId (n.id) || ! n.image.startsWith ("https://"))
            std::abort();

    if (ok)
    {
        hub::CatalogSnapshot again;
        // The text goes through parseJson and back out through JsonWriter::toText, then it is
        // parsed into a fresh snapshot.
        const auto rewritten = hub::JsonWriter::toText (hub::CatalogReader::parseJson (text));
        if (! hub::CatalogReader::parseCatalog (rewritten, "macos", again) || describe (again) != describe (out))
            std::abort();
    }
    return 0;
}

// A registry catalog as it may come off the network, read into a catalog snapshot and
// turned into the state document together with a few installed bundles and cached
// files, all given as values (no folder, file or clock). The document must always be
// built, serialise to JSON that reads back the same, and only ever name page paths
// inside the two cache folders and https links.
#include "core/Utf8Text.h"
#include "manager/StateDocument.h"
#include "registry/CatalogReader.h"

#include <cstdlib>

namespace
{
    hub::InstalledArtifact bundle (const juce::String& id, hub::InstalledArtifact::Format format,
                                   hub::InstalledArtifact::Scope scope, const juce::String& version, const juce::String& path)
    {
        hub::InstalledArtifact a;
        a.format = format;
        a.scope = scope;
        a.bundleId = id;
        a.version = version;
        a.path = path;
        a.name = juce::File (path).getFileNameWithoutExtension();
        return a;
    }

    const std::vector<hub::ProductInstall>& installs()
    {
        using A = hub::InstalledArtifact;
        static const auto grouped = hub::ProductInstall::group ({
            bundle ("de.tarvo.grumbot2", A::VST3, A::System, "2.0.0", "/sys/vst3/G2.vst3"),
            bundle ("de.tarvo.grumbot2", A::AU, A::User, "1.9", "/user/au/G2.component"),
            bundle ("de.tarvo.hissmoth", A::AU, A::User, "", "/user/au/H.component") });
        return grouped;
    }

    bool isCachePath (const juce::String& path, const juce::String& folder, const juce::String& extension)
    {
        if (path.isEmpty())
            return true;
        if (! path.startsWith ("/" + folder + "/"))
            return false;
        const auto name = path.substring (folder.length() + 2).upToFirstOccurrenceOf ("?v=", false, false);
        return name.endsWith (extension) && ! name.containsAnyOf ("/\\") && ! name.startsWith (".")
               && path.fromFirstOccurrenceOf ("?v=", false, false).containsOnly ("0123456789");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = hub::Utf8Text::fromBytes (reinterpret_cast<const char*> (data), size);

    hub::StateDocument::Inputs in;
    // The seeds write their manager entry for "macos".
    (void) hub::CatalogReader::parseCatalog (text, "macos", in.catalog);
    in.catalog.fetchedAt = "x";
    in.installs = installs();
    in.updateBusy = size % 2 == 1;
    in.updateReady = size % 3 == 1;
    in.nowMs = 1781000000000;
    in.dismissedNotices = { "sale" };

    // Every file the document could name is cached, and so are files whose names
    // would leave the cache folders.
    const auto names = hub::StateDocument::cacheFileNames (in.catalog);
    juce::int64 time = (juce::int64) size * 1000;
    for (auto& n : names.mascots)
        in.mascotFiles[n] = time++;
    for (auto& n : names.banners)
        in.bannerFiles[n] = time++;
    in.mascotFiles["../outside.svg"] = 1;
    in.bannerFiles["../outside.svg"] = 1;

    const auto doc = hub::StateDocument::build (in);
    const auto* products = doc["products"].getArray();
    if (products == nullptr || products->size() < (int) in.catalog.products.size())
        std::abort();
    for (auto& p : *products)
    {
        if (! isCachePath (p["mascot"].toString(), "mascots", ".svg") || ! isCachePath (p["mascotModule"].toString(), "mascots", ".mjs"))
            std::abort();
        if (! p["installed"].isBool() || (p.hasProperty ("orphan") && ! (bool) p["installed"]))
            std::abort();
    }
    const auto& notice = doc["notice"];
    if (! notice.isVoid())
    {
        const auto url = notice["url"].toString();
        if (! isCachePath (notice["image"].toString(), "banners", ".svg") || (url.isNotEmpty() && ! url.startsWith ("https://")))
            std::abort();
        if (notice["id"].toString() == "sale")
            std::abort();   // dismissed
    }
    const auto& update = doc["appUpdate"]["state"].toString();
    if (! juce::StringArray { "required", "available", "upToDate", "unknown" }.contains (update))
        std::abort();

    const auto written = juce::JSON::toString (doc, true);
    if (juce::JSON::toString (juce::JSON::parse (written), true) != written)
        std::abort();
    return 0;
}

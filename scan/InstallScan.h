#pragma once

#include "scan/BundleReader.h"
#include "scan/FolderScan.h"
#include "scan/InstalledArtifact.h"
#include "scan/ProductInstall.h"
#include "scan/SmallTextFile.h"
#include "scan/Versions.h"

#include <vector>

namespace hub
{
    // The scan's documented entry: version ordering, the bundle reader and the
    // plug-in folder scan under the names the rest of the program uses. Each member
    // hands on to the class that does the work (Versions, PlistReader, BundleReader,
    // FolderScan). Stateless; every member may be called from any thread.
    class InstallScan
    {
    public:
        using SearchPath = FolderScan::SearchPath;

        // -1 when a is older than b, 0 when equal, +1 when a is newer (Versions::compare).
        static int compareVersions (const juce::String& a, const juce::String& b);

        // The highest of a list: earlier wins ties, an empty text never replaces a
        // non-empty one.
        static juce::String highestOf (const juce::StringArray& versions);

        // The string value under `key` in the top-level dictionary of an XML property
        // list; empty when there is none (binary lists, malformed files, missing key).
        static juce::String readPlistString (const juce::File& plist, const juce::String& key);

        // Same, from property-list text already in memory.
        static juce::String readPlistStringFromText (const juce::String& text, const juce::String& key);

        // Module name, version and first class id of a moduleinfo.json text; empty
        // values when it is not a JSON object.
        using ModuleInfo = BundleReader::ModuleInfo;
        static ModuleInfo readModuleInfoText (const juce::String& text);

        // Reads one bundle folder; true (and `out` filled) when it has a bundle or class
        // identifier, false with `out` untouched otherwise.
        static bool readBundle (const juce::File& bundle, InstalledArtifact::Format format,
                                InstalledArtifact::Scope scope, InstalledArtifact& out);

        // The standard plug-in folders of this platform, system folders first.
        static std::vector<SearchPath> defaultSearchPaths();

        // Accepted bundles of every path in path order, then listing order. With an empty
        // id list a bundle is accepted when its id begins with "de.tarvo."; otherwise
        // when it equals one of the ids.
        static std::vector<InstalledArtifact> scan (const std::vector<SearchPath>& paths,
                                                    const juce::StringArray& bundleIds);

        // Files larger than this are not read; they count as missing.
        static constexpr juce::int64 maxReadBytes = SmallTextFile::maxBytes;
    };
}

/*
 * Each function hands its arguments unchanged to Versions, PlistReader, BundleReader or FolderScan
 * and returns that result, adding no checks of its own. Results, order and thread rules are
 * therefore those of the class doing the work.
 */
#include "scan/InstallScan.h"

#include "scan/PlistReader.h"

namespace hub
{
    int InstallScan::compareVersions (const juce::String& a, const juce::String& b)
    {
        return Versions::compare (a, b);
    }

    juce::String InstallScan::highestOf (const juce::StringArray& versions)
    {
        return Versions::highestOf (versions);
    }

    juce::String InstallScan::readPlistString (const juce::File& plist, const juce::String& key)
    {
        return PlistReader::readString (plist, key);
    }

    juce::String InstallScan::readPlistStringFromText (const juce::String& text, const juce::String& key)
    {
        return PlistReader::readStringFromText (text, key);
    }

    // The text is already decoded, so the byte-order-mark and UTF-16 detection of
    // BundleReader::readModuleInfo plays no part here.
    InstallScan::ModuleInfo InstallScan::readModuleInfoText (const juce::String& text)
    {
        return BundleReader::readModuleInfoText (text);
    }

    bool InstallScan::readBundle (const juce::File& bundle, InstalledArtifact::Format format,
                                  InstalledArtifact::Scope scope, InstalledArtifact& out)
    {
        return BundleReader::read (bundle, format, scope, out);
    }

    std::vector<InstallScan::SearchPath> InstallScan::defaultSearchPaths()
    {
        return FolderScan::defaultSearchPaths();
    }

    // Results come in FolderScan::scan's order: path order first, then directory listing order.
    std::vector<InstalledArtifact> InstallScan::scan (const std::vector<SearchPath>& paths,
                                                      const juce::StringArray& bundleIds)
    {
        return FolderScan::scan (paths, bundleIds);
    }
}

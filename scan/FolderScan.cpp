/*
 * Finds the vendor's installed plug-in bundles. defaultSearchPaths turns this platform's standard
 * folders into search paths, and scan walks each path's direct child folders. It keeps those whose
 * names carry the format's extension, reads them with BundleReader and filters them by bundle id.
 */
#include "scan/FolderScan.h"

#include "platform/PluginFolder.h"
#include "scan/BundleReader.h"

namespace hub
{
    std::vector<FolderScan::SearchPath> FolderScan::defaultSearchPaths()
    {
        std::vector<SearchPath> paths;
        // Only audioUnit folders map to AU; any other format maps to VST3. Only the user scope
        // maps to User; any other maps to System.
        for (const auto& folder : PluginFolder::standard())
            paths.push_back ({ folder.directory,
                               folder.format == PluginFolder::Format::audioUnit ? InstalledArtifact::AU : InstalledArtifact::VST3,
                               folder.scope == PluginFolder::Scope::user ? InstalledArtifact::User : InstalledArtifact::System });
        return paths;
    }

    std::vector<InstalledArtifact> FolderScan::scan (const std::vector<SearchPath>& paths,
                                                     const juce::StringArray& bundleIds)
    {
        std::vector<InstalledArtifact> result;

        for (const auto& sp : paths)
        {
            // A path that is empty or not a folder is skipped quietly, so missing standard folders
            // do not end the scan.
            if (sp.directory.getFullPathName().isEmpty() || ! sp.directory.isDirectory())
                continue;

            const juce::String pattern = sp.format == InstalledArtifact::AU ? "*.component" : "*.vst3";

            // Listed with "*" and matched here, without regard to case on every platform.
            for (const auto& entry : juce::RangedDirectoryIterator (sp.directory, false, "*",
                                                                    juce::File::findDirectories))
            {
                const auto file = entry.getFile();
                // Case is ignored here, so "Foo.VST3" matches "*.vst3".
                if (! file.getFileName().matchesWildcard (pattern, true))
                    continue;

                InstalledArtifact artifact;
                if (! BundleReader::read (file, sp.format, sp.scope, artifact))
                    continue;

                // Both tests are case-sensitive. A bundle read through its class id alone has an
                // empty bundle id, so it passes only when the list holds an empty entry.
                const bool accepted = bundleIds.isEmpty() ? artifact.bundleId.startsWith ("de.tarvo.")
                                                          : bundleIds.contains (artifact.bundleId, false);
                if (accepted)
                    result.push_back (std::move (artifact));
            }
        }
        return result;
    }
}

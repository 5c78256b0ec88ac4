#pragma once

#include "scan/InstalledArtifact.h"

#include <vector>

namespace hub
{
    // The scan of the plug-in folders for the vendor's bundles. Stateless; any
    // thread (the manager runs it on the message thread).
    class FolderScan
    {
    public:
        // One folder to look in, with the format and scope of what it holds.
        struct SearchPath
        {
            juce::File directory;
            InstalledArtifact::Format format = InstalledArtifact::VST3;
            InstalledArtifact::Scope scope = InstalledArtifact::System;
        };

        // This system's standard plug-in folders, as hub::PluginFolder::standard() gives
        // them: the system folders first.
        static std::vector<SearchPath> defaultSearchPaths();

        // Accepted bundles of every path in path order, then listing order. Only the
        // folders' direct children whose names end in ".vst3" (VST3 folders) or
        // ".component" (Audio Unit folders), in any letter case, are read. With an
        // empty id list a bundle is accepted when its id begins with "de.tarvo.";
        // otherwise when it equals one of the ids.
        static std::vector<InstalledArtifact> scan (const std::vector<SearchPath>& paths,
                                                    const juce::StringArray& bundleIds);
    };
}

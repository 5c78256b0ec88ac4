#pragma once

#include "scan/InstalledArtifact.h"

namespace hub
{
    // Reads one plug-in bundle folder: its Info.plist and its moduleinfo.json.
    // Stateless; any thread.
    class BundleReader
    {
    public:
        // Module name, version and first class id of a moduleinfo.json text; empty
        // values when it is not a JSON object (or nested deeper than JsonGuard allows).
        struct ModuleInfo { juce::String name, version, classId; };
        static ModuleInfo readModuleInfoText (const juce::String& text);

        // Reads one bundle folder; true (and `out` filled) when it has a bundle or class
        // identifier, false with `out` untouched otherwise.
        static bool read (const juce::File& bundle, InstalledArtifact::Format format,
                          InstalledArtifact::Scope scope, InstalledArtifact& out);
    };
}

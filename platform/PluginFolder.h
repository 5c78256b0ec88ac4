#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace hub
{
    // One standard plug-in folder of the operating system: where it is, which plug-in
    // format it holds and whether it is the system's or the user's.
    struct PluginFolder
    {
        enum class Format { vst3, audioUnit };
        enum class Scope { system, user };

        juce::File directory;
        Format format = Format::vst3;
        Scope scope = Scope::system;

        // This system's plug-in folders, system folders first. macOS: the VST3 and
        // Components folders of /Library/Audio/Plug-Ins and of the user's Library;
        // Linux: /usr/lib/vst3 and ~/.vst3 (there are no Audio Unit folders there).
        // Any thread.
        static std::vector<PluginFolder> standard();
    };
}

#include "platform/PluginFolder.h"

namespace hub
{
    std::vector<PluginFolder> PluginFolder::standard()
    {
        // The VST3 locations of Linux; there are no Audio Unit folders here.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return { { juce::File ("/usr/lib/vst3"), Format::vst3, Scope::system },
                 { home.getChildFile (".vst3"), Format::vst3, Scope::user } };
    }
}

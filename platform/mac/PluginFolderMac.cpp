/*
 * Lists the standard plug-in folders: the VST3 and Audio Unit component folders in /Library for
 * all users and under the user's home Library.
 */
#include "platform/PluginFolder.h"

namespace hub
{
    std::vector<PluginFolder> PluginFolder::standard()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The order is system before user, and VST3 before Audio Unit within each scope.
        return { { juce::File ("/Library/Audio/Plug-Ins/VST3"), Format::vst3, Scope::system },
                 { juce::File ("/Library/Audio/Plug-Ins/Components"), Format::audioUnit, Scope::system },
                 { home.getChildFile ("Library/Audio/Plug-Ins/VST3"), Format::vst3, Scope::user },
                 { home.getChildFile ("Library/Audio/Plug-Ins/Components"), Format::audioUnit, Scope::user } };
    }
}

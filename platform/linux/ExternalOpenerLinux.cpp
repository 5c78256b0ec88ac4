#include "platform/ExternalOpener.h"

namespace hub
{
    const char* ExternalOpener::openerProgram()
    {
        return "xdg-open";
    }

    juce::StringArray ExternalOpener::revealArguments (const juce::File& file)
    {
        // The file managers reached through xdg-open cannot select a file; they show
        // the folder that holds it.
        const auto folder = file.isDirectory() ? file : file.getParentDirectory();
        const auto path = folder.getFullPathName();
        if (! isSafePath (path))
            return {};
        return { path };
    }
}

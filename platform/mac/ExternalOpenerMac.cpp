/*
 * Names /usr/bin/open as the opener program and builds its arguments for revealing a file.
 */
#include "platform/ExternalOpener.h"

namespace hub
{
    const char* ExternalOpener::openerProgram()
    {
        return "/usr/bin/open";
    }

    juce::StringArray ExternalOpener::revealArguments (const juce::File& file)
    {
        // The Finder selects the file itself.
        const auto path = file.getFullPathName();
        // A path isSafePath refuses gets an empty argument list.
        if (! isSafePath (path))
            return {};
        return { "-R", path };
    }
}

/*
 * Fills the relaunch commands: open -W waits for the opened package's application to quit, open
 * starts the app, and rm -f removes a file.
 */
#include "platform/RelaunchCommands.h"

namespace hub
{
    RelaunchCommands RelaunchCommands::forThisSystem()
    {
        RelaunchCommands c;
        c.openPackage = { "/usr/bin/open", "-W" };
        c.appPresent = "-d";
        c.startApp = { "/usr/bin/open" };
        c.removeFile = { "/bin/rm", "-f" };
        return c;
    }

    juce::String RelaunchCommands::packageFileName()
    {
        return "tarvo-fernhall-update.pkg";
    }

    // An empty File: no separate update program is used here.
    juce::File RelaunchCommands::applyUpdateProgram()
    {
        return {};
    }
}

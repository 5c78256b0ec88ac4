#include "platform/RelaunchCommands.h"

namespace hub
{
    RelaunchCommands RelaunchCommands::forThisSystem()
    {
        // No installer application opens these packages here: the package tool runs
        // behind the system's password prompt and, like the installer application,
        // returns with its status once it is done. The application is an executable
        // file, started in a session of its own so that it does not write into the
        // script's log.
        RelaunchCommands c;
        c.openPackage = { "/usr/bin/pkexec", "/usr/bin/dpkg", "-i" };
        c.appPresent = "-f";
        c.startApp = { "/usr/bin/setsid", "-f" };
        c.startAppRedirect = " </dev/null >/dev/null 2>&1";
        c.removeFile = { "/bin/rm", "-f" };
        return c;
    }

    juce::String RelaunchCommands::packageFileName()
    {
        return "tarvo-fernhall-update.pkg";
    }
}

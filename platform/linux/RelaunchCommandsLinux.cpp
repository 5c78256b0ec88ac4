#include "platform/RelaunchCommands.h"

#include "platform/AppLocation.h"

namespace hub
{
    RelaunchCommands RelaunchCommands::forThisSystem()
    {
        // No installer application opens these packages here. The package's own
        // update program runs behind the system's password prompt: it checks the
        // vendor's signature again on a copy of its own and installs that copy with the
        // package manager, which resolves the dependencies; like the installer
        // application, it returns with its status once it is done. Both paths are
        // fixed: nothing from outside chooses what runs as root. The application is an
        // executable file, started in a session of its own so that it does not write
        // into the script's log.
        RelaunchCommands c;
        c.openPackage = { "/usr/bin/pkexec", applyUpdateProgram().getFullPathName() };
        c.appPresent = "-f";
        c.startApp = { "/usr/bin/setsid", "-f" };
        c.startAppRedirect = " </dev/null >/dev/null 2>&1";
        c.removeFile = { "/bin/rm", "-f" };
        c.vendorSignature = true;
        return c;
    }

    juce::String RelaunchCommands::packageFileName()
    {
        return "tarvo-fernhall-update.deb";
    }

    juce::File RelaunchCommands::applyUpdateProgram()
    {
        return AppLocation::applicationsFolder().getChildFile ("fernhall-apply-update");
    }
}

#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // What the relaunch script of a self-update runs on this system. Each list is a
    // program's full path and its leading arguments; the script adds the quoted path
    // it works on.
    struct RelaunchCommands
    {
        juce::StringArray openPackage;   // the system installer; returns when it has closed
        juce::String appPresent;         // test(1) operator that finds the installed copy
        juce::StringArray startApp;      // starts the application at the given path
        juce::String startAppRedirect;   // appended to the start lines
        juce::StringArray removeFile;    // deletes the package

        // True where no system checker vouches for the package and the vendor's own
        // signature of its statement (the catalog's "statementSignature", base64) is what
        // makes it trusted: the updater verifies it once more before the script runs,
        // and the installer command gets the package's path, the release's version and
        // the signature as three quoted arguments, so that the privileged side can
        // verify it again on its own copy.
        bool vendorSignature = false;

        // macOS: /usr/bin/open -W, [ -d ], /usr/bin/open, /bin/rm -f; no vendor signature.
        // Linux: /usr/bin/pkexec with the package's own root-side update program
        // (applyUpdateProgram()), which verifies the signature again as root and hands
        // the package to the package manager, returning with its status once done;
        // [ -f ], /usr/bin/setsid -f with its output sent to /dev/null, /bin/rm -f;
        // the vendor signature is passed.
        static RelaunchCommands forThisSystem();

        // The name the manager's own update package is stored under: always ours,
        // never the catalog's file name. Its extension is the one this system's
        // packages have (".pkg" on macOS, ".deb" on Linux); a catalog entry that names
        // a file of another kind is not offered to the installer.
        static juce::String packageFileName();

        // Linux: the installed program that applies an update as root,
        // "fernhall-apply-update" in AppLocation::applicationsFolder(). Empty where the
        // system installer does that work (macOS).
        static juce::File applyUpdateProgram();
    };
}

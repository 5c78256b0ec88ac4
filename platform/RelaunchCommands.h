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

        // macOS: /usr/bin/open -W, [ -d ], /usr/bin/open, /bin/rm -f.
        // Linux: /usr/bin/pkexec /usr/bin/dpkg -i (the password prompt and the
        // package tool, which returns when done), [ -f ], /usr/bin/setsid -f with
        // its output sent to /dev/null, /bin/rm -f.
        static RelaunchCommands forThisSystem();

        // The name the manager's own update package is stored under: always ours,
        // never the catalog's file name.
        static juce::String packageFileName();
    };
}

#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>

namespace hub
{
    // Starting child processes with posix_spawn, shared by the platform's process
    // starters (ExternalOpener, DetachedProcess, SystemInstaller). What each system
    // does its own way is in platform/<system>/ProcessSpawn<System>.cpp. Any thread.
    class ProcessSpawn
    {
    public:
        // The application's environment, for posix_spawn's envp.
        static char** environment();

        // Sets up a child that keeps nothing of the application: a session of its own
        // where the system offers that, /dev/null as standard input, output and error,
        // no other inherited descriptor where the system can close them, the default
        // action for the usual signals and an empty signal mask. False when a step of
        // the set-up failed; the caller destroys both objects either way.
        static bool prepareDetached (posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions);

        // Starts `arguments` (the program first, each argument as one word, no shell)
        // set up by prepareDetached, in the application's environment. The program is
        // a path, or with `searchPath` a name looked up in PATH. The child's process
        // id, or 0 when it could not be started; the caller collects the child (or,
        // where the system offers a session of its own, may leave it).
        static int startDetached (const juce::StringArray& arguments, bool searchPath = false);

        // Whether prepareDetached gives both a new session and a closed descriptor
        // table on this system; a starter that needs both forks by itself otherwise.
        static bool detachesFully();

        // The signals a child should see with their default action, whatever the
        // application did with them.
        static void defaultSignals (sigset_t& set);

    private:
        static short systemFlags();
        static bool closeOtherDescriptors (posix_spawn_file_actions_t& actions);
    };
}

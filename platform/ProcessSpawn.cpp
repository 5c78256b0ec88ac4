/*
 * Holds the system-independent part of posix_spawn starts: the signal set reset to defaults, the
 * attribute and file-action set-up for a detached child, and startDetached, which builds argv,
 * applies that set-up and spawns. The flags, descriptor closing and environment that differ by
 * system come from systemFlags, closeOtherDescriptors and environment.
 */
#include "platform/ProcessSpawn.h"

#include "platform/SpawnArguments.h"

#include <fcntl.h>
#include <initializer_list>

namespace hub
{
    void ProcessSpawn::defaultSignals (sigset_t& set)
    {
        sigemptyset (&set);
        for (int s : { SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2 })
            sigaddset (&set, s);
    }

    bool ProcessSpawn::prepareDetached (posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions)
    {
        const short flags = (short) (POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | systemFlags());
        sigset_t none, defaults;
        sigemptyset (&none);
        defaultSignals (defaults);

        // Each step runs only if the one before it succeeded, so the first failure makes the whole
        // set-up false and leaves the rest undone.
        return posix_spawnattr_setflags (&attr, flags) == 0
            && posix_spawnattr_setsigmask (&attr, &none) == 0
            && posix_spawnattr_setsigdefault (&attr, &defaults) == 0
            && posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0) == 0
            && closeOtherDescriptors (actions);
    }

    int ProcessSpawn::startDetached (const juce::StringArray& arguments, bool searchPath)
    {
        // An empty list names no program to start, so the answer is 0, the same as a failed spawn.
        if (arguments.isEmpty())
            return 0;

        const SpawnArguments argv (arguments);

        posix_spawnattr_t attr;
        posix_spawn_file_actions_t actions;
        if (posix_spawnattr_init (&attr) != 0)
            return 0;
        if (posix_spawn_file_actions_init (&actions) != 0)
        {
            posix_spawnattr_destroy (&attr);
            return 0;
        }

        pid_t pid = 0;
        int rc = -1;
        if (prepareDetached (attr, actions))
            rc = searchPath ? posix_spawnp (&pid, argv.first(), &actions, &attr, argv.list(), environment())
                            : posix_spawn (&pid, argv.first(), &actions, &attr, argv.list(), environment());

        // Both objects are destroyed whether or not the spawn succeeded; argv is a local of this
        // scope, so the argument strings are still alive during the spawn call.
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attr);
        // Only a successful spawn with a positive pid is reported; every other path returns 0.
        return rc == 0 && pid > 0 ? (int) pid : 0;
    }
}

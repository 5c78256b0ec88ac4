#include "platform/ProcessSpawn.h"

#include <crt_externs.h>

namespace hub
{
    char** ProcessSpawn::environment()
    {
        return *_NSGetEnviron();
    }

    short ProcessSpawn::systemFlags()
    {
        // A session of its own, and every descriptor not named in the file actions
        // closed in the child.
        return POSIX_SPAWN_SETSID | POSIX_SPAWN_CLOEXEC_DEFAULT;
    }

    bool ProcessSpawn::closeOtherDescriptors (posix_spawn_file_actions_t&)
    {
        return true;   // POSIX_SPAWN_CLOEXEC_DEFAULT does it
    }

    bool ProcessSpawn::detachesFully()
    {
        return true;
    }
}

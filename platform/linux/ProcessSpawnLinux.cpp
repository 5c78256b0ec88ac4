#include "platform/ProcessSpawn.h"

extern char** environ;

// posix_spawn learnt to close the descriptors from a number on in glibc 2.34.
#if defined (__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
 #define FERNHALL_SPAWN_CLOSEFROM 1
#else
 #define FERNHALL_SPAWN_CLOSEFROM 0
#endif

namespace hub
{
    char** ProcessSpawn::environment()
    {
        return environ;
    }

    short ProcessSpawn::systemFlags()
    {
       #ifdef POSIX_SPAWN_SETSID
        return POSIX_SPAWN_SETSID;   // no terminal signals reach the child or what it starts
       #else
        return 0;
       #endif
    }

    bool ProcessSpawn::closeOtherDescriptors (posix_spawn_file_actions_t& actions)
    {
       #if FERNHALL_SPAWN_CLOSEFROM
        return posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0;
       #else
        (void) actions;
        return true;
       #endif
    }

    bool ProcessSpawn::detachesFully()
    {
       #if FERNHALL_SPAWN_CLOSEFROM && defined (POSIX_SPAWN_SETSID)
        return true;
       #else
        return false;
       #endif
    }
}

#pragma once
// <spawn.h> as the macOS SDK has it: the C library's, and Apple's two flags of its own.
#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#ifndef POSIX_SPAWN_SETSID
 #define POSIX_SPAWN_SETSID 0x0400
#endif

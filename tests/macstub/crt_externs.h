#pragma once
// <crt_externs.h> of the macOS SDK: the process's environment for a library.
extern "C" char*** _NSGetEnviron (void);

#pragma once
// <stdio.h> as the macOS SDK has it: the C library's, and Apple's rename with flags.
#include_next <stdio.h>

#ifdef __cplusplus
extern "C"
#endif
int renamex_np (const char* from, const char* to, unsigned int flags);
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

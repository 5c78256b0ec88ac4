#pragma once
// <fcntl.h> as the macOS SDK has it: the C library's, and the full flush to the drive.
#include_next <fcntl.h>

#define F_FULLFSYNC 51

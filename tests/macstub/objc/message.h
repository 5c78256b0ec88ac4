#pragma once
// objc_msgSend as the current SDK declares it: without a prototype of its own, so
// every call site casts it to the function type of the message it sends.
#include "objc/runtime.h"

extern "C" void objc_msgSend (void);

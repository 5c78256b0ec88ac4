#pragma once
// Declarations of the Objective-C runtime functions the macOS sources call, with the
// types of the macOS SDK, so that those sources compile on Linux as they would there.
// Nothing here is defined: the objects are compiled, never linked or run.
#include <cstddef>
#include <cstdint>

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef struct objc_ivar* Ivar;
typedef void (*IMP) (void);
typedef bool BOOL;
#define YES true
#define NO false
#ifdef __cplusplus
class Protocol;
#endif

extern "C"
{
    Class objc_getClass (const char* name);
    Protocol* objc_getProtocol (const char* name);
    Class objc_allocateClassPair (Class superclass, const char* name, size_t extraBytes);
    void objc_registerClassPair (Class cls);
    BOOL class_addProtocol (Class cls, Protocol* protocol);
    BOOL class_addIvar (Class cls, const char* name, size_t size, uint8_t alignment, const char* types);
    BOOL class_addMethod (Class cls, SEL name, IMP imp, const char* types);
    Ivar class_getInstanceVariable (Class cls, const char* name);
    Class object_getClass (id object);
    ptrdiff_t ivar_getOffset (Ivar v);
    SEL sel_registerName (const char* name);
}

#pragma once
// Read before each macOS source when those sources are compiled on Linux: what the
// macOS SDK and the framework's macOS build offer beyond what Linux has, declared with
// the SDK's names and types. Only declarations; nothing is linked.
#include <juce_gui_extra/juce_gui_extra.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>

namespace juce
{
    // The framework's holder of a native view (juce_gui_extra, macOS only).
    class NSViewComponent : public Component
    {
    public:
        NSViewComponent();
        ~NSViewComponent() override;
        void setView (void* nsView);
        void* getView() const;
    };
}

extern "C" int renamex_np (const char* from, const char* to, unsigned int flags);
#define RENAME_SWAP 0x00000002
#define F_FULLFSYNC 51
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#ifndef POSIX_SPAWN_SETSID
 #define POSIX_SPAWN_SETSID 0x0400
#endif

#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // Makes written file contents durable before they are put to use by a rename:
    // after a power cut a renamed-in folder must never hold files that were left empty.
    class DiskFlush
    {
    public:
        // Writes every changed file of the file system that holds `anyPathOnIt` to the
        // disk and waits for it (Linux: syncfs, one call for the whole tree, where
        // fsync per file costs a journal commit each; macOS: sync and F_FULLFSYNC). Any thread;
        // blocks for as long as the disk needs. False when the path cannot be opened
        // or the flush reports an error.
        static bool flushFileSystemOf (const juce::File& anyPathOnIt);
    };
}

/*
 * Flushes the file system that holds a path. The path is opened without following a final symbolic
 * link, then syncfs runs on Linux, or a whole-system sync elsewhere.
 */
#include "platform/DiskFlush.h"

#include <fcntl.h>
#include <unistd.h>

namespace hub
{
    bool DiskFlush::flushFileSystemOf (const juce::File& anyPathOnIt)
    {
        const int fd = ::open (anyPathOnIt.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
       #if defined (__linux__)
        const bool ok = ::syncfs (fd) == 0;
       #else
        ::sync();
        const bool ok = true;
       #endif
        ::close (fd);
        return ok;
    }
}

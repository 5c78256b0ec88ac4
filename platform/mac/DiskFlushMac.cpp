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
        // The system has no per-file-system flush: sync() schedules every changed file,
        // and F_FULLFSYNC on the path itself makes the drive write its cache out.
        ::sync();
        const bool ok = ::fcntl (fd, F_FULLFSYNC) == 0 || ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }
}

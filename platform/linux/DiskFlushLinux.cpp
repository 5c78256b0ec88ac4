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
        // One call for the whole file system: fsync per file costs a journal commit each.
        const bool ok = ::syncfs (fd) == 0;
        ::close (fd);
        return ok;
    }
}

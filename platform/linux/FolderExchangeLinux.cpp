/*
 * Swaps two paths in one step with renameat2's RENAME_EXCHANGE, and tells apart success, a kernel
 * or file system that cannot exchange, and any other failure.
 */
#include "platform/FolderExchange.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace hub
{
    FolderExchange::Outcome FolderExchange::exchange (const juce::File& a, const juce::File& b)
    {
       #ifdef RENAME_EXCHANGE
        const int r = ::renameat2 (AT_FDCWD, a.getFullPathName().toRawUTF8(),
                                   AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE);
        if (r == 0)
            return exchanged;
        // These errors mean the call or flag is unavailable here; errno is left as set for the
        // caller.
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
            return unsupported;
        return failed;
       #else
        juce::ignoreUnused (a, b);
        // errno is set so callers see the same reason as a kernel without the call.
        errno = ENOSYS;
        return unsupported;
       #endif
    }
}

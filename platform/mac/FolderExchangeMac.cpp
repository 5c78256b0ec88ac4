#include "platform/FolderExchange.h"

#include <cerrno>
#include <cstdio>

namespace hub
{
    FolderExchange::Outcome FolderExchange::exchange (const juce::File& a, const juce::File& b)
    {
        // APFS swaps two names in one step; HFS+ and others answer ENOTSUP.
        const int r = ::renamex_np (a.getFullPathName().toRawUTF8(), b.getFullPathName().toRawUTF8(), RENAME_SWAP);
        if (r == 0)
            return exchanged;
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
            return unsupported;
        return failed;
    }
}

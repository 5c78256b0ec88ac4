#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // Swaps two names in one atomic step (Linux renameat2 with RENAME_EXCHANGE, macOS
    // renamex_np with RENAME_SWAP): after it each name holds what the other held; no
    // moment exists where either is missing. Both must be on one file system. Any thread.
    class FolderExchange
    {
    public:
        enum Outcome
        {
            exchanged,     // done
            unsupported,   // the system or file system has no atomic exchange; nothing changed
            failed         // an error; nothing changed; errno says which
        };

        static Outcome exchange (const juce::File& a, const juce::File& b);
    };
}

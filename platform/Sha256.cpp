/*
 * Streams a file through a Sha256 digest one megabyte at a time, so memory use stays the same
 * whatever the file's size.
 */
#include "platform/Sha256.h"

namespace hub
{
    juce::String Sha256::ofFile (const juce::File& file)
    {
        if (file.isDirectory())
            return {};
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};

        constexpr size_t blockSize = 1 << 20;
        juce::HeapBlock<unsigned char> block (blockSize);
        Sha256 digest;
        for (;;)
        {
            auto n = in.read (block.get(), (int) blockSize);
            // A read error, like a failed update, gives an empty result rather than a digest of
            // part of the file.
            if (n < 0)
                return {};
            if (n == 0)
                break;
            if (! digest.update (block.get(), (size_t) n))
                return {};
        }
        return digest.finish();
    }
}

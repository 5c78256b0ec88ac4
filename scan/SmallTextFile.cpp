/*
 * Reads a bundle's small text file whole, refusing anything over maxBytes, and decodes the bytes
 * through TextDecoder.
 */
#include "scan/SmallTextFile.h"

#include "core/TextDecoder.h"

namespace hub
{
    juce::MemoryBlock SmallTextFile::readBytes (const juce::File& f)
    {
        if (! f.existsAsFile())
            return {};
        const auto size = f.getSize();
        if (size <= 0 || size > maxBytes)
            return {};

        juce::FileInputStream in (f);
        if (! in.openedOk())
            return {};

        juce::MemoryBlock data;
        // Asking for one byte past the limit catches a file that grew after getSize.
        if (in.readIntoMemoryBlock (data, maxBytes + 1) > (size_t) maxBytes)
            return {};
        return data;
    }

    juce::String SmallTextFile::read (const juce::File& f)
    {
        return TextDecoder::decode (readBytes (f));
    }
}

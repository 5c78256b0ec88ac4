#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The small text files of a plug-in bundle (Info.plist, moduleinfo.json), read
    // whole. Stateless; any thread.
    class SmallTextFile
    {
    public:
        // Files larger than this are not read; they count as missing.
        static constexpr juce::int64 maxBytes = 1024 * 1024;

        // The file's bytes; empty for missing, folders, unreadable or oversized files
        // (nothing past the limit is read, also when the file grows while it is read).
        static juce::MemoryBlock readBytes (const juce::File& file);

        // The same bytes as text, decoded by hub::TextDecoder: UTF-16 (either byte
        // order, with or without a byte-order mark) or UTF-8, the mark dropped.
        static juce::String read (const juce::File& file);
    };
}

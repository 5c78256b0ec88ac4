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

        // The file's text; empty for missing, folders, unreadable or oversized files
        // (nothing past the limit is read, also when the file grows while it is read).
        // UTF-16 files with a byte-order mark are decoded; other bytes go through
        // hub::Utf8Text::fromBytes.
        static juce::String read (const juce::File& file);
    };
}

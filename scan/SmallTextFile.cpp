#include "scan/SmallTextFile.h"

#include "core/Utf8Text.h"

namespace hub
{
    juce::String SmallTextFile::read (const juce::File& f)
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
        if (in.readIntoMemoryBlock (data, maxBytes + 1) > (size_t) maxBytes)
            return {};

        const auto* bytes = static_cast<const unsigned char*> (data.getData());
        if (data.getSize() >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
            return juce::String::createStringFromData (data.getData(), (int) data.getSize());

        return Utf8Text::fromBytes (static_cast<const char*> (data.getData()), data.getSize());
    }
}

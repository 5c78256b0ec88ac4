// moduleinfo.json bytes as the bundle reader reads them from a file: never a crash,
// and every text it gives is well-formed (no NUL, no broken UTF-8).
#include "core/TextDecoder.h"
#include "scan/BundleReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto info = hub::BundleReader::readModuleInfo (juce::MemoryBlock (data, size));
    for (auto* text : { &info.name, &info.version, &info.classId })
        if (! hub::TextDecoder::isCleanUtf8 (text->toRawUTF8(), text->getNumBytesAsUTF8()))
            std::abort();
    return 0;
}

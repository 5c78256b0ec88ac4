// Info.plist bytes decoded as the bundle reader decodes the file (UTF-8 or UTF-16),
// then read for two keys: never a crash or a hang, and the values are well-formed text.
#include "core/TextDecoder.h"
#include "scan/InstallScan.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = hub::TextDecoder::decode (data, size);
    for (auto* key : { "CFBundleIdentifier", "A" })
    {
        const auto value = hub::InstallScan::readPlistStringFromText (text, key);
        if (! hub::TextDecoder::isCleanUtf8 (value.toRawUTF8(), value.getNumBytesAsUTF8()))
            std::abort();
    }
    return 0;
}

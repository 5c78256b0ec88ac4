// Character data of property lists with its references.
//
// What must hold: decoding never crashes or reads past the input; text without
// "&" comes back unchanged; a reference never grows, so the result is never longer
// than the input; clean UTF-8 in gives clean UTF-8 out.
#include "core/TextDecoder.h"
#include "core/XmlText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* raw = reinterpret_cast<const char*> (data);
    std::string out;
    const bool ok = hub::XmlText::decodeReferences (raw, size, out);
    if (std::memchr (raw, '&', size) == nullptr && (! ok || out != std::string (raw, size)))
        std::abort();
    if (ok && out.size() > size)
        std::abort();
    if (ok && hub::TextDecoder::isCleanUtf8 (raw, size) && ! hub::TextDecoder::isCleanUtf8 (out.data(), out.size()))
        std::abort();
    return 0;
}

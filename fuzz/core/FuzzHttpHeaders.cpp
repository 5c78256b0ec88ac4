// Response header values from the network, read the way the HTTP client acts on
// them: validators it sends back, the range of a partial answer, the pause a server
// asks for. Input: the raw value bytes.
//
// What must hold: a validator that comes out is one a request header can carry (no
// control character, no line break, ASCII only, bounded); a range is ordered and
// inside its total; a pause is -1 or within 0..maxRetryAfterSeconds.
#include "core/HttpHeaders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view value (reinterpret_cast<const char*> (data), size);

    const auto validator = hub::HttpHeaders::validator (value);
    const auto utf8 = validator.toStdString();
    if (utf8.size() > hub::HttpHeaders::maxValidatorLength)
        std::abort();
    for (auto c : utf8)
        if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e)
            std::abort();
    (void) hub::HttpHeaders::isStrongEntityTag (validator);

    if (const auto range = hub::HttpHeaders::contentRange (value))
        if (range->first < 0 || range->first > range->last || (range->total >= 0 && range->last >= range->total))
            std::abort();

    const auto now = juce::Time (1700000000000LL);
    const auto seconds = hub::HttpHeaders::retryAfterSeconds (value, now);
    if (seconds < -1 || seconds > hub::HttpHeaders::maxRetryAfterSeconds)
        std::abort();
    return 0;
}

#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace hub
{
    // Readers of the response header values the HTTP client acts on. The values come
    // from the server as raw bytes and are hostile: every reader accepts only the
    // strict form and answers "none" for anything else, and nothing it returns can
    // carry a line break or a control character into a request header.
    class HttpHeaders
    {
    public:
        // A validator to send back (ETag or Last-Modified): the value trimmed, when
        // it is 1 to maxValidatorLength visible ASCII characters or spaces; else empty.
        static juce::String validator (std::string_view value);

        // True for an entity tag that is strong: a quoted tag without the "W/" prefix.
        // Only such a tag may guard a range request.
        static bool isStrongEntityTag (const juce::String& tag);

        // "Content-Range: bytes first-last/total" (total may be "*": -1). Empty unless
        // first <= last and, with a total, last < total.
        struct ContentRange
        {
            juce::int64 first = 0, last = 0, total = -1;
        };
        static std::optional<ContentRange> contentRange (std::string_view value);

        // "Retry-After": delay seconds or an HTTP date (IMF-fixdate, GMT) read against
        // `now`. The delay in seconds (0 for a date in the past), or -1 when the value
        // cannot be read. Huge values are capped at maxRetryAfterSeconds.
        static int retryAfterSeconds (std::string_view value, juce::Time now);

        // An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); empty when it is not one.
        static std::optional<juce::Time> httpDate (std::string_view value);

        // A header line or value without the spaces and tabs around it and the line
        // end after it.
        static std::string_view trimmed (std::string_view s);

        static constexpr size_t maxValidatorLength = 256;
        static constexpr int maxRetryAfterSeconds = 86400;
    };
}

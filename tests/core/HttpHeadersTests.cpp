// The readers of the response headers the client acts on: validators it sends back,
// the range an answer covers, and the pause a server asks for. All are outside input.
#include "core/HttpHeaders.h"

#include <gtest/gtest.h>

using hub::HttpHeaders;

TEST (HttpHeaders, ValidatorsAreSentBackOnlyWhenTheyAreSafeHeaderValues)
{
    struct Case { std::string in; juce::String out; };
    const Case cases[] = {
        { "\"abc\"", "\"abc\"" },
        { "  W/\"abc\" \r\n", "W/\"abc\"" },
        { "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT" },
        { "", "" },
        { "   ", "" },
        { "\"a\"\r\nX-Injected: 1", "" },     // a line break inside: never sent
        { std::string ("\"a\0b\"", 5), "" },
        { "\"caf\xc3\xa9\"", "" },           // not ASCII
        { std::string (256, 'x'), juce::String::repeatedString ("x", 256) },
        { std::string (257, 'x'), "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (HttpHeaders::validator (c.in), c.out) << c.in;

    EXPECT_TRUE (HttpHeaders::isStrongEntityTag ("\"abc\""));
    EXPECT_TRUE (HttpHeaders::isStrongEntityTag ("\"\""));
    for (auto weak : { "W/\"abc\"", "abc", "\"abc", "\"a\"b\"", "", "\"" })
        EXPECT_FALSE (HttpHeaders::isStrongEntityTag (weak)) << weak;
}

// Each row gives the first and last byte and the total; a total of -1 stands for an unknown length
// written as "*". A range is refused when its last byte reaches the total, when first exceeds
// last, or when a figure does not fit in 64 bits, so it is never wrapped.
TEST (HttpHeaders, ContentRange)
{
    struct Case { const char* in; bool ok; juce::int64 first, last, total; };
    const Case cases[] = {
        { "bytes 100-199/200", true, 100, 199, 200 },
        { "bytes 0-0/1", true, 0, 0, 1 },
        { " bytes 5-9/* ", true, 5, 9, -1 },
        { "bytes 100-199/100", false, 0, 0, 0 },   // past the end
        { "bytes 200-100/300", false, 0, 0, 0 },
        { "bytes */300", false, 0, 0, 0 },         // a 416's form: no range
        { "bytes 1-2", false, 0, 0, 0 },
        { "bytes -1-2/3", false, 0, 0, 0 },
        { "bytes 1-2/3x", false, 0, 0, 0 },
        { "items 1-2/3", false, 0, 0, 0 },
        { "bytes 1234567890123456789-1234567890123456790/*", false, 0, 0, 0 },   // does not fit
        { "", false, 0, 0, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        const auto r = HttpHeaders::contentRange (c.in);
        // ASSERT rather than EXPECT, so the fields below are never read from an empty optional.
        ASSERT_EQ (r.has_value(), c.ok);
        if (r)
        {
            EXPECT_EQ (r->first, c.first);
            EXPECT_EQ (r->last, c.last);
            EXPECT_EQ (r->total, c.total);
        }
    }
}

TEST (HttpHeaders, RetryAfterAsSecondsOrDate)
{
    // The reference instant is read with the same date parser under test and checked against its
    // seconds since the epoch, so every date row below rests on a known value.
    const auto now = *HttpHeaders::httpDate ("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ (now.toMilliseconds(), (juce::int64) 784111777 * 1000);

    // -1 marks a refused value. Figures above maxRetryAfterSeconds are clamped to it, even ones
    // too long for 64 bits. A date becomes the seconds from now, so the row 30 seconds after the
    // reference gives 30, and a past date gives 0 instead of a negative pause.
    struct Case { const char* in; int seconds; };
    const Case cases[] = {
        { "0", 0 },
        { "120", 120 },
        { " 7 ", 7 },
        { "99999999999999999999", HttpHeaders::maxRetryAfterSeconds },
        { "100000", HttpHeaders::maxRetryAfterSeconds },
        { "-5", -1 },
        { "1.5", -1 },
        { "12abc", -1 },
        { "Sun, 06 Nov 1994 08:50:07 GMT", 30 },
        { "Sun, 06 Nov 1994 08:00:00 GMT", 0 },      // in the past
        { "Sunday, 06-Nov-94 08:49:37 GMT", -1 },    // the obsolete forms are not read
        { "Sun Nov  6 08:49:37 1994", -1 },
        { "Sun, 31 Feb 1994 08:49:37 GMT", -1 },
        { "Sun, 06 Nov 1994 24:49:37 GMT", -1 },
        { "Sun, 06 Nov 1994 08:49:37 UTC", -1 },
        { "", -1 },
    };
    for (auto& c : cases)
        EXPECT_EQ (HttpHeaders::retryAfterSeconds (c.in, now), c.seconds) << c.in;

    // The epoch and a leap day in a century year pin the day counting; each expected value is
    // whole epoch seconds times 1000.
    EXPECT_EQ (HttpHeaders::httpDate ("Thu, 01 Jan 1970 00:00:00 GMT")->toMilliseconds(), 0);
    EXPECT_EQ (HttpHeaders::httpDate ("Tue, 29 Feb 2000 12:00:00 GMT")->toMilliseconds(), (juce::int64) 951825600 * 1000);
}

/*
 * Reads the header values the client relies on (validators, Content-Range, the fixed HTTP date
 * form and Retry-After) from string views, answering empty, nullopt or -1 for anything it cannot
 * read in full. The helpers in the anonymous namespace each consume a piece from the front of a
 * view passed by reference and leave it untouched when they fail, so the parsers chain them step
 * by step. retryAfterSeconds falls back on httpDate, which turns a date into epoch time through
 * daysFromCivil.
 */
#include "core/HttpHeaders.h"

#include <cstring>

namespace hub
{
    namespace
    {
        bool isDigit (char c) { return c >= '0' && c <= '9'; }

        // A run of decimal digits (1 to 18 of them, so it fits); advances `s` past it.
        std::optional<juce::int64> number (std::string_view& s)
        {
            // Eighteen nines stay below the largest int64 (about 9.2e18), so `value` cannot
            // overflow; a 19th digit gives nullopt instead.
            size_t n = 0;
            juce::int64 value = 0;
            while (n < s.size() && isDigit (s[n]))
            {
                if (n == 18)
                    return std::nullopt;
                value = value * 10 + (s[n] - '0');
                ++n;
            }
            if (n == 0)
                return std::nullopt;
            s.remove_prefix (n);
            return value;
        }

        bool take (std::string_view& s, std::string_view expected)
        {
            // substr clamps to the view's end, so a view shorter than `expected` simply compares
            // unequal.
            if (s.substr (0, expected.size()) != expected)
                return false;
            s.remove_prefix (expected.size());
            return true;
        }

        // Exactly `digits` digits.
        std::optional<int> fixedNumber (std::string_view& s, size_t digits)
        {
            // Every digit is checked before anything is removed, so on failure `s` is left as it
            // was.
            if (s.size() < digits)
                return std::nullopt;
            int value = 0;
            for (size_t i = 0; i < digits; ++i)
            {
                if (! isDigit (s[i]))
                    return std::nullopt;
                value = value * 10 + (s[i] - '0');
            }
            s.remove_prefix (digits);
            return value;
        }

        // Days from 1970-01-01 to the given civil date (proleptic Gregorian).
        juce::int64 daysFromCivil (juce::int64 y, int m, int d)
        {
            // Counts years from March so the leap day falls last; for 1970-01-01: y=1969, era=4,
            // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
            y -= m <= 2 ? 1 : 0;
            const juce::int64 era = (y >= 0 ? y : y - 399) / 400;
            const juce::int64 yoe = y - era * 400;
            const juce::int64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
            const juce::int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
            return era * 146097 + doe - 719468;
        }
    }

    std::string_view HttpHeaders::trimmed (std::string_view s)
    {
        // Trailing CR and LF are also dropped, so a raw header line with its line end reads the
        // same.
        while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix (1);
        while (! s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix (1);
        return s;
    }

    juce::String HttpHeaders::validator (std::string_view value)
    {
        const auto v = trimmed (value);
        // Only printable ASCII passes, so the value can be sent back unchanged in If-None-Match or
        // If-Modified-Since.
        if (v.empty() || v.size() > maxValidatorLength)
            return {};
        for (auto c : v)
            if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e)
                return {};
        return juce::String (v.data(), v.size());
    }

    bool HttpHeaders::isStrongEntityTag (const juce::String& tag)
    {
        // "\"abc\"" is strong; W/"abc" is not (it starts with W), and neither is a tag with a
        // quote inside.
        return tag.length() >= 2 && tag.startsWithChar ('"') && tag.endsWithChar ('"')
            && ! tag.substring (1, tag.length() - 1).containsChar ('"');
    }

    std::optional<HttpHeaders::ContentRange> HttpHeaders::contentRange (std::string_view value)
    {
        auto s = trimmed (value);
        if (! take (s, "bytes "))
            return std::nullopt;
        ContentRange range;
        const auto first = number (s);
        if (! first || ! take (s, "-"))
            return std::nullopt;
        const auto last = number (s);
        if (! last || ! take (s, "/"))
            return std::nullopt;
        range.first = *first;
        range.last = *last;
        if (take (s, "*"))
            range.total = -1;
        else if (const auto total = number (s))
            range.total = *total;
        else
            return std::nullopt;
        if (! s.empty() || range.first > range.last || (range.total >= 0 && range.last >= range.total))
            return std::nullopt;
        return range;
    }

    std::optional<juce::Time> HttpHeaders::httpDate (std::string_view value)
    {
        // "Sun, 06 Nov 1994 08:49:37 GMT", the one form a server must send.
        static const char* const days[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
        static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

        auto s = trimmed (value);
        bool dayFound = false;
        // The names are distinct, so at most one matches; the weekday is not checked against the
        // date.
        for (auto* d : days)
            if (take (s, d))
            {
                dayFound = true;
                break;
            }
        if (! dayFound || ! take (s, ", "))
            return std::nullopt;
        const auto day = fixedNumber (s, 2);
        if (! day || ! take (s, " "))
            return std::nullopt;
        int month = 0;
        for (int i = 0; i < 12 && month == 0; ++i)
            if (take (s, months[i]))
                month = i + 1;
        if (month == 0 || ! take (s, " "))
            return std::nullopt;
        const auto year = fixedNumber (s, 4);
        if (! year || ! take (s, " "))
            return std::nullopt;
        const auto hour = fixedNumber (s, 2);
        if (! hour || ! take (s, ":"))
            return std::nullopt;
        const auto minute = fixedNumber (s, 2);
        if (! minute || ! take (s, ":"))
            return std::nullopt;
        const auto second = fixedNumber (s, 2);
        if (! second || ! take (s, " GMT") || ! s.empty())
            return std::nullopt;

        // A second of 60 passes and simply counts as second 0 of the next minute in the sum below.
        static const int monthDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        if (*day < 1 || *day > monthDays[month - 1] || *hour > 23 || *minute > 59 || *second > 60)
            return std::nullopt;

        // The seconds since 1970 are scaled to the milliseconds juce::Time takes; "Sun, 06 Nov
        // 1994 08:49:37 GMT" gives 9075 days, 784080000 s plus 31777 s, so 784111777 s.
        const auto seconds = daysFromCivil (*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
        return juce::Time (seconds * 1000);
    }

    int HttpHeaders::retryAfterSeconds (std::string_view value, juce::Time now)
    {
        auto s = trimmed (value);
        if (! s.empty() && isDigit (s.front()))
        {
            // Delay seconds; a number too long to read is as good as "very long".
            size_t n = 0;
            while (n < s.size() && isDigit (s[n]))
                ++n;
            // Digits followed by anything else, such as "120s", are unreadable and are not tried
            // as a date.
            if (n != s.size())
                return -1;
            // Nine digits at most (999999999) fit an int and number's limit, so the read below
            // always succeeds.
            if (n > 9)
                return maxRetryAfterSeconds;
            auto digits = s;
            const auto seconds = number (digits);
            return (int) juce::jmin<juce::int64> (*seconds, maxRetryAfterSeconds);
        }
        const auto date = httpDate (s);
        if (! date)
            return -1;
        // A date already past means "retry now"; a part second rounds up, so 1500 ms left gives 2.
        const auto ms = date->toMilliseconds() - now.toMilliseconds();
        if (ms <= 0)
            return 0;
        return (int) juce::jmin<juce::int64> ((ms + 999) / 1000, maxRetryAfterSeconds);
    }
}

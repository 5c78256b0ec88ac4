// Number text from outside (the numbers of every JSON document read).
//
// What must hold: text that is one JSON number reads as the nearest double, as the C
// library's correctly rounding strtod reads it (too large: refused; the fuzzer runs in
// the "C" locale), and anything else is refused; whatever reads is written back as
// text that reads as the same double, bit for bit. The first eight bytes, taken as a
// double, are written and read back too.
#include "core/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    [[noreturn]] void failWith (const char* what, const std::string& detail)
    {
        std::fprintf (stderr, "%s %s\n", what, detail.c_str());
        std::abort();
    }

    bool digit (char c) { return c >= '0' && c <= '9'; }

    // RFC 8259's number, written out once more on its own.
    bool isJsonNumber (const std::string& s)
    {
        size_t i = 0;
        if (i < s.size() && s[i] == '-') ++i;
        if (i >= s.size() || ! digit (s[i])) return false;
        if (s[i] == '0') ++i; else while (i < s.size() && digit (s[i])) ++i;
        if (i < s.size() && s[i] == '.')
        {
            const auto from = ++i;
            while (i < s.size() && digit (s[i])) ++i;
            if (i == from) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            const auto from = i;
            while (i < s.size() && digit (s[i])) ++i;
            if (i == from) return false;
        }
        return i == s.size();
    }

    void checkWrittenReadsBack (double value)
    {
        const auto text = hub::NumberText::write (value);
        const auto back = hub::NumberText::read (text);
        if (! back.ok() || std::memcmp (&back.value, &value, sizeof value) != 0 || text.size() > 24)
            failWith ("written text does not read back as the same double:", text);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto r = hub::NumberText::read (text);
    if (! isJsonNumber (text))
    {
        if (r.status != hub::NumberText::Status::invalid)
            failWith ("accepted text that is not a number:", text);
    }
    else
    {
        const double expected = std::strtod (text.c_str(), nullptr);
        if (std::isinf (expected))
        {
            if (r.status != hub::NumberText::Status::tooLarge)
                failWith ("a number too large for a double was not refused:", text);
        }
        else if (! r.ok() || std::memcmp (&r.value, &expected, sizeof expected) != 0)
            failWith ("read as another double than the nearest:", text);
        else
            checkWrittenReadsBack (r.value);
    }

    if (size >= sizeof (double))
    {
        double value = 0;
        std::memcpy (&value, data, sizeof value);
        if (std::isfinite (value))
            checkWrittenReadsBack (value);
    }
    return 0;
}

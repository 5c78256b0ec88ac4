#pragma once

#include <string>
#include <string_view>

namespace hub
{
    // Decimal text of doubles, exact and the same on every system: no locale is asked
    // (a decimal comma never appears or is accepted) and no library conversion is used,
    // so a value written on one system reads back bit for bit on another.
    //
    // read: the text of one JSON number (RFC 8259: "-", "0" or a digit 1-9 and more
    //   digits, an optional fraction and an optional exponent) becomes the nearest
    //   double, ties to even, however many digits it has. A number too large for a
    //   double is `tooLarge`; one too small for the smallest double reads as zero with
    //   its sign. Any other text (spaces, "+1", ".5", "1.", "0x1", "inf", "1,5") is
    //   `invalid`. Time is linear in the text; at most a few kilobytes of working
    //   memory are used whatever the digits or the exponent.
    //
    // write: a finite double as the shortest text that reads back as the same double
    //   (of two such texts with equally few digits, the nearer one), written as plain
    //   decimals or with an exponent ("1e+300", "5e-324"), whichever is shorter, plain
    //   on a tie. A whole number has no fraction ("100"), zero is "0" or "-0". Not for
    //   infinities or NaN (the caller decides what they become).
    //
    // Stateless; any thread.
    class NumberText
    {
    public:
        enum class Status { ok, tooLarge, invalid };

        struct Reading
        {
            Status status = Status::invalid;
            double value = 0;   // the nearest double when ok; 0 otherwise

            bool ok() const { return status == Status::ok; }
        };

        static Reading read (std::string_view text);
        static std::string write (double value);
    };
}

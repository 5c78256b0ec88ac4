#include "core/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace hub
{
    namespace
    {
        // A non-negative whole number of any size, in 32-bit limbs (lowest first);
        // just the operations exact decimal-binary conversion needs.
        class Whole
        {
        public:
            explicit Whole (std::uint64_t v = 0)
            {
                while (v != 0)
                {
                    limbs.push_back ((std::uint32_t) v);
                    v >>= 32;
                }
            }

            void multiplyAdd (std::uint32_t factor, std::uint32_t addend)
            {
                std::uint64_t carry = addend;
                for (auto& limb : limbs)
                {
                    const auto product = (std::uint64_t) limb * factor + carry;
                    limb = (std::uint32_t) product;
                    carry = product >> 32;
                }
                if (carry != 0)
                    limbs.push_back ((std::uint32_t) carry);
                trim();
            }

            void multiplyByPowerOfTen (long n)
            {
                // 10^n = 5^n * 2^n: 5^13 is the largest power of five in 32 bits.
                for (long left = n; left > 0; left -= 13)
                {
                    std::uint32_t factor = 1;
                    for (long k = 0; k < std::min (left, 13L); ++k)
                        factor *= 5;
                    multiplyAdd (factor, 0);
                }
                shiftLeft (n);
            }

            void shiftLeft (long bits)
            {
                if (limbs.empty() || bits <= 0)
                    return;
                const auto whole = (size_t) (bits / 32);
                const auto part = (unsigned) (bits % 32);
                limbs.insert (limbs.begin(), whole, 0u);
                if (part != 0)
                {
                    std::uint32_t carry = 0;
                    for (size_t i = whole; i < limbs.size(); ++i)
                    {
                        const auto next = limbs[i] >> (32 - part);
                        limbs[i] = (limbs[i] << part) | carry;
                        carry = next;
                    }
                    if (carry != 0)
                        limbs.push_back (carry);
                }
            }

            Whole shiftedLeft (long bits) const
            {
                Whole w = *this;
                w.shiftLeft (bits);
                return w;
            }

            long bitLength() const
            {
                if (limbs.empty())
                    return 0;
                long n = (long) (limbs.size() - 1) * 32;
                for (auto top = limbs.back(); top != 0; top >>= 1)
                    ++n;
                return n;
            }

            bool isZero() const { return limbs.empty(); }

            int compare (const Whole& other) const
            {
                if (limbs.size() != other.limbs.size())
                    return limbs.size() < other.limbs.size() ? -1 : 1;
                for (size_t i = limbs.size(); i-- > 0;)
                    if (limbs[i] != other.limbs[i])
                        return limbs[i] < other.limbs[i] ? -1 : 1;
                return 0;
            }

            // this -= other; other must not be larger.
            void subtract (const Whole& other)
            {
                std::int64_t borrow = 0;
                for (size_t i = 0; i < limbs.size(); ++i)
                {
                    std::int64_t d = (std::int64_t) limbs[i] - borrow - (i < other.limbs.size() ? (std::int64_t) other.limbs[i] : 0);
                    borrow = d < 0 ? 1 : 0;
                    limbs[i] = (std::uint32_t) (d + (borrow << 32));
                }
                trim();
            }

            void shiftRightOne()
            {
                for (size_t i = 0; i < limbs.size(); ++i)
                    limbs[i] = (limbs[i] >> 1) | (i + 1 < limbs.size() ? limbs[i + 1] << 31 : 0u);
                trim();
            }

            // Divides by `divisor` when the quotient is known to fit 64 bits; this
            // keeps the remainder.
            std::uint64_t divideSmallQuotient (const Whole& divisor)
            {
                const long top = bitLength() - divisor.bitLength();
                if (top < 0)
                    return 0;
                auto shifted = divisor.shiftedLeft (top);
                std::uint64_t quotient = 0;
                for (long bit = top; bit >= 0; --bit)
                {
                    if (compare (shifted) >= 0)
                    {
                        subtract (shifted);
                        quotient |= (std::uint64_t) 1 << bit;
                    }
                    shifted.shiftRightOne();
                }
                return quotient;
            }

            // this /= divisor; returns the remainder.
            std::uint32_t divideSmall (std::uint32_t divisor)
            {
                std::uint64_t rest = 0;
                for (size_t i = limbs.size(); i-- > 0;)
                {
                    const auto current = (rest << 32) | limbs[i];
                    limbs[i] = (std::uint32_t) (current / divisor);
                    rest = current % divisor;
                }
                trim();
                return (std::uint32_t) rest;
            }

            std::string decimalText() const
            {
                if (isZero())
                    return "0";
                Whole rest = *this;
                std::string text;
                while (! rest.isZero())
                {
                    auto chunk = rest.divideSmall (1000000000u);
                    for (int k = 0; k < 9 && (chunk != 0 || ! rest.isZero()); ++k)
                    {
                        text += (char) ('0' + chunk % 10);
                        chunk /= 10;
                    }
                }
                return std::string (text.rbegin(), text.rend());
            }

        private:
            void trim()
            {
                while (! limbs.empty() && limbs.back() == 0)
                    limbs.pop_back();
            }

            std::vector<std::uint32_t> limbs;
        };

        // Significant decimal digits (no leading zeros) and the power of ten of the
        // last one: the value is digits * 10^exponent.
        struct Decimal
        {
            std::string digits;
            long exponent = 0;
        };

        // A decimal this long tells every pair of neighbouring doubles and their
        // midpoint apart (those need at most 767 significant digits), so longer ones
        // are cut here with a last digit 1 standing for what was cut.
        constexpr size_t maxDigits = 800;

        enum class Magnitude { normal, zero, tooLarge };

        // The nearest double to a positive decimal, ties to even, computed exactly.
        Magnitude nearest (const Decimal& d, double& out)
        {
            const auto count = (long) d.digits.size();
            if (count == 0 || count + d.exponent < -324)   // below 1e-324: half the smallest double is more
                return out = 0, Magnitude::zero;
            if (count + d.exponent > 310)                   // at least 1e310
                return Magnitude::tooLarge;

            // Small whole digit strings with small powers of ten are exact in
            // doubles, and one multiplication or division rounds correctly.
            static const double powers[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
            if (count <= 15 && d.exponent >= -22 && d.exponent <= 22)
            {
                double m = 0;
                for (char c : d.digits)
                    m = m * 10 + (c - '0');
                out = d.exponent >= 0 ? m * powers[d.exponent] : m / powers[-d.exponent];
                return Magnitude::normal;
            }

            Whole numerator, denominator (1);
            for (char c : d.digits)
                numerator.multiplyAdd (10, (std::uint32_t) (c - '0'));
            if (d.exponent >= 0)
                numerator.multiplyByPowerOfTen (d.exponent);
            else
                denominator.multiplyByPowerOfTen (-d.exponent);

            // The binary exponent: 2^e2 <= value < 2^(e2 + 1).
            long e2 = numerator.bitLength() - denominator.bitLength();
            const bool atLeast = e2 >= 0 ? numerator.compare (denominator.shiftedLeft (e2)) >= 0
                                         : numerator.shiftedLeft (-e2).compare (denominator) >= 0;
            if (! atLeast)
                --e2;
            if (e2 > 1023)
                return Magnitude::tooLarge;

            // 53 significant bits, fewer below the smallest normal double.
            const long scale = std::max (e2 - 52, -1074L);
            if (scale >= 0)
                denominator.shiftLeft (scale);
            else
                numerator.shiftLeft (-scale);
            auto mantissa = numerator.divideSmallQuotient (denominator);
            numerator.shiftLeft (1);   // twice the remainder, against the divisor
            const int half = numerator.compare (denominator);
            if (half > 0 || (half == 0 && (mantissa & 1) != 0))
                ++mantissa;

            out = std::ldexp ((double) mantissa, (int) scale);
            if (std::isinf (out))
                return Magnitude::tooLarge;
            return out == 0 ? Magnitude::zero : Magnitude::normal;
        }

        bool isDigit (char c) { return c >= '0' && c <= '9'; }

        // The exact decimal value of a positive finite double, cut to `places`
        // significant digits: floor(value / 10^exponent), with the power of ten chosen
        // so that the quotient has exactly `places` digits, and whether anything was cut.
        struct Cut
        {
            std::uint64_t digits = 0;
            long exponent = 0;
            bool exact = false;
            int roundUp = 0;   // the remainder against half a unit: -1 below, 0 at, 1 above
        };

        Cut cutTo (double value, int places, long& estimate)
        {
            int binaryExponent = 0;
            const double fraction = std::frexp (value, &binaryExponent);
            const auto mantissa = (std::uint64_t) std::ldexp (fraction, 53);
            const long shift = binaryExponent - 53;

            std::uint64_t low = 1;
            for (int k = 1; k < places; ++k)
                low *= 10;
            const std::uint64_t high = low * 10;

            for (;;)
            {
                const long exponent = estimate - places + 1;
                Whole numerator (mantissa), denominator (1);
                if (shift >= 0)
                    numerator.shiftLeft (shift);
                else
                    denominator.shiftLeft (-shift);
                if (exponent >= 0)
                    denominator.multiplyByPowerOfTen (exponent);
                else
                    numerator.multiplyByPowerOfTen (-exponent);

                Cut cut;
                cut.exponent = exponent;
                cut.digits = numerator.divideSmallQuotient (denominator);
                if (cut.digits >= high)
                {
                    ++estimate;
                    continue;
                }
                if (cut.digits < low)
                {
                    --estimate;
                    continue;
                }
                cut.exact = numerator.isZero();
                numerator.shiftLeft (1);
                cut.roundUp = numerator.compare (denominator);
                return cut;
            }
        }

        Decimal decimalOf (std::uint64_t digits, long exponent)
        {
            Decimal d;
            d.digits = std::to_string (digits);
            d.exponent = exponent;
            while (d.digits.size() > 1 && d.digits.back() == '0')
            {
                d.digits.pop_back();
                ++d.exponent;
            }
            return d;
        }

        bool readsBackAs (const Decimal& d, double value)
        {
            double back = 0;
            return nearest (d, back) == Magnitude::normal && back == value;
        }

        // The decimal of `places` significant digits nearest to `value` that reads
        // back as it, if there is one: the nearer of the two neighbours first.
        std::optional<Decimal> readingBackWith (double value, int places, long& estimate)
        {
            const auto cut = cutTo (value, places, estimate);
            const auto below = decimalOf (cut.digits, cut.exponent);
            if (cut.exact)
                return below;
            const auto above = decimalOf (cut.digits + 1, cut.exponent);
            const bool preferAbove = cut.roundUp > 0 || (cut.roundUp == 0 && (cut.digits & 1) != 0);
            const auto& first = preferAbove ? above : below;
            const auto& second = preferAbove ? below : above;
            if (readsBackAs (first, value))
                return first;
            if (readsBackAs (second, value))
                return second;
            return std::nullopt;
        }

        // The shortest decimal that reads back as `value` (positive, finite). Seventeen
        // significant digits always do, and a length that does makes every longer one
        // do too (its neighbours of value are nearer still), so the length is searched
        // by halving.
        Decimal shortest (double value)
        {
            long estimate = (long) std::floor (std::log10 (value));
            std::optional<Decimal> best;
            int low = 1, high = 16;
            while (low <= high)
            {
                const int places = (low + high) / 2;
                if (auto found = readingBackWith (value, places, estimate))
                {
                    best = std::move (found);
                    high = places - 1;
                }
                else
                {
                    low = places + 1;
                }
            }
            if (! best)
                best = readingBackWith (value, 17, estimate);
            return *best;
        }

        // A whole number written out in full: every double with that many digits
        // is a whole number, and of the texts of its length the exact one is nearest.
        std::string wholeText (double value)
        {
            int binaryExponent = 0;
            const double fraction = std::frexp (value, &binaryExponent);
            if (binaryExponent <= 64)
                return std::to_string ((std::uint64_t) value);
            Whole whole ((std::uint64_t) std::ldexp (fraction, 53));
            whole.shiftLeft (binaryExponent - 53);
            return whole.decimalText();
        }

        std::string plainText (const Decimal& d, double value)
        {
            const auto count = (long) d.digits.size();
            if (d.exponent > 0)
                return wholeText (value);
            if (d.exponent == 0)
                return d.digits;
            if (count + d.exponent > 0)
                return d.digits.substr (0, (size_t) (count + d.exponent)) + "." + d.digits.substr ((size_t) (count + d.exponent));
            return "0." + std::string ((size_t) -(count + d.exponent), '0') + d.digits;
        }

        std::string exponentText (const Decimal& d)
        {
            const long power = d.exponent + (long) d.digits.size() - 1;
            std::string s (1, d.digits[0]);
            if (d.digits.size() > 1)
                s += "." + d.digits.substr (1);
            s += power < 0 ? "e-" : "e+";
            const auto magnitude = std::to_string (power < 0 ? -power : power);
            if (magnitude.size() < 2)
                s += '0';
            return s + magnitude;
        }
    }

    NumberText::Reading NumberText::read (std::string_view text)
    {
        Reading invalid;
        size_t pos = 0;
        const auto end = text.size();
        const bool negative = pos < end && text[pos] == '-';
        if (negative)
            ++pos;

        // Integer part: "0" alone, or a digit 1-9 and more digits.
        Decimal d;
        long long fractionDigits = 0;
        if (pos >= end || ! isDigit (text[pos]))
            return invalid;
        if (text[pos] == '0')
            ++pos;
        else
            while (pos < end && isDigit (text[pos]))
                d.digits += text[pos++];

        if (pos < end && text[pos] == '.')
        {
            const auto start = ++pos;
            while (pos < end && isDigit (text[pos]))
            {
                if (! d.digits.empty() || text[pos] != '0')
                    d.digits += text[pos];
                ++fractionDigits;
                ++pos;
            }
            if (pos == start)
                return invalid;
        }

        long long exponent = 0;
        if (pos < end && (text[pos] == 'e' || text[pos] == 'E'))
        {
            ++pos;
            bool exponentNegative = false;
            if (pos < end && (text[pos] == '+' || text[pos] == '-'))
                exponentNegative = text[pos++] == '-';
            const auto start = pos;
            // Beyond a billion the answer is zero or too large whatever the digits.
            while (pos < end && isDigit (text[pos]))
                exponent = std::min (exponent * 10 + (text[pos++] - '0'), 1000000000LL);
            if (pos == start)
                return invalid;
            if (exponentNegative)
                exponent = -exponent;
        }
        if (pos != end)
            return invalid;

        // Trailing zeros only move the exponent; a cut keeps a non-zero mark.
        auto digitsAfterZeros = d.digits.find_last_not_of ('0');
        long long trailing = 0;
        if (digitsAfterZeros == std::string::npos)
            d.digits.clear();
        else
        {
            trailing = (long long) (d.digits.size() - 1 - digitsAfterZeros);
            d.digits.resize (digitsAfterZeros + 1);
        }
        long long scale = exponent - fractionDigits + trailing;
        if (d.digits.size() > maxDigits)
        {
            scale += (long long) (d.digits.size() - maxDigits - 1);
            d.digits.resize (maxDigits);
            d.digits += '1';
        }
        // The magnitude is judged before anything large is computed.
        d.exponent = (long) std::max (-2000000000LL, std::min (scale, 2000000000LL));

        Reading r;
        double magnitude = 0;
        switch (nearest (d, magnitude))
        {
            case Magnitude::tooLarge:
                r.status = Status::tooLarge;
                return r;
            case Magnitude::zero:
                magnitude = 0;
                break;
            case Magnitude::normal:
                break;
        }
        r.status = Status::ok;
        r.value = negative ? -magnitude : magnitude;
        return r;
    }

    std::string NumberText::write (double value)
    {
        const std::string sign = std::signbit (value) ? "-" : "";
        if (value == 0)
            return sign + "0";
        const auto d = shortest (std::fabs (value));
        const auto plain = plainText (d, std::fabs (value));
        const auto withExponent = exponentText (d);
        return sign + (withExponent.size() < plain.size() ? withExponent : plain);
    }
}

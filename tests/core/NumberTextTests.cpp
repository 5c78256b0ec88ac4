// Decimal text of doubles: reading rounds exactly (the hard cases of decimal to
// binary rounding, long digit strings, the ends of the range), writing is the shortest
// text that reads back, and the two agree on every double.
#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using hub::NumberText;

namespace
{
    std::uint64_t bitsOf (double d)
    {
        std::uint64_t b = 0;
        std::memcpy (&b, &d, sizeof b);
        return b;
    }

    double fromBits (std::uint64_t b)
    {
        double d = 0;
        std::memcpy (&d, &b, sizeof d);
        return d;
    }

    // The significant digits of a written number and the power of ten of the last one.
    struct Significant
    {
        std::string digits;
        long exponent = 0;
    };

    Significant significant (const std::string& text)
    {
        Significant d;
        const auto e = text.find ('e');
        const auto mantissa = text.substr (0, e);
        long fraction = 0;
        bool afterPoint = false;
        for (char c : mantissa)
        {
            if (c == '.')
                afterPoint = true;
            else if (c >= '0' && c <= '9')
            {
                if (! d.digits.empty() || c != '0')
                    d.digits += c;
                fraction += afterPoint ? 1 : 0;
            }
        }
        d.exponent = (e == std::string::npos ? 0 : std::stol (text.substr (e + 1))) - fraction;
        while (! d.digits.empty() && d.digits.back() == '0')
        {
            d.digits.pop_back();
            ++d.exponent;
        }
        return d;
    }

    std::string digitsRepeated (const std::string& unit, int times)
    {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += unit;
        return s;
    }
}

TEST (NumberText, ReadsTheNearestDouble)
{
    const double largest = std::numeric_limits<double>::max();
    const double smallest = std::numeric_limits<double>::denorm_min();
    const double smallestNormal = std::numeric_limits<double>::min();
    struct Case { std::string text; double expected; };
    const Case cases[] = {
        { "0", 0.0 },
        { "-0", -0.0 },
        { "0.1", 0.1 },
        { "-25.5e-1", -2.55 },
        { "1E+2", 100.0 },
        { "123456789012345678901234567890", 1.2345678901234568e29 },
        { "9007199254740993", 9007199254740992.0 },        // halfway between two doubles: the even one
        { "9007199254740995", 9007199254740996.0 },
        { "9007199254740993.0000000000000000000000001", 9007199254740994.0 },   // just past halfway
        { "1.7976931348623157e308", largest },
        { "1.7976931348623158e308", largest },             // still nearer the largest than the next power
        { "2.2250738585072011e-308", fromBits (0x000fffffffffffffULL) },        // the largest subnormal
        { "2.2250738585072014e-308", smallestNormal },
        { "4.9406564584124654e-324", smallest },
        { "2.4703282292062328e-324", smallest },           // just above half the smallest
        { "2.4703282292062327e-324", 0.0 },                // just below: zero
        { "1e-400", 0.0 },
        { "-1e-400", -0.0 },
        { "1e-1000000000000000000000", 0.0 },              // an exponent beyond any counter
        // Long digit strings are not cut before rounding: 2^-1075 exactly is halfway
        // and rounds to zero (even); with a 1 a thousand digits later it does not.
        { "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125e-324", 0.0 },
        { "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125" + digitsRepeated ("0", 1000) + "1e-324", smallest },
        { "0." + digitsRepeated ("0", 5000) + "1e5001", 1.0 },
    };
    for (const auto& c : cases)
    {
        const auto r = NumberText::read (c.text);
        ASSERT_TRUE (r.ok()) << c.text.substr (0, 60);
        EXPECT_EQ (bitsOf (r.value), bitsOf (c.expected)) << c.text.substr (0, 60) << " read as " << r.value;
    }
}

TEST (NumberText, RefusesWhatIsNotOneJsonNumberAndWhatNoDoubleHolds)
{
    for (const char* text : { "", "-", "+1", ".5", "1.", "01", "-01", "1e", "1e+", "1e-", "0x10", "inf", "NaN",
                              "1,5", " 1", "1 ", "--1", "1.5.2", "1e5e5", "١" })
        EXPECT_EQ (NumberText::read (text).status, NumberText::Status::invalid) << text;

    for (const char* text : { "1.7976931348623159e308", "1e309", "-1e400", "1e1000000000000000000000",
                              "179769313486231590772930519078902473361797697894230657273430081157732675805500963132708477322407536021120113879871393357658789768814416622492847430639474124377767893424865485276302219601246094119453082952085005768838150682342462881473913110540827237163350510684586298239947245938479716304835356329624224137216" })
        EXPECT_EQ (NumberText::read (text).status, NumberText::Status::tooLarge) << text;
}

TEST (NumberText, WritesTheShortestTextThatReadsBack)
{
    struct Case { double value; const char* expected; };
    const Case cases[] = {
        { 0.0, "0" }, { -0.0, "-0" },
        { 0.1, "0.1" }, { 0.3, "0.3" }, { 1.0 / 3.0, "0.3333333333333333" },
        { -2.5, "-2.5" }, { 100.0, "100" }, { 123456.0, "123456" },
        { 1e5, "1e+05" },                                  // shorter with an exponent
        { 1e-4, "1e-04" }, { 0.001, "0.001" },             // plain on a tie of length
        { 1e300, "1e+300" }, { 1.5e-7, "1.5e-07" },
        { 9007199254740993.0, "9007199254740992" },
        { 2.1847062606175414e17, "218470626061754144" },   // a long whole number is written exactly
        { std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
        { std::numeric_limits<double>::min(), "2.2250738585072014e-308" },
        { std::numeric_limits<double>::denorm_min(), "5e-324" },
        { 5.0e-324 * 3, "1.5e-323" },
        { 9.5e-5, "9.5e-05" },
        { 0.30000000000000004, "0.30000000000000004" },
        { std::ldexp (1.0, 1000), "1.0715086071862673e+301" },
        { 8.98846567431158e307, "8.98846567431158e+307" },   // a power of two: its lower neighbour is nearer
    };
    for (const auto& c : cases)
        EXPECT_EQ (NumberText::write (c.value), c.expected);
}

TEST (NumberText, EveryDoubleReadsBackAsItselfFromNoLongerText)
{
    // Random bit patterns over the whole range, whole numbers, and short decimals
    // that everyday documents hold.
    std::mt19937_64 random (20261213);
    for (int i = 0; i < 20000; ++i)
    {
        double value = 0;
        switch (i % 3)
        {
            case 0:  value = fromBits (random()); break;
            case 1:  value = (double) (random() % 100000000) / 1000.0; break;
            default: value = std::ldexp ((double) (random() >> 11), (int) (random() % 2100) - 1100); break;
        }
        if (! std::isfinite (value))
            continue;
        const auto text = NumberText::write (value);
        const auto back = NumberText::read (text);
        ASSERT_TRUE (back.ok()) << text;
        ASSERT_EQ (bitsOf (back.value), bitsOf (value)) << text;

        // No text with one significant digit fewer reads back: neither neighbour
        // of the value at that length reads as it. (A long whole number is written
        // with all its digits, as long as its shortest text would be with zeros.)
        const auto d = significant (text);
        const bool writtenWhole = text.find_first_of (".e") == std::string::npos && std::fabs (value) >= 9007199254740992.0;
        if (d.digits.size() > 1 && ! writtenWhole)
        {
            const auto kept = d.digits.substr (0, d.digits.size() - 1);
            const auto place = "e" + std::to_string (d.exponent + 1);
            const auto raised = std::to_string (std::stoull (kept) + 1);
            for (const auto& shorter : { kept + place, raised + place })
            {
                const auto r = NumberText::read (shorter);
                EXPECT_FALSE (r.ok() && bitsOf (r.value) == bitsOf (std::fabs (value))) << text << " and " << shorter;
            }
        }
    }
}

// The strict JSON reader against RFC 8259, its guards, and the writer that pairs
// with it. Values are compared through their one-line written form.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using hub::JsonReader;
using hub::JsonWriter;

namespace
{
    std::string written (const juce::var& v) { return JsonWriter::toText (v, true).toStdString(); }

    // Pointer and length are passed, not a C string, so NUL bytes inside a test document reach the
    // parser. The default mode turns numbers into numeric values.
    JsonReader::Result read (const std::string& doc, JsonReader::Numbers numbers = JsonReader::Numbers::asValues)
    {
        return JsonReader::parse (doc.data(), doc.size(), numbers);
    }

    // Builds depth opens followed by depth closes. With the object-and-array pair each level opens
    // two containers, so n repetitions reach a depth of 2n.
    std::string nested (int depth, const char* open = "[", const char* close = "]")
    {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    }
}

TEST (JsonReader, AcceptsJson)
{
    struct Case { std::string doc; const char* expected; };
    // The expected texts show the normalising. -0.25e2 becomes -25.0 and 1E+2 becomes 100.0. An
    // escaped slash comes back bare. Hex escapes are written in lower case. A repeated key keeps
    // its last value at the first key's position. One leading byte-order mark is skipped.
    const Case cases[] = {
        { "{}", "{}" },
        { " \t\r\n[ ] \n", "[]" },
        { "0", "0" },                                       // any value may stand at the top
        { "\"x\"", "\"x\"" },
        { "null", "null" },
        { "true", "true" },
        { R"({"a":[1,-2,3.5,-0.25e2,1E+2,2e-1,0.0],"b":{"c":null,"d":false}})",
          R"({"a": [1, -2, 3.5, -25.0, 100.0, 0.2, 0.0], "b": {"c": null, "d": false}})" },
        { R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])" },
        { R"(["\u0041\u00e9\u20AC"])", R"(["A\u00e9\u20ac"])" },
        { "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", R"(["\u00e9\u20ac\ud83d\ude00"])" },
        { "[\"\x7f\"]", R"(["\u007f"])" },                  // DEL is not a control character in JSON
        { R"({"":1})", R"({"": 1})" },
        { R"({"a":1,"b":2,"a":3})", R"({"a": 3, "b": 2})" },  // last value, first place
        { "\xef\xbb\xbf{\"a\":1}", R"({"a": 1})" },          // one leading byte-order mark
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.doc);
        const auto r = read (c.doc);
        // ASSERT ends the case before the writer runs on a void value; the error and offset are
        // printed on failure.
        ASSERT_TRUE (r.ok()) << r.error << " at " << r.offset;
        EXPECT_EQ (written (r.value), c.expected);
    }
}

TEST (JsonReader, RefusesWhatIsNotJson)
{
    // offset is the byte where the reader reports the fault. Number errors point at the number's
    // first byte, which is offset 1 after the bracket. For "[007]" it points at the second digit,
    // since "0" alone is a whole number. End-of-input errors give the document length.
    struct Case { std::string doc; const char* reason; size_t offset; };
    const Case cases[] = {
        { "", "no value", 0 },
        { "  ", "no value", 2 },
        { "[1.]", "invalid number", 1 },
        { "[.5]", "unexpected character", 1 },
        { "[- 5]", "invalid number", 1 },
        { "[-]", "invalid number", 1 },
        { "[+5]", "unexpected character", 1 },
        { "[007]", "expected ',' or ']'", 2 },
        { "[0x1]", "expected ',' or ']'", 2 },
        { "[1e]", "invalid number", 1 },
        { "[1e+]", "invalid number", 1 },
        { "[NaN]", "unexpected character", 1 },
        { "[Infinity]", "unexpected character", 1 },
        { "[-Infinity]", "invalid number", 1 },
        { "[1e400]", "number out of range", 1 },
        { "[-1e400]", "number out of range", 1 },
        { "[\"a\x01\"]", "control character in string", 3 },
        { "[\"a\tb\"]", "control character in string", 3 },
        { std::string ("[\"a\0b\"]", 6), "control character in string", 3 },
        { R"(["\q"])", "invalid escape", 2 },
        { R"(["\a"])", "invalid escape", 2 },               // what the framework's writer writes for U+0007
        { R"(["\x41"])", "invalid escape", 2 },
        { R"(["\u12"])", "invalid \\u escape", 2 },
        { R"(["\u12G4"])", "invalid \\u escape", 2 },
        { R"(["abc)", "unterminated string", 1 },
        { R"(["abc\)", "unterminated string", 1 },
        { "[1,]", "unexpected character", 3 },
        { "[,1]", "unexpected character", 1 },
        { R"({"a":1,})", "expected a member name", 7 },
        { R"({"a" 1})", "expected ':'", 5 },
        { R"({"a":1 "b":2})", "expected ',' or '}'", 7 },
        { R"({a:1})", "expected a member name", 1 },
        { R"({'a':1})", "expected a member name", 1 },
        { "['a']", "unexpected character", 1 },
        { "[1]/*c*/", "text after the value", 3 },
        { "[1] // c", "text after the value", 4 },
        { "{} x", "text after the value", 3 },
        { "{}{}", "text after the value", 2 },
        { "[1", "unexpected end", 2 },
        { R"({"a":)", "unexpected end", 5 },
        { "[tru]", "unexpected character", 1 },
        { "[True]", "unexpected character", 1 },
        { "[nul]", "unexpected character", 1 },
        { "\xef\xbb\xbf\xef\xbb\xbf[]", "unexpected character", 3 },   // a second mark
        { "[\xef\xbb\xbf]", "unexpected character", 1 },
        { "\xef\xbb[]", "unexpected character", 0 },                    // half a mark
        { "[1]\f", "text after the value", 3 },             // form feed is not JSON white space
        { "\xc2\xa0[]", "unexpected character", 0 },        // nor is no-break space
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.doc);
        const auto r = read (c.doc);
        EXPECT_FALSE (r.ok());
        EXPECT_EQ (r.error, c.reason);
        EXPECT_EQ (r.offset, c.offset);
        // A failed parse must leave value void, so a partly built tree is never handed back.
        EXPECT_TRUE (r.value.isVoid());
    }
}

TEST (JsonReader, NestingIsLimited)
{
    // Exactly maxDepth nested arrays are accepted. The object-and-array pairs count both
    // containers, so maxDepth / 2 pairs sit at the same limit.
    EXPECT_TRUE (read (nested (JsonReader::maxDepth)).ok());
    EXPECT_TRUE (read (nested (JsonReader::maxDepth / 2, "{\"\":[", "]}")).ok());

    const auto tooDeep = read (nested (JsonReader::maxDepth + 1));
    // The offset is that of the bracket that would open level maxDepth + 1, which is index
    // maxDepth.
    EXPECT_EQ (tooDeep.error, "nested too deeply");
    EXPECT_EQ (tooDeep.offset, (size_t) JsonReader::maxDepth);
    EXPECT_EQ (read (nested (JsonReader::maxDepth / 2 + 1, "{\"a\":[", "]}")).error, "nested too deeply");

    // Far deeper than any stack: refused, not crashed; unclosed too.
    EXPECT_EQ (read (nested (1000000)).error, "nested too deeply");
    // Brackets that are never closed are refused for depth before the end of input is reached, so
    // the depth check comes first.
    EXPECT_EQ (read (std::string (1000000, '[')).error, "nested too deeply");

    // Depth is what is open at once, not how many containers there are.
    std::string wide = "[";
    // 10000 siblings, each opening two levels inside the outer array, never go past three levels
    // at once, so the document is accepted.
    for (int i = 0; i < 10000; ++i)
        wide += i == 0 ? "[[]]" : ",[[]]";
    EXPECT_TRUE (read (wide + "]").ok());
}

TEST (JsonReader, NumbersAsValues)
{
    // type is what the var holds: int when the value fits 32 bits, int64 up to the signed 64-bit
    // ends, and double beyond that or with a fraction or an exponent. "-0" reads as the int 0, so
    // its sign is lost. Underflow gives zero, not an error.
    struct Case { const char* doc; const char* type; double value; };
    const Case cases[] = {
        { "2147483647", "int", 2147483647.0 },
        { "-2147483648", "int", -2147483648.0 },
        { "2147483648", "int64", 2147483648.0 },
        { "9223372036854775807", "int64", 9223372036854775807.0 },
        { "-9223372036854775808", "int64", -9223372036854775808.0 },
        { "9223372036854775808", "double", 9223372036854775808.0 },     // the nearest double
        { "43238739491675588363897", "double", 43238739491675588363897.0 },
        { "-0", "int", 0 },
        { "1.0", "double", 1.0 },
        { "1e308", "double", 1e308 },
        { "1e-400", "double", 0 },                      // too small is zero
        { "0.000000000000000000000000001e-400", "double", 0 },
        { "4.9e-324", "double", 4.9e-324 },
        { "0.1", "double", 0.1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.doc);
        const auto r = read (c.doc);
        ASSERT_TRUE (r.ok()) << r.error;
        const auto type = r.value.isInt() ? "int" : r.value.isInt64() ? "int64" : r.value.isDouble() ? "double" : "other";
        EXPECT_STREQ (type, c.type);
        if (r.value.isDouble())
            EXPECT_EQ ((double) r.value, c.value);
        else
            EXPECT_EQ ((double) (juce::int64) r.value, c.value);
    }
    EXPECT_EQ ((juce::int64) read ("-9223372036854775808").value, std::numeric_limits<juce::int64>::min());
    EXPECT_EQ ((juce::int64) read ("9223372036854775807").value, std::numeric_limits<juce::int64>::max());
}

TEST (JsonReader, NumbersAsSourceText)
{
    // asSourceText turns each number into a string of its exact source text, even 1e400, which no
    // double holds. A number and a string with the same text become indistinguishable in the
    // output.
    const auto r = read (R"([43238739491675588363897, -0, 1.50, 1E+2, 1e400, -1e-400, 7, "7"])", JsonReader::Numbers::asSourceText);
    ASSERT_TRUE (r.ok()) << r.error;
    EXPECT_EQ (written (r.value), R"(["43238739491675588363897", "-0", "1.50", "1E+2", "1e400", "-1e-400", "7", "7"])");
    // The grammar is the same.
    for (auto* bad : { "[1.]", "[007]", "[- 5]", "[.5]", "[1e]" })
        EXPECT_FALSE (read (bad, JsonReader::Numbers::asSourceText).ok()) << bad;
}

TEST (JsonReader, NumbersAsValuesOrText)
{
    // Values where a value holds the number, the digits as written where none does.
    const auto r = read (R"([7, -0, 2147483648, -9223372036854775808, 9223372036854775808, 43238739491675588363897,
                            -18446744073709551616, 1.50, 1e308, 1e400, -2E+999, 1e-400])", JsonReader::Numbers::asValuesOrText);
    // Integers that fit int64 and doubles in range become values. Integers past int64 and
    // exponents past the double range stay as their text. Underflow still becomes 0.0, and 1e308
    // is written back as 1e+308.
    ASSERT_TRUE (r.ok()) << r.error;
    EXPECT_EQ (written (r.value), R"([7, 0, 2147483648, -9223372036854775808, "9223372036854775808", "43238739491675588363897", )"
                                  R"("-18446744073709551616", 1.5, 1e+308, "1e400", "-2E+999", 0.0])");
    // Index 2 is one past the int range, so it has to be held as int64.
    EXPECT_TRUE (r.value[2].isInt64());
    for (auto* bad : { "[1.]", "[007]", "[- 5]", "[1e]", "[+1]" })
        EXPECT_FALSE (read (bad, JsonReader::Numbers::asValuesOrText).ok()) << bad;
}

TEST (JsonReader, StringTextIsAlwaysWellFormed)
{
    struct Case { std::string doc; const char* expected; };
    const Case cases[] = {
        { R"(["\uD83D\uDE00"])", R"(["\ud83d\ude00"])" },
        { R"(["\ud83d"])", R"(["\ufffd"])" },
        { R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])" },
        { R"(["\u0000"])", R"(["\ufffd"])" },
        { R"({"\u0000":1})", R"({"\ufffd": 1})" },
        // Bytes that are not UTF-8: U+FFFD per maximal subpart.
        { "[\"a\xff" "b\"]", R"(["a\ufffdb"])" },
        { "[\"\xe2\x82\"]", R"(["\ufffd"])" },              // cut three-byte sequence
        { "[\"\xc0\xaf\"]", R"(["\ufffd\ufffd"])" },        // overlong "/"
        { "[\"\xed\xa0\x80\"]", R"(["\ufffd\ufffd\ufffd"])" },   // encoded surrogate
        { "[\"\xf4\x90\x80\x80\"]", R"(["\ufffd\ufffd\ufffd\ufffd"])" },   // above U+10FFFF
        { "{\"\xff\":\"\xe2\x82\xac\"}", R"({"\ufffd": "\u20ac"})" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.doc);
        const auto r = read (c.doc);
        ASSERT_TRUE (r.ok()) << r.error;
        EXPECT_EQ (written (r.value), c.expected);
    }

    // Such bytes outside a string are not JSON.
    EXPECT_EQ (read ("[1,\xff]").error, "unexpected character");
}

TEST (JsonReader, ObjectsKeepDocumentOrder)
{
    // Members come back in document order, not sorted. The empty name is the default Identifier
    // and can be looked up by it.
    const auto r = read (R"({"z":1,"":2,"a":3,"m":{"y":1,"b":2}})");
    ASSERT_TRUE (r.ok());
    auto& members = r.value.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 4);
    EXPECT_EQ (members.getName (0).toString(), "z");
    EXPECT_EQ (members.getName (1).toString(), "");
    EXPECT_EQ (members.getName (2).toString(), "a");
    EXPECT_EQ ((int) members[juce::Identifier()], 2);
    EXPECT_EQ (written (r.value), R"({"z": 1, "": 2, "a": 3, "m": {"y": 1, "b": 2}})");
}

TEST (JsonReader, ReadsFromTextAndBlocks)
{
    // The String and MemoryBlock overloads give the same results as the pointer form. A null
    // pointer with a nonzero length is reported as "no value".
    EXPECT_EQ (written (JsonReader::parse (juce::String::fromUTF8 ("{\"n\":\"\xc3\xa9\"}")).value), R"({"n": "\u00e9"})");
    juce::MemoryBlock block ("[1]", 3);
    EXPECT_EQ (written (JsonReader::parse (block).value), "[1]");
    EXPECT_EQ (JsonReader::parse (nullptr, 5).error, "no value");
}

TEST (JsonWriter, WritesWhatTheReaderReadsBack)
{
    // inner is reference-counted; once wrapped in a var the list owns it. It holds an empty name,
    // control characters, and a character outside the Basic Multilingual Plane.
    auto* inner = new juce::DynamicObject();
    inner->setProperty (juce::Identifier(), "empty name");
    inner->setProperty ("bell", juce::String::charToString (7) + "\x01\x1f\"\\/");
    inner->setProperty ("astral", juce::String::fromUTF8 ("\xf0\x9f\x98\x80\xc3\xa9"));
    // The list mixes int, int64, doubles, negative zero, bool, void and an object, so every writer
    // branch is read back.
    juce::Array<juce::var> list { 1, (juce::int64) 1 << 40, 0.1, 1e300, -0.0, true, juce::var(), juce::var (inner) };
    const juce::var value (list);

    // Both layouts must parse and give the same one-line text, so indentation never changes the
    // value.
    for (bool oneLine : { true, false })
    {
        const auto text = JsonWriter::toText (value, oneLine);
        const auto back = JsonReader::parse (text);
        ASSERT_TRUE (back.ok()) << back.error << " in " << text;
        EXPECT_EQ (written (back.value), written (value));
    }
    EXPECT_EQ (written (value),
               R"([1, 1099511627776, 0.1, 1e+300, -0.0, true, null, {"": "empty name", "bell": "\u0007\u0001\u001f\"\\/", "astral": "\ud83d\ude00\u00e9"}])");

    // The framework's layout: one entry per line, two spaces per level.
    EXPECT_EQ (JsonWriter::toText (JsonReader::parse (R"({"a":[1,{}],"b":[]})").value).toStdString(),
               "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");

    // What is not JSON is written as null.
    juce::Array<juce::var> odd { std::numeric_limits<double>::infinity(), std::nan (""), juce::var::undefined() };
    // Infinity, NaN and an undefined var are each written as null, so the output stays JSON.
    EXPECT_EQ (written (odd), "[null, null, null]");
}

TEST (JsonWriter, StopsAtTheReadersDepth)
{
    // A value that holds itself is written to the depth the reader accepts, then null.
    juce::DynamicObject::Ptr loop = new juce::DynamicObject();
    // The object holds a var that points back to itself. This reference cycle would recurse
    // without end unless the writer stops.
    loop->setProperty ("self", juce::var (loop.get()));
    const auto text = JsonWriter::toText (juce::var (loop.get()), true);
    const auto back = JsonReader::parse (text);
    // The writer stops at the depth the reader accepts and writes null there, so its own output
    // always parses.
    EXPECT_TRUE (back.ok()) << back.error;
    loop->removeProperty ("self");   // breaks the cycle so that it can be freed
}

/*
 * Reads JSON from raw bytes with a Parser that owns the read position, the input end, the number
 * mode and the first failure. Parsing works without recursion: readDocument keeps a stack of
 * Frames, one per open container, and hands scalars to readScalar, which calls on readString and
 * readNumber. Every error path calls fail(), which records a reason and an offset and returns
 * false, so a failure travels straight back to run(). run() copies that reason into the Result.
 * The three public parse overloads all reduce to the pointer-and-size form.
 */
#include "core/JsonReader.h"
#include "core/NumberText.h"
#include "core/TextDecoder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hub
{
    namespace
    {
        // Only the four whitespace bytes JSON allows are skipped; a form feed or vertical tab
        // between tokens fails as "unexpected character" or "text after the value".
        bool isSpace (unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }

        // Digit value 0 to 15 of a hex byte in either case, or -1, so that hex4 can refuse a
        // non-hex byte.
        int hexValue (unsigned char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }

        // The reason is always a string literal, so it outlives the parser; run copies it into the
        // result, and being non-empty it makes Result::ok() false.
        struct Failure
        {
            const char* reason = nullptr;
            size_t offset = 0;
        };

        // One open container while the document is read: the value being built,
        // and for objects the name whose value comes next.
        struct Frame
        {
            juce::var container;
            // Exactly one of object and array is set, and both point into what container holds;
            // readDocument tests object to tell an object frame from an array frame.
            juce::DynamicObject* object = nullptr;
            juce::Array<juce::var>* array = nullptr;
            // Set by readName before each member's value, and used when that value is stored.
            juce::Identifier name;
        };

        class Parser
        {
        public:
            // data must hold at least size bytes; reading starts at byte 0 and never goes past
            // end.
            Parser (const unsigned char* data, size_t size, JsonReader::Numbers n)
                : s (data), end (size), numbers (n) {}

            JsonReader::Result run()
            {
                JsonReader::Result result;
                // Only a mark at the very start is skipped; one elsewhere is a non-ASCII byte
                // where a token should be, and fails as "unexpected character".
                if (end >= 3 && s[0] == 0xef && s[1] == 0xbb && s[2] == 0xbf)
                    pos = 3;

                juce::var value;
                // On failure result.value stays void and the recorded offset is passed on.
                if (! readDocument (value))
                {
                    result.error = failure.reason;
                    result.offset = failure.offset;
                    return result;
                }
                result.value = std::move (value);
                return result;
            }

        private:
            // Each failure returns straight up the call chain, so the one recorded is the one
            // where reading stopped.
            bool fail (const char* reason, size_t at)
            {
                failure = { reason, at };
                return false;
            }

            void skipSpace()
            {
                while (pos < end && isSpace (s[pos]))
                    ++pos;
            }

            // The whole document, with an explicit stack instead of recursion. Each
            // turn of the loop reads one value (a scalar, or the start of a container)
            // and then closes as many containers as the document closes there.
            bool readDocument (juce::var& root)
            {
                // Its size is the current nesting depth; for "[[1]]" it is 1 when the second '['
                // is read.
                std::vector<Frame> stack;
                for (;;)
                {
                    skipSpace();
                    // Empty or all-space input gives "no value"; input that ends inside a
                    // container gives "unexpected end".
                    if (pos >= end)
                        return fail (stack.empty() ? "no value" : "unexpected end", pos);

                    juce::var value;
                    const auto c = s[pos];
                    if (c == '{' || c == '[')
                    {
                        // With maxDepth 200, the stack holds 200 open containers when the 201st
                        // bracket arrives, and that bracket fails at its own offset.
                        if ((int) stack.size() >= JsonReader::maxDepth)
                            return fail ("nested too deeply", pos);
                        ++pos;
                        Frame frame;
                        if (c == '{')
                        {
                            auto* object = new juce::DynamicObject();
                            frame.container = juce::var (object);
                            frame.object = object;
                        }
                        else
                        {
                            frame.container = juce::var (juce::Array<juce::var>());
                            frame.array = frame.container.getArray();
                        }
                        stack.push_back (std::move (frame));

                        skipSpace();
                        // "{}" and "[]" are closed here and become a complete value at once;
                        // otherwise the loop goes on to read the first member, so "[,]" fails in
                        // readScalar as "unexpected character".
                        if (pos < end && s[pos] == (c == '{' ? '}' : ']'))
                        {
                            ++pos;
                            value = std::move (stack.back().container);
                            stack.pop_back();
                        }
                        else
                        {
                            // A non-empty object needs its first name and colon before the value
                            // that the next turn reads.
                            if (c == '{' && ! readName (stack.back()))
                                return false;
                            continue;
                        }
                    }
                    else if (! readScalar (value))
                        return false;

                    // A value is complete: store it, then read what follows it.
                    for (;;)
                    {
                        // With no container left open, the finished value is the root and only
                        // whitespace may follow it.
                        if (stack.empty())
                        {
                            skipSpace();
                            if (pos < end)
                                return fail ("text after the value", pos);
                            root = std::move (value);
                            return true;
                        }

                        auto& top = stack.back();
                        if (top.object != nullptr)
                            top.object->setProperty (top.name, std::move (value));
                        else
                            top.array->add (std::move (value));

                        skipSpace();
                        if (pos >= end)
                            return fail ("unexpected end", pos);
                        const auto next = s[pos];
                        // After a comma an object needs its next name; this also refuses trailing
                        // commas: "[1,]" fails in readScalar and "{"a":1,}" fails in readName.
                        if (next == ',')
                        {
                            ++pos;
                            if (top.object != nullptr && ! readName (top))
                                return false;
                            break;   // the next value
                        }
                        // The bracket must close the innermost container ("[1}" fails with
                        // "expected ',' or ']'"); the closed container is then stored in its
                        // parent by the same inner loop, so "[[1]]" closes two levels in one turn.
                        if (next == (top.object != nullptr ? '}' : ']'))
                        {
                            ++pos;
                            value = std::move (top.container);
                            stack.pop_back();
                            continue;   // this container is itself a complete value
                        }
                        return fail (top.object != nullptr ? "expected ',' or '}'" : "expected ',' or ']'", pos);
                    }
                }
            }

            // A member name and its colon.
            bool readName (Frame& frame)
            {
                skipSpace();
                if (pos >= end || s[pos] != '"')
                    return fail (pos >= end ? "unexpected end" : "expected a member name", pos);
                ++pos;
                std::string name;
                if (! readString (name))
                    return false;
                // An empty name is held as the default Identifier and is not built from empty
                // text.
                frame.name = name.empty() ? juce::Identifier() : juce::Identifier (TextDecoder::fromCleanUtf8 (name));
                skipSpace();
                if (pos >= end || s[pos] != ':')
                    return fail ("expected ':'", pos);
                ++pos;
                return true;
            }

            // Called only with pos < end. Literals must match byte for byte, so "True" fails;
            // matchWord does not look past the word, so "truex" reads true and then fails on the
            // 'x' as "text after the value".
            bool readScalar (juce::var& value)
            {
                const auto c = s[pos];
                if (c == '"')
                {
                    ++pos;
                    std::string text;
                    if (! readString (text))
                        return false;
                    value = TextDecoder::fromCleanUtf8 (text);
                    return true;
                }
                // Only '-' or a digit starts a number; "+1" and ".5" fail below as "unexpected
                // character".
                if (c == '-' || isDigit (c))
                    return readNumber (value);
                if (matchWord ("true"))  { value = true;  return true; }
                if (matchWord ("false")) { value = false; return true; }
                if (matchWord ("null"))  { value = juce::var(); return true; }
                return fail ("unexpected character", pos);
            }

            bool matchWord (const char* word)
            {
                const auto length = std::char_traits<char>::length (word);
                // The length is checked before the bytes are compared, so "tru" at the end of the
                // input is refused without reading past end.
                if (end - pos < length || std::char_traits<char>::compare (reinterpret_cast<const char*> (s + pos), word, length) != 0)
                    return false;
                pos += length;
                return true;
            }

            // Four hex digits at `at`, or -1.
            int hex4 (size_t at) const
            {
                if (end - at < 4)
                    return -1;
                int v = 0;
                for (size_t k = 0; k < 4; ++k)
                {
                    const int d = hexValue (s[at + k]);
                    if (d < 0)
                        return -1;
                    v = v * 16 + d;
                }
                return v;
            }

            // The rest of a string after its opening quote, as well-formed UTF-8.
            bool readString (std::string& out)
            {
                // The offset of the opening quote, which an unterminated string reports.
                const auto start = pos - 1;
                for (;;)
                {
                    // Plain ASCII is copied in runs.
                    auto run = pos;
                    // A run stops at a quote, a backslash, a control byte or a non-ASCII byte;
                    // each is handled below.
                    while (run < end && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\')
                        ++run;
                    out.append (reinterpret_cast<const char*> (s + pos), run - pos);
                    pos = run;

                    if (pos >= end)
                        return fail ("unterminated string", start);

                    const auto c = s[pos];
                    if (c == '"')
                    {
                        ++pos;
                        return true;
                    }
                    // Raw tabs and line breaks must be escaped inside a JSON string.
                    if (c < 0x20)
                        return fail ("control character in string", pos);
                    // A well-formed multi-byte sequence is copied as it is; when TextDecoder
                    // yields the replacement character, its encoding is written instead of the raw
                    // bytes, so malformed bytes never reach out.
                    if (c >= 0x80)
                    {
                        juce::juce_wchar ch = 0;
                        const auto taken = TextDecoder::nextUtf8 (s + pos, end - pos, ch);
                        if (ch == TextDecoder::replacement)
                            TextDecoder::appendUtf8 (out, ch);
                        else
                            out.append (reinterpret_cast<const char*> (s + pos), taken);
                        pos += taken;
                        continue;
                    }

                    // An escape.
                    if (end - pos < 2)
                        return fail ("unterminated string", start);
                    // A backslash as the last byte was refused just above as an unterminated
                    // string, reported at the opening quote.
                    const auto e = s[pos + 1];
                    switch (e)
                    {
                        case '"':  out += '"';  break;
                        case '\\': out += '\\'; break;
                        case '/':  out += '/';  break;
                        case 'b':  out += '\b'; break;
                        case 'f':  out += '\f'; break;
                        case 'n':  out += '\n'; break;
                        case 'r':  out += '\r'; break;
                        case 't':  out += '\t'; break;
                        case 'u':
                        {
                            const int unit = hex4 (pos + 2);
                            if (unit < 0)
                                return fail ("invalid \\u escape", pos);
                            pos += 6;
                            if (unit >= 0xd800 && unit <= 0xdbff && end - pos >= 6 && s[pos] == '\\' && s[pos + 1] == 'u')
                            {
                                const int low = hex4 (pos + 2);
                                if (low >= 0xdc00 && low <= 0xdfff)
                                {
                                    pos += 6;
                                    TextDecoder::appendUtf8 (out, (juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
                                    continue;
                                }
                            }
                            // A lone surrogate and NUL become U+FFFD there.
                            TextDecoder::appendUtf8 (out, (juce::juce_wchar) unit);
                            continue;
                        }
                        default:
                            return fail ("invalid escape", pos);
                    }
                    pos += 2;
                }
            }

            // The grammar is checked in full first, whatever the number mode; the mode then
            // decides what value is stored.
            bool readNumber (juce::var& value)
            {
                const auto start = pos;
                bool negative = false;
                if (s[pos] == '-')
                {
                    negative = true;
                    ++pos;
                }

                // Integer part: "0" alone, or a digit 1-9 and more digits.
                if (pos >= end || ! isDigit (s[pos]))
                    return fail ("invalid number", start);
                const auto intStart = pos;
                // A leading zero takes one digit only: "007" reads as 0, and the "07" left over
                // fails in the caller.
                if (s[pos] == '0')
                    ++pos;
                else
                    while (pos < end && isDigit (s[pos]))
                        ++pos;
                const auto intEnd = pos;

                bool integer = true;
                if (pos < end && s[pos] == '.')
                {
                    integer = false;
                    const auto fracStart = ++pos;
                    while (pos < end && isDigit (s[pos]))
                        ++pos;
                    // A fraction needs at least one digit ("1." fails), and so does an exponent
                    // ("1e" and "1e+" fail).
                    if (pos == fracStart)
                        return fail ("invalid number", start);
                }

                if (pos < end && (s[pos] == 'e' || s[pos] == 'E'))
                {
                    integer = false;
                    ++pos;
                    if (pos < end && (s[pos] == '+' || s[pos] == '-'))
                        ++pos;
                    const auto expStart = pos;
                    while (pos < end && isDigit (s[pos]))
                        ++pos;
                    if (pos == expStart)
                        return fail ("invalid number", start);
                }

                const auto* first = reinterpret_cast<const char*> (s + start);
                const auto* last = reinterpret_cast<const char*> (s + pos);

                // The text is kept exactly as written, sign included, for example "-0" or "1.50".
                if (numbers == JsonReader::Numbers::asSourceText)
                {
                    value = juce::String (first, (size_t) (last - first));
                    return true;
                }

                if (integer)
                {
                    // Accumulated as a magnitude, so that -9223372036854775808 fits.
                    std::uint64_t magnitude = 0;
                    bool fits = true;
                    for (auto k = intStart; k < intEnd && fits; ++k)
                    {
                        const unsigned digit = (unsigned) (s[k] - '0');
                        // Stops when magnitude * 10 + digit would pass UINT64_MAX; the test is
                        // rearranged so that it cannot overflow itself.
                        if (magnitude > (UINT64_MAX - digit) / 10)
                            fits = false;
                        else
                            magnitude = magnitude * 10 + digit;
                    }
                    // A negative number may reach INT64_MAX + 1, because -9223372036854775808 is a
                    // valid int64 while its positive counterpart is not.
                    const std::uint64_t limit = negative ? (std::uint64_t) INT64_MAX + 1 : (std::uint64_t) INT64_MAX;
                    if (fits && magnitude <= limit)
                    {
                        const auto n = negative ? (std::int64_t) (0 - magnitude) : (std::int64_t) magnitude;
                        // 2147483647 is stored as int and 2147483648 as int64; "-0" reads as the
                        // int 0.
                        if (n >= INT32_MIN && n <= INT32_MAX)
                            value = (int) n;
                        else
                            value = (juce::int64) n;
                        return true;
                    }
                    // An integer beyond 64 bits is kept as text in this mode; with asValues it
                    // falls through and is read as the nearest double.
                    if (numbers == JsonReader::Numbers::asValuesOrText)
                    {
                        value = juce::String (first, (size_t) (last - first));
                        return true;
                    }
                }

                // Too large for a double: refused, or kept as its text; too small
                // reads as zero.
                const auto reading = NumberText::read (std::string_view (first, (size_t) (last - first)));
                // For example "1e400": refused at the start of the number, or kept as text with
                // asValuesOrText.
                if (reading.status == NumberText::Status::tooLarge)
                {
                    if (numbers != JsonReader::Numbers::asValuesOrText)
                        return fail ("number out of range", start);
                    value = juce::String (first, (size_t) (last - first));
                    return true;
                }
                // Any other status that is not ok is refused as an invalid number.
                if (! reading.ok())
                    return fail ("invalid number", start);

                value = reading.value;
                return true;
            }

            const unsigned char* s;
            // Moves only forward; every failure offset is taken from it or from a position saved
            // earlier.
            size_t pos = 0;
            const size_t end;
            const JsonReader::Numbers numbers;
            Failure failure;
        };
    }

    // Null data is read as empty input, with the parser pointed at a static byte so its pointer is
    // never null; the result is "no value" at offset 0.
    JsonReader::Result JsonReader::parse (const void* data, size_t size, Numbers numbers)
    {
        if (data == nullptr)
            size = 0;
        static const unsigned char nothing = 0;
        return Parser (data != nullptr ? static_cast<const unsigned char*> (data) : &nothing, size, numbers).run();
    }

    JsonReader::Result JsonReader::parse (const juce::MemoryBlock& data, Numbers numbers)
    {
        return parse (data.getData(), data.getSize(), numbers);
    }

    // getNumBytesAsUTF8 leaves out the terminating zero, so the parser sees only the text.
    JsonReader::Result JsonReader::parse (const juce::String& text, Numbers numbers)
    {
        return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), numbers);
    }
}

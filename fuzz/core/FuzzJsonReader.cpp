// JSON documents from outside.
//
// What must hold, in both number modes: reading never crashes or reads past the
// input; a refused document gives no value and an offset inside it; an accepted one
// holds only well-formed text, is written back by JsonWriter as JSON that reads back
// to the same value, type for type. Where the framework's lax parser also accepts
// the document and reads the same way (clean UTF-8, no escaped surrogates or NUL,
// no integers it would wrap), both give the same values.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "core/TextDecoder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    // Prints the failure and its detail to stderr, then aborts so the fuzzer keeps the input as a
    // crash.
    [[noreturn]] void failWith (const char* what, const std::string& detail = {})
    {
        std::fprintf (stderr, "%s %s\n", what, detail.c_str());
        std::abort();
    }

    // Every string the reader gives back must be clean UTF-8 by TextDecoder's rule.
    void checkText (const juce::String& s)
    {
        const auto* raw = s.toRawUTF8();
        if (! hub::TextDecoder::isCleanUtf8 (raw, std::strlen (raw)))
            failWith ("text that is not clean UTF-8");
    }

    // Walks a parsed value recursively, checking every string value and every property name;
    // numbers, booleans and void are not inspected.
    void checkStrings (const juce::var& v)
    {
        if (v.isString())
            checkText (v.toString());
        else if (auto* a = v.getArray())
            for (auto& e : *a)
                checkStrings (e);
        else if (auto* o = v.getDynamicObject())
            for (auto& m : o->getProperties())
            {
                checkText (m.name.toString());
                checkStrings (m.value);
            }
    }

    // Bitwise comparison tells 0.0 from -0.0 and makes a NaN equal to itself, neither of which ==
    // does.
    bool sameDouble (double a, double b)
    {
        return std::memcmp (&a, &b, sizeof (double)) == 0;
    }

    // Equal values of equal types; doubles bit for bit.
    bool same (const juce::var& a, const juce::var& b)
    {
        // Each type test looks at both sides, so values of different types never match. int and
        // int64 are also kept apart, so a number whose width changes across a write and a read
        // fails.
        if (a.isString() || b.isString())  return a.isString() && b.isString() && a.toString() == b.toString();
        if (a.isInt() || b.isInt())        return a.isInt() && b.isInt() && (int) a == (int) b;
        if (a.isInt64() || b.isInt64())    return a.isInt64() && b.isInt64() && (juce::int64) a == (juce::int64) b;
        if (a.isDouble() || b.isDouble())  return a.isDouble() && b.isDouble() && sameDouble (a, b);
        if (a.isBool() || b.isBool())      return a.isBool() && b.isBool() && (bool) a == (bool) b;
        if (a.isVoid() || b.isVoid())      return a.isVoid() && b.isVoid();
        if (a.isArray() || b.isArray())
        {
            auto* x = a.getArray();
            auto* y = b.getArray();
            if (x == nullptr || y == nullptr || x->size() != y->size())
                return false;
            for (int i = 0; i < x->size(); ++i)
                if (! same (x->getReference (i), y->getReference (i)))
                    return false;
            return true;
        }
        // What is left are objects, compared name by name and value by value in order, so
        // reordered properties count as different.
        auto* x = a.getDynamicObject();
        auto* y = b.getDynamicObject();
        if (x == nullptr || y == nullptr)
            return false;
        auto& p = x->getProperties();
        auto& q = y->getProperties();
        if (p.size() != q.size())
            return false;
        for (int i = 0; i < p.size(); ++i)
            if (p.getName (i) != q.getName (i) || ! same (*p.getVarPointerAt (i), *q.getVarPointerAt (i)))
                return false;
        return true;
    }

    // The same values, numbers compared as numbers (the framework picks int or
    // int64 by another rule and rounds some decimals differently in the last place).
    bool agrees (const juce::var& ours, const juce::var& theirs)
    {
        const auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
        if (isNumber (ours) || isNumber (theirs))
        {
            // An integer never agrees with a double. int and int64 agree when equal as int64.
            if (! isNumber (ours) || ! isNumber (theirs) || ours.isDouble() != theirs.isDouble())
                return false;
            if (! ours.isDouble())
                return (juce::int64) ours == (juce::int64) theirs;
            const double a = ours, b = theirs;
            // Doubles agree within a relative 1e-9, or when both are below 1e-290 in magnitude.
            // For example, 0.1 and 0.10000000000000002 differ by about 1.4e-17, well under 1e-10,
            // so they agree.
            return std::abs (a - b) <= 1e-9 * juce::jmax (std::abs (a), std::abs (b)) || (std::abs (a) < 1e-290 && std::abs (b) < 1e-290);
        }
        if (ours.isArray() || theirs.isArray())
        {
            auto* x = ours.getArray();
            auto* y = theirs.getArray();
            if (x == nullptr || y == nullptr || x->size() != y->size())
                return false;
            for (int i = 0; i < x->size(); ++i)
                if (! agrees (x->getReference (i), y->getReference (i)))
                    return false;
            return true;
        }
        if (ours.getDynamicObject() != nullptr || theirs.getDynamicObject() != nullptr)
        {
            auto* x = ours.getDynamicObject();
            auto* y = theirs.getDynamicObject();
            if (x == nullptr || y == nullptr || x->getProperties().size() != y->getProperties().size())
                return false;
            for (int i = 0; i < x->getProperties().size(); ++i)
                if (x->getProperties().getName (i) != y->getProperties().getName (i)
                    || ! agrees (*x->getProperties().getVarPointerAt (i), *y->getProperties().getVarPointerAt (i)))
                    return false;
            return true;
        }
        // Strings, booleans and void fall back to the strict, type-for-type comparison.
        return same (ours, theirs);
    }

    // Documents the framework's parser reads the way JSON means them.
    bool comparable (const std::string& doc)
    {
        if (! hub::TextDecoder::isCleanUtf8 (doc.data(), doc.size()))
            return false;
        // This check is on raw bytes. So an escaped backslash followed by u0000 or uD also
        // excludes the document; that only loses cases, never admits one.
        for (size_t i = 0; i + 5 < doc.size(); ++i)
            if (doc[i] == '\\' && doc[i + 1] == 'u'
                && (doc[i + 2] == 'd' || doc[i + 2] == 'D' || doc.compare (i + 2, 4, "0000") == 0))
                return false;
        // A run of 19 or more digits anywhere, even inside a string, excludes the document:
        // 9223372036854775807, the int64 maximum, already has 19 digits.
        size_t digits = 0;
        for (char c : doc)
        {
            digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
            if (digits >= 19)
                return false;
        }
        const auto first = doc.find_first_not_of (" \t\r\n");
        return first != std::string::npos && (doc[first] == '{' || doc[first] == '[');
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // asValuesOrText refuses nothing on range, so it reads exactly what asSourceText reads.
    int accepted[3] = {};
    // accepted is indexed by each mode's int value. asValuesOrText is read just before
    // asSourceText, so the third pass can compare their verdicts.
    for (auto numbers : { hub::JsonReader::Numbers::asValues, hub::JsonReader::Numbers::asValuesOrText,
                          hub::JsonReader::Numbers::asSourceText })
    {
        const auto r = hub::JsonReader::parse (data, size, numbers);
        accepted[(int) numbers] = r.ok() ? 1 : 0;
        if (numbers == hub::JsonReader::Numbers::asSourceText
            && accepted[(int) hub::JsonReader::Numbers::asValuesOrText] != accepted[(int) numbers])
            failWith ("asValuesOrText and asSourceText disagree on whether this is JSON");
        if (! r.ok())
        {
            // The offset may equal size, for a document that ends too early.
            if (! r.value.isVoid() || r.offset > size)
                failWith ("a refusal with a value or an offset outside the input");
            continue;
        }
        checkStrings (r.value);

        // The low bit of the input size picks the writer's second argument, so both settings are
        // exercised without spending input bytes.
        const auto text = hub::JsonWriter::toText (r.value, (size & 1) != 0);
        const auto back = hub::JsonReader::parse (text, numbers);
        if (! back.ok())
            failWith ("written text does not read back:", (back.error + " in " + text).toStdString());
        if (! same (r.value, back.value))
            failWith ("written text reads back as another value:", text.toStdString());

        // The comparison with the framework runs once, in asValues mode. A document the framework
        // refuses is not counted against the reader.
        if (numbers == hub::JsonReader::Numbers::asValues)
        {
            const std::string doc (reinterpret_cast<const char*> (data), size);
            if (comparable (doc))
            {
                juce::var theirs;
                if (juce::JSON::parse (juce::String::fromUTF8 (doc.data(), (int) doc.size()), theirs).wasOk()
                    && ! agrees (r.value, theirs))
                    failWith ("the framework reads it otherwise:", (hub::JsonWriter::toText (r.value, true) + " / "
                                                                     + juce::JSON::toString (theirs, true)).toStdString());
            }
        }
    }
    return 0;
}

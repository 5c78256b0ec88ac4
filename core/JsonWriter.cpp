/*
 * Turns a juce::var tree into JSON text in one recursive pass that appends to a single
 * std::string. write picks a branch by the var's type: strings go through writeString, doubles
 * through writeNumber, and arrays and DynamicObjects recurse with depth + 1, which sets the indent
 * and stops the descent at JsonReader::maxDepth. toText starts that pass at depth 0, and quote
 * uses writeString alone.
 */
#include "core/JsonWriter.h"
#include "core/JsonReader.h"
#include "core/NumberText.h"

#include <cmath>
#include <string>

namespace hub
{
    namespace
    {
        const char hexDigits[] = "0123456789abcdef";

        void writeUnit (std::string& out, unsigned unit)
        {
            out += "\\u";
            out += hexDigits[(unit >> 12) & 15];
            out += hexDigits[(unit >> 8) & 15];
            out += hexDigits[(unit >> 4) & 15];
            out += hexDigits[unit & 15];
        }

        void writeString (std::string& out, const juce::String& text)
        {
            out += '"';
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                // Whole code points arrive here, not UTF-16 units or bytes, so a character above
                // U+FFFF comes as one value and is split below.
                const auto c = (juce::uint32) p.getAndAdvance();
                switch (c)
                {
                    case '"':  out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\b': out += "\\b";  break;
                    case '\f': out += "\\f";  break;
                    case '\n': out += "\\n";  break;
                    case '\r': out += "\\r";  break;
                    case '\t': out += "\\t";  break;
                    default:
                        if (c >= 0x20 && c < 0x7f)
                            out += (char) c;
                        else if (c >= 0x10000 && c <= 0x10ffff)
                        {
                            writeUnit (out, 0xd800 + ((c - 0x10000) >> 10));
                            writeUnit (out, 0xdc00 + ((c - 0x10000) & 0x3ff));
                        }
                        else if (c < 0x10000 && ! (c >= 0xd800 && c <= 0xdfff))
                            writeUnit (out, c);
                        else
                            writeUnit (out, 0xfffd);   // not a character: never written as one
                        break;
                }
            }
            out += '"';
        }

        void writeNumber (std::string& out, double d)
        {
            // JSON has no infinity or NaN, and NumberText::write does not take them, so they
            // become null here.
            if (! std::isfinite (d))
            {
                out += "null";
                return;
            }
            const auto text = NumberText::write (d);
            out += text;
            // A whole number keeps a fraction, so that it reads back as a double
            // ("-0.0" keeps its sign; "100.0" stays a double, not an int).
            if (text.find_first_of (".e") == std::string::npos)
                out += ".0";
        }

        void newLineAndIndent (std::string& out, int depth)
        {
            out += '\n';
            out.append ((size_t) depth * 2, ' ');
        }

        void write (std::string& out, const juce::var& v, bool oneLine, int depth)
        {
            if (v.isString())
                writeString (out, v.toString());
            else if (v.isBool())
                out += (bool) v ? "true" : "false";
            else if (v.isInt() || v.isInt64())
                out += std::to_string ((juce::int64) v);
            else if (v.isDouble())
                writeNumber (out, (double) v);
            else if (auto* array = v.getArray())
            {
                // The depth check runs before anything is written, so a container at maxDepth
                // becomes a bare null in its parent's slot and the output stays well formed.
                if (depth >= JsonReader::maxDepth)
                {
                    out += "null";
                    return;
                }
                out += '[';
                for (int i = 0; i < array->size(); ++i)
                {
                    // In multi-line layout the comma ends the previous line before the newline; an
                    // empty container gets no newline and stays "[]".
                    if (i > 0)
                        out += oneLine ? ", " : ",";
                    if (! oneLine)
                        newLineAndIndent (out, depth + 1);
                    write (out, array->getReference (i), oneLine, depth + 1);
                }
                if (! oneLine && ! array->isEmpty())
                    newLineAndIndent (out, depth);
                out += ']';
            }
            else if (auto* object = v.getDynamicObject())
            {
                if (depth >= JsonReader::maxDepth)
                {
                    out += "null";
                    return;
                }
                out += '{';
                const auto& members = object->getProperties();
                for (int i = 0; i < members.size(); ++i)
                {
                    if (i > 0)
                        out += oneLine ? ", " : ",";
                    if (! oneLine)
                        newLineAndIndent (out, depth + 1);
                    // Keys are escaped like any other string, ": " follows even in multi-line
                    // layout, and members keep the property set's order.
                    writeString (out, members.getName (i).toString());
                    out += ": ";
                    write (out, *members.getVarPointerAt (i), oneLine, depth + 1);
                }
                if (! oneLine && members.size() > 0)
                    newLineAndIndent (out, depth);
                out += '}';
            }
            else
                out += "null";
        }
    }

    juce::String JsonWriter::toText (const juce::var& value, bool allOnOneLine)
    {
        std::string out;
        write (out, value, allOnOneLine, 0);
        // Every byte appended is below 0x80 because writeString escapes the rest, so the buffer
        // converts as plain ASCII.
        return juce::String (out.c_str());   // ASCII only
    }

    juce::String JsonWriter::quote (const juce::String& text)
    {
        std::string out;
        writeString (out, text);
        return juce::String (out.c_str());
    }
}

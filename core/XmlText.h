#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace hub
{
    // References in XML character data, for the property-list reader.
    //
    // Decoded: the five predefined entities (&lt; &gt; &amp; &quot; &apos;) and
    // character references of any length, decimal (&#233;) or hexadecimal (&#xe9;),
    // leading zeros included (&#x00000000009e; is U+009E). Two leniencies of the
    // framework's XML reader, which this reader has always matched on files it reads,
    // are kept: entity names in any letter case (&AMP;) and an upper-case X (&#XE9;).
    //
    // Not well-formed by the XML rules, so the whole document is malformed: a "&"
    // that does not begin one of these, a reference without its ";", a character
    // reference to something that is not an XML character (0, the C0 controls other
    // than tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF, anything
    // above U+10FFFF), and any other entity name (property lists declare none; their
    // document type is external and never loaded).
    //
    // Stateless; any thread. Linear in the input; nothing past `size` is read.
    class XmlText
    {
    public:
        // Appends `raw` (UTF-8 character data, passed through as it is) to `out` with
        // every reference replaced by its character in UTF-8. Returns false at the
        // first reference that is not well-formed; `out` then holds a partial result
        // the caller must not use.
        static bool decodeReferences (const char* raw, size_t size, std::string& out);
        static bool decodeReferences (const std::string& raw, std::string& out);

        // Whether a code point may appear in an XML document (production Char):
        // tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
        static bool isXmlChar (juce::juce_wchar c);
    };
}

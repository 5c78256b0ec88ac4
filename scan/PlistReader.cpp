#include "scan/PlistReader.h"

#include "core/XmlText.h"
#include "scan/SmallTextFile.h"

#include <string>
#include <string_view>

namespace hub
{
    namespace
    {
        // A small XML reader for property lists. It walks the text once, with no
        // recursion, and answers the value after the first matching key of the root's
        // first "dict" child. A document that is not complete (unclosed elements,
        // broken markup) gives nothing. The framework's general XML parser is not used
        // here: some malformed property lists made it loop forever, and it recurses once
        // per nesting level. Its reading of well-formed files is kept: the same elements,
        // entities, comments, CDATA sections and white-space handling. References are
        // read by hub::XmlText (character references of any length); one that is not
        // well-formed, or names no allowed character, makes the document malformed.
        class PlistScanner
        {
        public:
            PlistScanner (const juce::String& textIn, const juce::String& keyIn)
                : text (textIn.toStdString()), key (keyIn) {}

            juce::String run()
            {
                size_t i = 0;
                const size_t n = text.size();
                bool rootClosed = false;

                while (i < n && ! rootClosed)
                {
                    if (text[i] != '<')
                    {
                        const auto next = text.find ('<', i);
                        const auto end = next == std::string::npos ? n : next;
                        if (depth == 0)
                        {
                            // Only white space may stand outside the root element.
                            for (size_t k = i; k < end; ++k)
                                if (! isSpace (text[k]) && ! (k < 3 && (unsigned char) text[k] >= 0x80))
                                    return {};
                        }
                        else
                        {
                            // References are decoded in all text, captured or not: one
                            // that is not well-formed anywhere makes the whole list
                            // malformed. Text is gathered as UTF-8 bytes (appending to
                            // the framework's strings would copy the whole text each time).
                            auto& into = capturing ? pending : scratch;
                            const auto raw = std::string_view (text).substr (i, end - i);
                            const bool decoded = raw.find ('\r') == std::string_view::npos
                                                   ? XmlText::decodeReferences (raw.data(), raw.size(), into)
                                                   : XmlText::decodeReferences (normaliseLineEnds (std::string (raw)), into);
                            if (! decoded)
                                return {};
                            scratch.clear();
                        }
                        i = end;
                        continue;
                    }

                    if (text.compare (i, 4, "<!--") == 0)
                    {
                        const auto close = text.find ("-->", i + 4);
                        if (close == std::string::npos) return {};
                        i = close + 3;
                    }
                    else if (text.compare (i, 9, "<![CDATA[") == 0)
                    {
                        const auto close = text.find ("]]>", i + 9);
                        if (close == std::string::npos || depth == 0) return {};
                        flushText();
                        addPiece (text.substr (i + 9, close - i - 9));
                        i = close + 3;
                    }
                    else if (text.compare (i, 2, "<?") == 0)
                    {
                        const auto close = text.find ("?>", i + 2);
                        if (close == std::string::npos) return {};
                        i = close + 2;
                    }
                    else if (text.compare (i, 2, "<!") == 0)
                    {
                        // A document type declaration, possibly with an internal subset.
                        // Only looks as far as its own end, so that many of them stay linear.
                        const auto stop = text.find_first_of ("[>", i + 2);
                        if (stop == std::string::npos) return {};
                        if (text[stop] == '[')
                        {
                            const auto close = text.find ("]>", stop);
                            if (close == std::string::npos) return {};
                            i = close + 2;
                        }
                        else
                            i = stop + 1;
                    }
                    else if (text.compare (i, 2, "</") == 0)
                    {
                        const auto gt = text.find ('>', i);
                        if (gt == std::string::npos || depth == 0) return {};
                        flushText();
                        closeElement();
                        i = gt + 1;
                        if (depth == 0)
                            rootClosed = true;
                    }
                    else
                    {
                        // A start tag: its name, then attributes up to ">" or "/>".
                        size_t j = i + 1;
                        while (j < n && ! isSpace (text[j]) && text[j] != '>' && text[j] != '/')
                            ++j;
                        const auto name = text.substr (i + 1, j - i - 1);
                        if (name.empty()) return {};
                        char quote = 0;
                        for (; j < n; ++j)
                        {
                            const char c = text[j];
                            if (quote != 0) { if (c == quote) quote = 0; }
                            else if (c == '"' || c == '\'') quote = c;
                            else if (c == '>') break;
                        }
                        if (j >= n) return {};
                        const bool empty = text[j - 1] == '/';
                        if (depth == 0 && rootSeen) return {};
                        flushText();
                        openElement (name);
                        if (empty)
                            closeElement();
                        i = j + 1;
                        if (depth == 0)
                            rootClosed = true;
                    }

                    if (depth > maxDepth)
                        return {};
                }

                return rootClosed ? answer : juce::String();
            }

        private:
            static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            static std::string normaliseLineEnds (std::string raw)
            {
                if (raw.find ('\r') == std::string::npos)
                    return raw;
                std::string out;
                out.reserve (raw.size());
                for (size_t k = 0; k < raw.size(); ++k)
                {
                    if (raw[k] != '\r')
                        out += raw[k];
                    else if (k + 1 >= raw.size() || raw[k + 1] != '\n')
                        out += '\n';
                }
                return out;
            }

            void openElement (const std::string& name)
            {
                ++depth;
                if (depth == 1)
                    rootSeen = true;
                else if (depth == 2 && ! dictSeen && juce::String (name).equalsIgnoreCase ("dict"))
                    dictSeen = inDict = true;
                else if (depth == 3 && inDict && ! done)
                {
                    if (awaitingValue)       { capturing = true; capture.clear(); captureIsValue = true; }
                    else if (juce::String (name).equalsIgnoreCase ("key")) { capturing = true; capture.clear(); captureIsValue = false; }
                }
            }

            void closeElement()
            {
                if (depth == 3 && capturing)
                {
                    capturing = false;
                    const auto captured = juce::String::fromUTF8 (capture.data(), (int) capture.size()).trim();
                    if (captureIsValue)
                    {
                        answer = captured;
                        done = true;
                    }
                    else if (captured == key)
                        awaitingValue = true;
                }
                if (depth == 2 && inDict)
                    inDict = false;
                --depth;
            }

            // Text between two tags is one piece (comments inside it do not cut it);
            // a piece of nothing but white space is dropped. Line ends in text read as
            // "\n" ("\r\n" and a lone "\r" alike).
            void flushText()
            {
                if (! pending.empty() && juce::String::fromUTF8 (pending.data(), (int) pending.size()).containsNonWhitespaceChars())
                    addPiece (pending);
                pending.clear();
            }

            void addPiece (const std::string& t)
            {
                if (capturing)
                    capture += t;
            }

            static constexpr int maxDepth = 256;
            std::string text;
            juce::String key, answer;
            std::string capture, pending, scratch;   // UTF-8
            int depth = 0;
            bool rootSeen = false, dictSeen = false, inDict = false;
            bool capturing = false, captureIsValue = false, awaitingValue = false, done = false;
        };
    }

    juce::String PlistReader::readStringFromText (const juce::String& text, const juce::String& key)
    {
        if (text.isEmpty())
            return {};
        return PlistScanner (text, key).run();
    }

    juce::String PlistReader::readString (const juce::File& plist, const juce::String& key)
    {
        return readStringFromText (SmallTextFile::read (plist), key);
    }
}

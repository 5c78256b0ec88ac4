// Any package name, however hostile, must come back out of the relaunch script's
// double-quoted value unchanged: reads the quoted text back the way /bin/sh reads
// a double-quoted word and checks it against the input, and checks that the script
// keeps its shape around the value.
#include "core/Utf8Text.h"
#include "selfupdate/SelfUpdater.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    // POSIX double-quote reading: inside "...", a backslash escapes only $ ` " \ and
    // newline; $ and ` start expansions, an unescaped " ends the word.
    bool readBack (const juce::String& quoted, juce::String& out)
    {
        if (quoted.length() < 2 || quoted[0] != '"' || quoted[quoted.length() - 1] != '"')
            return false;
        auto body = quoted.substring (1, quoted.length() - 1);
        for (int i = 0; i < body.length(); ++i)
        {
            auto c = body[i];
            if (c == '"' || c == '$' || c == '`')
                return false;
            if (c == '\\' && i + 1 < body.length())
            {
                auto n = body[i + 1];
                if (n == '$' || n == '`' || n == '"' || n == '\\')
                {
                    out << juce::String::charToString (n);
                    ++i;
                    continue;
                }
                if (n == '\n')
                    return false;   // would be a line continuation, dropping both
            }
            else if (c == '\\')
                return false;       // a trailing backslash would escape the closing quote
            out << juce::String::charToString (c);
        }
        return true;
    }

    // The same reading on raw bytes, for text that is not well-formed UTF-8 (a path
    // as the system hands it over).
    bool readBackBytes (const std::string& quoted, std::string& out)
    {
        if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
            return false;
        for (size_t i = 1; i + 1 < quoted.size(); ++i)
        {
            const char c = quoted[i];
            if (c == '"' || c == '$' || c == '`')
                return false;
            if (c == '\\')
            {
                const char n = quoted[i + 1];
                if (i + 2 == quoted.size() || ! (n == '$' || n == '`' || n == '"' || n == '\\'))
                    return false;
                out += n;
                ++i;
                continue;
            }
            out += c;
        }
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    auto* chars = reinterpret_cast<const char*> (data);

    // Raw bytes up to the first NUL, kept as they are, the way the framework keeps a
    // path the system hands over: every byte comes back.
    const std::string bytes (chars, std::find (chars, chars + size, '\0'));
    const juce::String raw (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    std::string rawBack;
    if (! readBackBytes (hub::SelfUpdater::shellQuote (raw).toRawUTF8(), rawBack) || rawBack != bytes)
        std::abort();

    // Text as it enters from outside: through the strict UTF-8 reader, which the
    // framework's own check is not (it lets overlong forms through).
    const auto text = hub::Utf8Text::fromCodePoints (hub::Utf8Text::decode (chars, size));

    auto quoted = hub::SelfUpdater::shellQuote (text);
    juce::String back;
    if (! readBack (quoted, back) || back != text)
        std::abort();

    if (! text.startsWithChar ('/'))
        return 0;
    hub::SelfUpdater::ScriptValues v;
    v.processId = 4711;
    v.package = juce::File (text);
    v.app = v.installed = v.log = juce::File ("/tmp/x");
    auto script = hub::SelfUpdater::relaunchScript (v);
    const juce::String pkgLine = "PKG=" + hub::SelfUpdater::shellQuote (v.package.getFullPathName()) + "\n";
    if (! script.startsWith ("#!/bin/sh\n") || ! script.contains ("\n" + pkgLine + "APP=") || ! script.endsWith (" done\"\n"))
        std::abort();
    return 0;
}

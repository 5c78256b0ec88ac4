#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace hub
{
    // One absolute web address as the HTTP client reads it and will connect to it:
    // the parts are those of the same parse that the transfer uses, so a rule that
    // checks them checks where the request really goes.
    class HttpAddress
    {
    public:
        juce::String text;          // the whole address, normalised (scheme and host in lower case)
        juce::String scheme;        // "https", "http", ...
        juce::String host;          // as connected to; IPv6 literals keep their brackets
        int port = 0;               // the port connected to (the scheme's default when none is written)
        bool hasUserInfo = false;   // a user or password part was written before the host

        // Reads an absolute address. Spaces and non-ASCII characters are percent-encoded
        // (as a browser would send them); dot segments of the path are resolved. Empty
        // when the text is not an absolute address the client can read, or its host
        // name is not ASCII.
        static std::optional<HttpAddress> parse (const juce::String& text);

        // A redirect's Location, as the server sent its bytes, read against this address
        // (relative or absolute, read like parse; bytes outside printable ASCII are
        // percent-encoded first). Empty when it does not give an address.
        std::optional<HttpAddress> resolve (const std::string& location) const;

        // True for "https" with no user part and an ASCII host equal to one of `hosts`
        // (without regard to case; the port is not compared).
        bool isHttpsOn (const juce::StringArray& hosts) const;
    };
}

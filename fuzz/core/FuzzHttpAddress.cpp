// Redirect locations from the network, read against an address the way the HTTP
// client reads them. Input: an optional first line with the current address, then
// the Location value.
//
// What must hold: an address that comes out is one the transfer itself reads the
// same way (same scheme, host, port and user part when its text is handed over), so
// the host rule checks where the request really goes; and the host rule never
// accepts a host that is not exactly the allowed name in other letter case.
#include "core/HttpAddress.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    std::string part (CURLU* u, CURLUPart which, unsigned int flags = 0)
    {
        char* value = nullptr;
        if (curl_url_get (u, which, &value, flags) != CURLUE_OK || value == nullptr)
            return "\x01(none)";
        std::string s (value);
        curl_free (value);
        return s;
    }

    void check (const hub::HttpAddress& a)
    {
        // Read as the transfer reads the text it is handed: these flags, then the
        // normalised address, the scheme and the host, in this order (reading the
        // whole address can change how the host reads afterwards).
        CURLU* u = curl_url();
        if (curl_url_set (u, CURLUPART_URL, a.text.toRawUTF8(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            std::abort();
        const auto normalised = part (u, CURLUPART_URL);
        const auto scheme = juce::String::fromUTF8 (part (u, CURLUPART_SCHEME).c_str()).toLowerCase();
        const auto host = juce::String::fromUTF8 (part (u, CURLUPART_HOST).c_str());
        const auto port = std::atoi (part (u, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
        const bool user = part (u, CURLUPART_USER) != "\x01(none)" || part (u, CURLUPART_PASSWORD) != "\x01(none)";
        curl_url_cleanup (u);
        if (normalised != a.text.toStdString() || host != a.host || scheme != a.scheme || port != a.port || user != a.hasUserInfo)
        {
            std::fprintf (stderr, "read differently: %s\n  host %s / %s, scheme %s / %s, port %d / %d, user %d / %d\n",
                          a.text.toRawUTF8(), a.host.toRawUTF8(), host.toRawUTF8(), a.scheme.toRawUTF8(), scheme.toRawUTF8(),
                          a.port, port, (int) a.hasUserInfo, (int) user);
            std::abort();
        }

        const auto again = hub::HttpAddress::parse (a.text);
        if (! again || again->text != a.text)
            std::abort();

        if (a.isHttpsOn ({ "downloads.tarvo.de" }) && a.host.toLowerCase().toStdString() != "downloads.tarvo.de")
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto newline = input.find ('\n');
    const auto baseText = newline == std::string::npos ? std::string ("https://downloads.tarvo.de/registry/v1/catalog.json")
                                                       : input.substr (0, newline);
    const auto location = newline == std::string::npos ? input : input.substr (newline + 1);

    // The first address is the caller's, always valid text.
    std::optional<hub::HttpAddress> base;
    if (juce::CharPointer_UTF8::isValidString (baseText.c_str(), (int) baseText.size()) && baseText.find ('\0') == std::string::npos)
        base = hub::HttpAddress::parse (juce::String::fromUTF8 (baseText.data(), (int) baseText.size()));
    if (base)
        check (*base);
    else
        base = hub::HttpAddress::parse ("https://downloads.tarvo.de/registry/v1/catalog.json");

    if (const auto next = base->resolve (location))
        check (*next);
    return 0;
}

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
        // The flags the transfer reads an address text with.
        CURLU* u = curl_url();
        if (curl_url_set (u, CURLUPART_URL, a.text.toRawUTF8(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            std::abort();
        const bool same = juce::String::fromUTF8 (part (u, CURLUPART_HOST).c_str()) == a.host
                       && juce::String::fromUTF8 (part (u, CURLUPART_SCHEME).c_str()).toLowerCase() == a.scheme
                       && std::atoi (part (u, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str()) == a.port
                       && (part (u, CURLUPART_USER) != "\x01(none)" || part (u, CURLUPART_PASSWORD) != "\x01(none)") == a.hasUserInfo;
        curl_url_cleanup (u);
        if (! same)
            std::abort();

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

    auto base = hub::HttpAddress::parse (juce::String::fromUTF8 (baseText.data(), (int) baseText.size()));
    if (base)
        check (*base);
    else
        base = hub::HttpAddress::parse ("https://downloads.tarvo.de/registry/v1/catalog.json");

    if (const auto next = base->resolve (juce::String::fromUTF8 (location.data(), (int) location.size())))
        check (*next);
    return 0;
}

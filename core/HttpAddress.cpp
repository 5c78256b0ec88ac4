#include "core/HttpAddress.h"

#include <curl/curl.h>

#include <memory>

namespace hub
{
    namespace
    {
        using UrlHandle = std::unique_ptr<CURLU, void (*) (CURLU*)>;

        // One part of a parsed address, or nothing when it is not there.
        std::optional<juce::String> part (CURLU* u, CURLUPart which, unsigned int flags = 0)
        {
            char* value = nullptr;
            if (curl_url_get (u, which, &value, flags) != CURLUE_OK || value == nullptr)
                return std::nullopt;
            const auto s = juce::String::fromUTF8 (value);
            curl_free (value);
            return s;
        }

        std::optional<HttpAddress> describe (CURLU* u)
        {
            HttpAddress a;
            auto text = part (u, CURLUPART_URL);
            auto scheme = part (u, CURLUPART_SCHEME);
            auto host = part (u, CURLUPART_HOST);
            auto port = part (u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
            if (! text || ! scheme || ! host || host->isEmpty())
                return std::nullopt;
            a.text = *text;
            a.scheme = scheme->toLowerCase();
            a.host = *host;
            a.port = port ? port->getIntValue() : 0;
            a.hasUserInfo = part (u, CURLUPART_USER).has_value() || part (u, CURLUPART_PASSWORD).has_value();
            return a;
        }

        // Spaces and bytes outside ASCII are encoded rather than refused, the way a
        // redirect is read when the client follows it itself.
        constexpr unsigned int readFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;
    }

    std::optional<HttpAddress> HttpAddress::parse (const juce::String& text)
    {
        UrlHandle u (curl_url(), curl_url_cleanup);
        if (u == nullptr || text.containsChar (0))
            return std::nullopt;
        if (curl_url_set (u.get(), CURLUPART_URL, text.toRawUTF8(), readFlags) != CURLUE_OK)
            return std::nullopt;
        return describe (u.get());
    }

    std::optional<HttpAddress> HttpAddress::resolve (const juce::String& location) const
    {
        UrlHandle u (curl_url(), curl_url_cleanup);
        if (u == nullptr || location.trim().isEmpty())
            return std::nullopt;
        if (curl_url_set (u.get(), CURLUPART_URL, text.toRawUTF8(), 0) != CURLUE_OK)
            return std::nullopt;
        // A relative location is read against this address; an absolute one replaces it.
        if (curl_url_set (u.get(), CURLUPART_URL, location.trim().toRawUTF8(), readFlags) != CURLUE_OK)
            return std::nullopt;
        return describe (u.get());
    }

    bool HttpAddress::isHttpsOn (const juce::StringArray& hosts) const
    {
        if (scheme != "https" || hasUserInfo || host.isEmpty() || host.containsChar ('%'))
            return false;
        // ASCII only, compared without regard to ASCII case: a name with other letters
        // goes through international-name conversion before it is looked up, and the
        // framework's case folding knows letters (a long s, a Kelvin sign) that fold
        // into ASCII ones.
        for (auto c : host)
            if (c >= 128)
                return false;
        for (auto& h : hosts)
            if (h.isNotEmpty() && host.equalsIgnoreCase (h))
                return true;
        return false;
    }
}

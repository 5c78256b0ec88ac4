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
            // Paths and queries come back percent-encoded; a host name may hold any
            // bytes. An address here is ASCII, or it is none.
            std::optional<juce::String> s;
            bool ascii = true;
            for (auto* p = value; *p != 0; ++p)
                ascii = ascii && (unsigned char) *p < 0x80;
            if (ascii)
                s = juce::String (value);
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

        // The parts as the transfer reads the normalised text it is handed (which
        // can differ from the handle that produced the text: an escaped host name
        // is kept escaped there, and unescaped when read again). A text that does not
        // read back as itself is not used.
        std::optional<HttpAddress> asTransferReads (CURLU* written)
        {
            const auto text = part (written, CURLUPART_URL);
            UrlHandle u (curl_url(), curl_url_cleanup);
            if (! text || u == nullptr
                || curl_url_set (u.get(), CURLUPART_URL, text->toRawUTF8(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
                return std::nullopt;
            auto a = describe (u.get());
            if (! a || a->text != *text)
                return std::nullopt;
            return a;
        }
    }

    std::optional<HttpAddress> HttpAddress::parse (const juce::String& text)
    {
        UrlHandle u (curl_url(), curl_url_cleanup);
        if (u == nullptr || text.containsChar (0))
            return std::nullopt;
        if (curl_url_set (u.get(), CURLUPART_URL, text.toRawUTF8(), readFlags) != CURLUE_OK)
            return std::nullopt;
        return asTransferReads (u.get());
    }

    std::optional<HttpAddress> HttpAddress::resolve (const std::string& location) const
    {
        // Whatever the server sent becomes ASCII text first: control bytes and bytes
        // of other characters percent-encoded (a path keeps them that way, as a
        // browser would send them; a host name with them is refused later).
        const auto first = location.find_first_not_of (" \t");
        if (first == std::string::npos)
            return std::nullopt;
        const auto last = location.find_last_not_of (" \t");
        std::string ascii;
        for (auto i = first; i <= last; ++i)
        {
            const auto c = (unsigned char) location[i];
            if (c < 0x20 || c >= 0x7f)
            {
                static const char* hex = "0123456789ABCDEF";
                ascii += '%';
                ascii += hex[c >> 4];
                ascii += hex[c & 15];
            }
            else
            {
                ascii += (char) c;
            }
        }

        UrlHandle u (curl_url(), curl_url_cleanup);
        if (u == nullptr || curl_url_set (u.get(), CURLUPART_URL, text.toRawUTF8(), 0) != CURLUE_OK)
            return std::nullopt;
        // A relative location is read against this address; an absolute one replaces it.
        if (curl_url_set (u.get(), CURLUPART_URL, ascii.c_str(), readFlags) != CURLUE_OK)
            return std::nullopt;
        return asTransferReads (u.get());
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

/*
 * Applies the view's address rules as pure string tests. requestPath isolates the path of an
 * address on the application's origin, and isPage narrows that to the page document. decide
 * combines isPage with the address the application loaded and the external-opener check to pick
 * one navigation outcome.
 */
#include "platform/WebViewAddress.h"

#include "platform/ExternalOpener.h"

namespace tarvo
{
    std::optional<juce::String> WebViewAddress::requestPath (const juce::String& url)
    {
        // The origin is compared whole and must end where the path, query or fragment
        // begins: a prefix test would also take tarvo://apple/ or tarvo://app.x/.
        const juce::String own (origin);
        if (! url.startsWith (own))
            return std::nullopt;

        auto rest = url.substring (own.length());
        if (rest.isNotEmpty() && ! rest.startsWithChar ('/') && ! rest.startsWithChar ('?') && ! rest.startsWithChar ('#'))
            return std::nullopt;

        // E.g. the origin followed by "?v=1#top" leaves "?v=1" here, and the method returns
        // "/?v=1".
        const int hash = rest.indexOfChar ('#');
        if (hash >= 0)
            rest = rest.substring (0, hash);
        if (! rest.startsWithChar ('/'))
            rest = "/" + rest;
        return rest;
    }

    bool WebViewAddress::isPage (const juce::String& url)
    {
        const auto path = requestPath (url);
        if (! path.has_value())
            return false;
        // The query is ignored, so "/index.html?v=2" still counts as the page.
        const auto file = path->upToFirstOccurrenceOf ("?", false, false);
        return file == "/" || file == "/index.html";
    }

    WebViewAddress::Navigation WebViewAddress::decide (const juce::String& url, const juce::String& loadedByApp,
                                                       bool followedLink)
    {
        // The page or the application's own load is allowed first, so such an address never goes
        // outside even when it was a followed link.
        if (isPage (url) || (loadedByApp.isNotEmpty() && url == loadedByApp))
            return Navigation::allow;
        if (followedLink && url.startsWith ("https://") && hub::ExternalOpener::isSafeAddress (url))
            return Navigation::openOutside;
        return Navigation::refuse;
    }
}

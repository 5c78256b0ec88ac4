#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tarvo
{
    // The address rules of the in-process system web view (macOS): which requests its
    // page-file scheme answers, which document may call native functions, and where
    // the view may go. Plain text rules, kept apart from the system calls so that they
    // are the same everywhere and tested on every system. Any thread; no failures
    // beyond the answers below.
    class WebViewAddress
    {
    public:
        // The page's origin and root address (WebBrowserComponent::getResourceProviderRoot).
        static constexpr const char* origin = "tarvo://app";
        static constexpr const char* root = "tarvo://app/";

        // The request path ("/", "/bundle.js?v=1") of an address on the application's
        // own origin: the scheme "tarvo" and the host "app" exactly, with no user and no
        // port, followed by "/", "?", "#" or nothing. A fragment is cut off; a bare
        // origin or a query straight after it gives a path beginning with "/". Empty for
        // every other address: tarvo://apple/, tarvo://app.x/, tarvo://app@x/,
        // tarvo://app:1/, https://app/ and the like.
        static std::optional<juce::String> requestPath (const juce::String& url);

        // The page itself: the root or its index.html on the application's origin,
        // with or without a query or a fragment. Only this document gets the native
        // functions; the other files there (the vendor's cached mascots and banners
        // among them) are parts of the page, never documents of their own.
        static bool isPage (const juce::String& url);

        enum class Navigation
        {
            allow,          // the view may go there
            refuse,         // it stays where it is
            openOutside     // it stays, and the address goes to the default browser
        };

        // One navigation of the view, in any frame: allowed to the page and to the
        // address the application loaded itself (loadedByApp, empty when none); a link
        // the user followed to an "https://" address that may leave the application
        // (hub::ExternalOpener::isSafeAddress, the rules of the page's openUrl) opens in
        // the browser instead; everything else (dropped files and links, other files of
        // the application's origin, scripted navigations) is refused.
        static Navigation decide (const juce::String& url, const juce::String& loadedByApp, bool followedLink);
    };
}

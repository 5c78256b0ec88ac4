// The address rules of the in-process system web view: its page-file scheme, the one
// document that may call native functions, and where the view may go.
#include "platform/WebViewAddress.h"

#include <gtest/gtest.h>

using tarvo::WebViewAddress;

TEST (WebViewAddress, ServesOnlyTheApplicationsOwnOrigin)
{
    // A nullopt path means requestPath must return no value for that address.
    struct Case { const char* url; std::optional<const char*> path; };
    const Case cases[] = {
        { "tarvo://app/", "/" },
        { "tarvo://app", "/" },
        { "tarvo://app/bundle.js?v=3", "/bundle.js?v=3" },
        { "tarvo://app?x=1", "/?x=1" },
        { "tarvo://app/mascots/a.svg#frame", "/mascots/a.svg" },
        { "tarvo://app#top", "/" },
        // Only the exact host: these merely begin with the origin's text.
        { "tarvo://apple/", std::nullopt },
        { "tarvo://apple/index.html", std::nullopt },
        { "tarvo://app.evil.example/", std::nullopt },
        { "tarvo://app@evil/", std::nullopt },
        { "tarvo://app:8080/", std::nullopt },
        { "tarvo://ap/", std::nullopt },
        { "tarvo:///app/", std::nullopt },
        { "https://app/", std::nullopt },
        { "file:///tarvo://app/", std::nullopt },
        { "", std::nullopt },
    };
    for (auto& c : cases)
    {
        // Every row shares the same assertions, so the trace adds the row's address to any
        // failure.
        SCOPED_TRACE (c.url);
        const auto path = WebViewAddress::requestPath (c.url);
        // ASSERT rather than EXPECT, so the first row whose presence is wrong ends the test.
        ASSERT_EQ (path.has_value(), c.path.has_value());
        if (path.has_value())
        {
            EXPECT_EQ (*path, juce::String (*c.path));
        }
    }
}

// Only the root, the root without its slash and /index.html count as the page, with or without a
// query or fragment. Near misses such as "index.htm", "Index.html", a trailing or doubled slash,
// other files, other hosts and other schemes do not.
TEST (WebViewAddress, OnlyThePageItselfIsThePage)
{
    for (const char* page : { "tarvo://app/", "tarvo://app", "tarvo://app/index.html", "tarvo://app/?x=1",
                              "tarvo://app/index.html?theme=dark", "tarvo://app/index.html#main" })
        EXPECT_TRUE (WebViewAddress::isPage (page)) << page;

    for (const char* other : { "tarvo://apple/", "tarvo://apple/index.html", "tarvo://app.x/index.html",
                               "tarvo://app/index.htm", "tarvo://app/index.html/", "tarvo://app/Index.html",
                               "tarvo://app/mascots/grumbot.svg", "tarvo://app/banners/b.png",
                               "tarvo://app/bundle.js", "tarvo://app//index.html", "https://app/index.html",
                               "about:blank", "" })
        EXPECT_FALSE (WebViewAddress::isPage (other)) << other;
}

// Addresses on the page are allowed whatever the other two inputs are. Another address on the
// origin is allowed only when it equals the one the application loaded itself. An https address
// opens outside only for a followed link, with the scheme exactly lower-case and without spaces or
// "$(". Everything else is refused.
TEST (WebViewAddress, NavigationStaysOnThePageAndLinksLeaveThroughTheBrowserRules)
{
    using N = WebViewAddress::Navigation;
    // loadedByApp is the address the application itself asked the view to load; followedLink tells
    // whether the user clicked a link.
    struct Case { const char* url; const char* loadedByApp; bool followedLink; N expected; };
    const Case cases[] = {
        { "tarvo://app/", "", false, N::allow },                                        // a reload
        { "tarvo://app/index.html?x", "", true, N::allow },
        { "tarvo://app/other.html", "tarvo://app/other.html", false, N::allow },       // the application's own load
        { "tarvo://app/mascots/m.svg", "tarvo://app/", true, N::refuse },             // a vendor file as a document
        { "tarvo://apple/", "tarvo://app/", false, N::refuse },
        { "https://www.example.com/shop", "", true, N::openOutside },                 // a link the user followed
        { "https://www.example.com/shop", "", false, N::refuse },                     // scripted or dropped
        { "HTTPS://www.example.com/", "", true, N::refuse },                          // openUrl's exact scheme
        { "http://www.example.com/", "", true, N::refuse },
        { "https://www.example.com/a b", "", true, N::refuse },                       // not a safe address
        { "https://x/$(id)", "", true, N::refuse },
        { "file:///etc/passwd", "", false, N::refuse },                               // a dropped file
        { "file:///etc/passwd", "", true, N::refuse },
        { "mailto:a@b.example", "", true, N::refuse },
        { "about:blank", "", false, N::refuse },
        { "", "", false, N::refuse },                                                 // nothing loaded by the app yet
    };
    // All three inputs are printed so that a failure names its row.
    for (auto& c : cases)
        EXPECT_EQ (WebViewAddress::decide (c.url, c.loadedByApp, c.followedLink), c.expected)
            << c.url << " (loaded by the application: " << c.loadedByApp << ", followed link: " << c.followedLink << ")";
}

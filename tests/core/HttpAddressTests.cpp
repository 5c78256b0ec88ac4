// Reading addresses the way the HTTP client connects to them, and the host rule that
// every hop must pass.
#include "core/HttpAddress.h"

#include <gtest/gtest.h>

using hub::HttpAddress;

TEST (HttpAddress, HostRuleSeesTheHostTheClientWouldConnectTo)
{
    // Each address names "localhost" somewhere in its text; only some really go there.
    struct Case { const char* url; bool onLocalhost; };
    const Case cases[] = {
        { "https://localhost/files/a.pkg", true },
        { "https://LOCALHOST:8443/files/a.pkg?x=1#top", true },         // port and case do not matter
        { "HTTPS://localhost/files/a.pkg", true },                      // scheme case is the caller's check
        { "http://localhost/files/a.pkg", false },
        { "https://me@localhost/files/a.pkg", false },                  // a user part
        { "https://localhost:443@elsewhere.invalid/", false },         // the host is after the "@"
        { "https://elsewhere.invalid/#@localhost", false },
        { "https://elsewhere.invalid/?@localhost", false },
        { "https://localhost.elsewhere.invalid/", false },
        { "https://elsewhere.invalid\\@localhost/", false },
        { "https://%6cocalhost/", true },                               // read (and connected to) unescaped
        { "https://local%68ost.elsewhere.invalid/", false },
        { "https://localhost./", false },
        { "https://locAlho\xc5\xbft/", false },                         // a long s folds to "S"
        { "https://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/", false },   // full-width letters
        { "file:///localhost/etc/passwd", false },
        { "localhost/files/a.pkg", false },                             // not absolute
        { "", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto a = HttpAddress::parse (juce::String::fromUTF8 (c.url));
        EXPECT_EQ (a.has_value() && a->isHttpsOn ({ "localhost" }), c.onLocalhost) << (a ? a->host : juce::String ("(unreadable)"));
    }
}

TEST (HttpAddress, RedirectTargetsReadAgainstTheCurrentAddress)
{
    const auto base = HttpAddress::parse ("https://localhost:8443/registry/v1/catalog.json?x=1");
    ASSERT_TRUE (base.has_value());
    EXPECT_EQ (base->port, 8443);
    EXPECT_EQ (HttpAddress::parse ("https://localhost/x")->port, 443);

    struct Case { const char* location; const char* expected; };
    const Case cases[] = {
        { "/files/a b.pkg", "https://localhost:8443/files/a%20b.pkg" },
        { "../other.json", "https://localhost:8443/registry/other.json" },
        { "products/x.json", "https://localhost:8443/registry/v1/products/x.json" },
        { "//127.0.0.1:9/y", "https://127.0.0.1:9/y" },
        { "http://localhost/z", "http://localhost/z" },
        { "  https://localhost/trimmed  ", "https://localhost/trimmed" },
        { "/caf\xc3\xa9.svg", "https://localhost:8443/caf%c3%a9.svg" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.location);
        const auto next = base->resolve (c.location);
        ASSERT_TRUE (next.has_value());
        EXPECT_TRUE (next->text.equalsIgnoreCase (c.expected)) << next->text;
    }
    EXPECT_FALSE (base->resolve ("").has_value());
    EXPECT_FALSE (base->resolve (" \t").has_value());
    EXPECT_FALSE (base->resolve ("https://").has_value());

    // Bytes that are not text, in the host or around it: never an allowed address.
    for (const auto& hostile : { std::string ("//local\xffhost/x"), std::string ("//localhost\0.evil/x", 19),
                                 std::string ("//localhost\r\nHost: evil/x"), std::string ("https://\xf7/\xffk:.x%1f@y/") })
    {
        const auto next = base->resolve (hostile);
        EXPECT_FALSE (next.has_value() && next->isHttpsOn ({ "localhost" })) << next->text;
    }
}


// The one command-line option: --registry https://host[:port].
#include "app/StartOptions.h"

#include <gtest/gtest.h>

TEST (StartOptions, RegistryOriginAcceptedOrRefused)
{
    struct Case { juce::StringArray args; bool ok; const char* origin; const char* host; };
    // The first case, with no arguments, succeeds with an empty origin and host. The accepted
    // forms are a separate or "=" value, a trailing slash that gets dropped, a host that gets
    // lower-cased with its explicit port kept, and unrelated arguments such as "-psn_..." that are
    // ignored. Refused are: a scheme other than lower-case https, user info, a path, a query, a
    // port of 0 or above 65535, an empty port or host, a host starting with "-" or containing a
    // space, a missing value, and the option given twice.
    const std::vector<Case> cases {
        { {}, true, "", "" },
        { { "--registry", "https://staging.tarvo.de" }, true, "https://staging.tarvo.de", "staging.tarvo.de" },
        { { "--registry=https://localhost:8443/" }, true, "https://localhost:8443", "localhost" },
        { { "--registry", "https://Staging.TARVO.de:443" }, true, "https://staging.tarvo.de:443", "staging.tarvo.de" },
        { { "-psn_0_123", "--registry", "https://127.0.0.1:9" }, true, "https://127.0.0.1:9", "127.0.0.1" },
        { { "--registry", "http://staging.tarvo.de" }, false, "", "" },
        { { "--registry", "HTTPS://staging.tarvo.de" }, false, "", "" },
        { { "--registry", "https://user@staging.tarvo.de" }, false, "", "" },
        { { "--registry", "https://evil.example@staging.tarvo.de" }, false, "", "" },
        { { "--registry", "https://staging.tarvo.de/registry" }, false, "", "" },
        { { "--registry", "https://staging.tarvo.de?x=1" }, false, "", "" },
        { { "--registry", "https://staging.tarvo.de:0" }, false, "", "" },
        { { "--registry", "https://staging.tarvo.de:65536" }, false, "", "" },
        { { "--registry", "https://staging.tarvo.de:" }, false, "", "" },
        { { "--registry", "https://" }, false, "", "" },
        { { "--registry", "https://-x.de" }, false, "", "" },
        { { "--registry", "https://a b.de" }, false, "", "" },
        { { "--registry", "file:///etc/passwd" }, false, "", "" },
        { { "--registry" }, false, "", "" },
        { { "--registry", "https://a.de", "--registry", "https://b.de" }, false, "", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto parsed = StartOptions::parse (c.args);
        EXPECT_EQ (parsed.wasOk(), c.ok) << parsed.getErrorMessage();
        if (! c.ok)
        {
            // Every refusal must name the option in its message.
            EXPECT_TRUE (parsed.getErrorMessage().contains ("--registry"));
            continue;
        }
        // value() is read only after the parse has been checked as ok.
        EXPECT_EQ (parsed.value().registryOrigin, c.origin);
        EXPECT_EQ (parsed.value().downloadHost, c.host);
    }
}

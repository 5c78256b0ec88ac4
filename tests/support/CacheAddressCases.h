#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace test
{
    // Ids the catalog allows that an address cannot carry as they are, and the
    // percent-encoded form the state document gives their cache files.
    struct CacheAddressCase
    {
        juce::String id;
        const char* encoded;
    };

    inline std::vector<CacheAddressCase> cacheAddressCases()
    {
        const auto e = juce::String::fromUTF8 ("\xc3\xa9");
        return {
            { "two words", "two%20words" },
            { e + "clair", "%C3%A9clair" },
            { "100%", "100%25" },
            { "c#", "c%23" },
            { "what?", "what%3F" },
            { "a+b=c&d", "a%2Bb%3Dc%26d" },
            { "grumbot-2_v1.0~x", "grumbot-2_v1.0~x" },
        };
    }
}

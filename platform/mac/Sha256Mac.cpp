/*
 * Computes a SHA-256 digest with CommonCrypto: update takes data any number of times, then finish
 * returns 64 lowercase hex characters. Engine's good flag turns false on any failed call and after
 * finish, so later updates return false and finish returns an empty string.
 */
#include "platform/Sha256.h"

#include <CommonCrypto/CommonDigest.h>

namespace hub
{
    struct Sha256::Engine
    {
        CC_SHA256_CTX ctx;
        bool good = false;
    };

    Sha256::Sha256() : engine (std::make_unique<Engine>())
    {
        engine->good = CC_SHA256_Init (&engine->ctx) == 1;
    }

    Sha256::~Sha256() = default;

    bool Sha256::update (const void* data, size_t size)
    {
        // CommonCrypto takes at most 4 GiB a call.
        auto* p = static_cast<const unsigned char*> (data);
        while (engine->good && size > 0)
        {
            // Each step is capped at 1 GiB, well inside CC_LONG.
            const auto n = (CC_LONG) juce::jmin (size, (size_t) 0x40000000);
            engine->good = CC_SHA256_Update (&engine->ctx, p, n) == 1;
            p += n;
            size -= n;
        }
        return engine->good;
    }

    juce::String Sha256::finish()
    {
        unsigned char digest[32] = {};
        const bool ok = engine->good && CC_SHA256_Final (digest, &engine->ctx) == 1;
        engine->good = false;
        if (! ok)
            return {};
        return juce::String::toHexString (digest, 32, 0).toLowerCase();
    }
}

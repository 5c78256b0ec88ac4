/*
 * Computes a SHA-256 digest through OpenSSL's EVP interface: the constructor starts the context,
 * update feeds bytes into it, and finish returns the digest as lowercase hex.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

namespace hub
{
    struct Sha256::Engine
    {
        std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> ctx { EVP_MD_CTX_new(), EVP_MD_CTX_free };
        // Turns false for good after any failed step, so later updates skip OpenSSL and return
        // false, and finish returns an empty string.
        bool good = false;
    };

    Sha256::Sha256() : engine (std::make_unique<Engine>())
    {
        engine->good = engine->ctx != nullptr && EVP_DigestInit_ex (engine->ctx.get(), EVP_sha256(), nullptr) == 1;
    }

    Sha256::~Sha256() = default;

    bool Sha256::update (const void* data, size_t size)
    {
        engine->good = engine->good && EVP_DigestUpdate (engine->ctx.get(), data, size) == 1;
        return engine->good;
    }

    juce::String Sha256::finish()
    {
        unsigned char digest[32] = {};
        unsigned int len = 0;
        const bool ok = engine->good && EVP_DigestFinal_ex (engine->ctx.get(), digest, &len) == 1 && len == 32;
        // finish consumes the digest: a second finish returns empty and any later update returns
        // false.
        engine->good = false;
        if (! ok)
            return {};
        return juce::String::toHexString (digest, 32, 0).toLowerCase();
    }
}

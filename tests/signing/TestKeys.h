#pragma once

// Ed25519 key pairs made in the test with OpenSSL directly (not through the code
// under test), and the files they sign.
#include <juce_core/juce_core.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace test
{
    class TestKey
    {
    public:
        TestKey()
        {
            EVP_PKEY* made = nullptr;
            auto* ctx = EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr);
            if (ctx != nullptr && EVP_PKEY_keygen_init (ctx) == 1)
                EVP_PKEY_keygen (ctx, &made);
            EVP_PKEY_CTX_free (ctx);
            key.reset (made, EVP_PKEY_free);
        }

        juce::String publicKey() const
        {
            unsigned char raw[32];
            size_t n = sizeof (raw);
            EXPECT_EQ (EVP_PKEY_get_raw_public_key (key.get(), raw, &n), 1);
            return juce::Base64::toBase64 (raw, n);
        }

        juce::MemoryBlock signRaw (const void* data, size_t size) const
        {
            unsigned char sig[64];
            size_t n = sizeof (sig);
            static const unsigned char nothing = 0;
            auto* ctx = EVP_MD_CTX_new();
            EXPECT_EQ (EVP_DigestSignInit (ctx, nullptr, nullptr, nullptr, key.get()), 1);
            EXPECT_EQ (EVP_DigestSign (ctx, sig, &n, size > 0 ? static_cast<const unsigned char*> (data) : &nothing, size), 1);
            EVP_MD_CTX_free (ctx);
            return { sig, n };
        }

        juce::String sign (const void* data, size_t size) const
        {
            auto sig = signRaw (data, size);
            return juce::Base64::toBase64 (sig.getData(), sig.getSize());
        }

        juce::String sign (const juce::MemoryBlock& bytes) const { return sign (bytes.getData(), bytes.getSize()); }

        juce::String signFile (const juce::File& f) const
        {
            juce::MemoryMappedFile m (f, juce::MemoryMappedFile::readOnly);
            if (f.getSize() == 0)
                return sign (nullptr, 0);
            EXPECT_NE (m.getData(), nullptr);
            return sign (m.getData(), m.getSize());
        }

    private:
        std::shared_ptr<EVP_PKEY> key;
    };

    // Reproducible content of the given size (a fixed generator, not this machine's randomness).
    inline juce::MemoryBlock someBytes (size_t size, juce::int64 seed = 7)
    {
        juce::MemoryBlock b (size);
        juce::Random r (seed);
        for (size_t i = 0; i < size; ++i)
            b[i] = (char) r.nextInt (256);
        return b;
    }

    inline juce::String sha256Hex (const juce::File& f)
    {
        juce::MemoryBlock content;
        f.loadFileAsData (content);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        static const unsigned char nothing = 0;
        EVP_Digest (content.getSize() > 0 ? content.getData() : &nothing, content.getSize(), digest, &n, EVP_sha256(), nullptr);
        return juce::String::toHexString (digest, (int) n, 0);
    }
}

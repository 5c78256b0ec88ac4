#pragma once

// Ed25519 key pairs for tests, made with OpenSSL directly (not through the code under
// test): a new pair, or one read from a PEM file such as the fixtures' sample key.
// A key that could not be made or read signs nothing (empty signatures) and says so
// through usable().
#include <juce_core/juce_core.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace test
{
    class TestKey
    {
    public:
        // A new key pair.
        TestKey()
        {
            EVP_PKEY* made = nullptr;
            auto* ctx = EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr);
            if (ctx != nullptr && EVP_PKEY_keygen_init (ctx) == 1)
                EVP_PKEY_keygen (ctx, &made);
            EVP_PKEY_CTX_free (ctx);
            key.reset (made, EVP_PKEY_free);
        }

        // The private key in a PEM text.
        static TestKey fromPem (const juce::String& pem)
        {
            TestKey k (nullptr);
            if (auto* bio = BIO_new_mem_buf (pem.toRawUTF8(), (int) pem.getNumBytesAsUTF8()))
            {
                k.key.reset (PEM_read_bio_PrivateKey (bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
                BIO_free (bio);
            }
            return k;
        }

        bool usable() const { return key != nullptr; }

        juce::String publicKey() const
        {
            unsigned char raw[32];
            size_t n = sizeof (raw);
            if (key == nullptr || EVP_PKEY_get_raw_public_key (key.get(), raw, &n) != 1)
                return {};
            return juce::Base64::toBase64 (raw, n);
        }

        // The 64 signature bytes; empty when signing failed.
        juce::MemoryBlock signRaw (const void* data, size_t size) const
        {
            unsigned char sig[64];
            size_t n = sizeof (sig);
            static const unsigned char nothing = 0;
            auto* ctx = EVP_MD_CTX_new();
            const bool ok = key != nullptr && ctx != nullptr
                            && EVP_DigestSignInit (ctx, nullptr, nullptr, nullptr, key.get()) == 1
                            && EVP_DigestSign (ctx, sig, &n, size > 0 ? static_cast<const unsigned char*> (data) : &nothing, size) == 1;
            EVP_MD_CTX_free (ctx);
            return ok ? juce::MemoryBlock (sig, n) : juce::MemoryBlock();
        }

        // The signature in base64, as catalogs carry it.
        juce::String sign (const void* data, size_t size) const
        {
            const auto sig = signRaw (data, size);
            return sig.isEmpty() ? juce::String() : juce::Base64::toBase64 (sig.getData(), sig.getSize());
        }

        juce::String sign (const juce::MemoryBlock& bytes) const { return sign (bytes.getData(), bytes.getSize()); }
        juce::String sign (const juce::String& text) const { return sign (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

        juce::String signFile (const juce::File& f) const
        {
            if (f.getSize() == 0)
                return sign (nullptr, 0);
            juce::MemoryMappedFile m (f, juce::MemoryMappedFile::readOnly);
            return m.getData() != nullptr ? sign (m.getData(), m.getSize()) : juce::String();
        }

    private:
        explicit TestKey (std::nullptr_t) {}
        std::shared_ptr<EVP_PKEY> key;
    };
}

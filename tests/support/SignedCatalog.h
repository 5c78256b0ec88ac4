#pragma once

// Signed catalogs for tests: an Ed25519 key made with OpenSSL directly (not through
// the code under test), either the sample key whose public half development builds
// pin (tests/support/fixtures/signing/sample-key.pem) or one made for the test, and
// the catalog files it signs: "catalog.json" with its "catalog.json.sig", and the
// cache file the manager keeps. Needs FERNHALL_VENDOR_SERVER (the fixtures sit
// beside the server script).
#include <juce_core/juce_core.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace test
{
    class CatalogKey
    {
    public:
        // A new key pair.
        CatalogKey()
        {
            EVP_PKEY* made = nullptr;
            auto* ctx = EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr);
            if (ctx != nullptr && EVP_PKEY_keygen_init (ctx) == 1)
                EVP_PKEY_keygen (ctx, &made);
            EVP_PKEY_CTX_free (ctx);
            key.reset (made, EVP_PKEY_free);
        }

        // The sample key of the fixtures, which development builds accept.
        static CatalogKey sample()
        {
            CatalogKey k (nullptr);
            const auto pem = juce::File (FERNHALL_VENDOR_SERVER).getSiblingFile ("fixtures/signing/sample-key.pem").loadFileAsString();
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

        juce::String sign (const void* data, size_t size) const
        {
            unsigned char sig[64];
            size_t n = sizeof (sig);
            static const unsigned char nothing = 0;
            auto* ctx = EVP_MD_CTX_new();
            const bool ok = key != nullptr && ctx != nullptr
                            && EVP_DigestSignInit (ctx, nullptr, nullptr, nullptr, key.get()) == 1
                            && EVP_DigestSign (ctx, sig, &n, size > 0 ? static_cast<const unsigned char*> (data) : &nothing, size) == 1;
            EVP_MD_CTX_free (ctx);
            return ok ? juce::Base64::toBase64 (sig, n) : juce::String();
        }

        juce::String sign (const juce::MemoryBlock& bytes) const { return sign (bytes.getData(), bytes.getSize()); }
        juce::String sign (const juce::String& text) const { return sign (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    private:
        explicit CatalogKey (std::nullptr_t) {}
        std::shared_ptr<EVP_PKEY> key;
    };

    // The catalog text with "serial" and "expires" added in front, unless it has a serial.
    inline juce::String withTrustFields (const juce::String& catalogJson, juce::int64 serial = 1,
                                         const juce::String& expires = "2099-01-01T00:00:00Z")
    {
        if (catalogJson.contains ("\"serial\""))
            return catalogJson;
        const auto brace = catalogJson.indexOfChar ('{');
        if (brace < 0)
            return catalogJson;
        const auto rest = catalogJson.substring (brace + 1).trimStart();
        return catalogJson.substring (0, brace + 1) + "\"serial\":" + juce::String (serial) + ",\"expires\":\"" + expires + "\""
               + (rest.startsWithChar ('}') ? "" : ",") + rest;
    }

    // Writes the catalog's exact bytes and its signature beside it (".sig").
    inline void publishCatalog (const juce::File& catalogFile, const juce::String& text, const CatalogKey& key)
    {
        catalogFile.getParentDirectory().createDirectory();
        catalogFile.replaceWithText (text, false, false, nullptr);
        catalogFile.getSiblingFile (catalogFile.getFileName() + ".sig").replaceWithText (key.sign (text), false, false, nullptr);
    }

    // Signs the catalog file already in place (its bytes as they are on disk).
    inline void signCatalogFile (const juce::File& catalogFile, const CatalogKey& key)
    {
        juce::MemoryBlock bytes;
        catalogFile.loadFileAsData (bytes);
        catalogFile.getSiblingFile (catalogFile.getFileName() + ".sig").replaceWithText (key.sign (bytes), false, false, nullptr);
    }

    // The registry cache file's text for this catalog, signed as a refresh keeps it.
    inline juce::String signedCacheText (const juce::String& catalogText, const juce::String& fetchedAt, const CatalogKey& key)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("fetchedAt", fetchedAt);
        o->setProperty ("catalog", juce::JSON::parse (catalogText));
        o->setProperty ("catalogBytes", juce::Base64::toBase64 (catalogText.toRawUTF8(), catalogText.getNumBytesAsUTF8()));
        o->setProperty ("catalogSignature", key.sign (catalogText));
        return juce::JSON::toString (juce::var (o));
    }
}

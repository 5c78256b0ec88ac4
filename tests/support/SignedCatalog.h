#pragma once

// Signed catalogs for tests: an Ed25519 key made with OpenSSL directly (not through
// the code under test), either the sample key whose public half development builds
// pin (tests/support/fixtures/signing/sample-key.pem) or one made for the test, and
// the catalog files it signs: "catalog.json" with its "catalog.json.sig", and the
// cache file the manager keeps. Needs FERNHALL_VENDOR_SERVER (the fixtures sit
// beside the server script).
#include "support/TestKey.h"

#include <juce_core/juce_core.h>

namespace test
{
    // A catalog signing key; sample() is the fixtures' key, which development builds accept.
    class CatalogKey : public TestKey
    {
    public:
        CatalogKey() = default;
        CatalogKey (TestKey k) : TestKey (std::move (k)) {}

        static CatalogKey sample()
        {
            return TestKey::fromPem (juce::File (FERNHALL_VENDOR_SERVER).getSiblingFile ("fixtures/signing/sample-key.pem").loadFileAsString());
        }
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

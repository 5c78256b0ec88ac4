#pragma once

// Statement signatures for tests: what the vendor signs about a release file (its
// kind, product, version and platform, and its size and SHA-256 measured here with
// OpenSSL), signed with a test key. The statement's text comes from the class under
// test, whose exact bytes tests/signing/StatementTests.cpp pins.
#include "core/ReleaseStatement.h"
#include "support/TestKey.h"

#include <juce_core/juce_core.h>

#include <openssl/evp.h>

namespace test
{
    inline juce::String sha256Of (const juce::MemoryBlock& bytes)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        static const unsigned char nothing = 0;
        EVP_Digest (bytes.getSize() > 0 ? bytes.getData() : &nothing, bytes.getSize(), digest, &n, EVP_sha256(), nullptr);
        return juce::String::toHexString (digest, (int) n, 0);
    }

    // The statement of these bytes.
    inline hub::ReleaseStatement statementOf (const juce::MemoryBlock& bytes, const juce::String& product,
                                              const juce::String& version,
                                              hub::ReleaseStatement::Kind kind = hub::ReleaseStatement::Kind::pluginArchive,
                                              const juce::String& platform = "linux")
    {
        hub::ReleaseStatement s;
        s.kind = kind;
        s.product = product;
        s.version = version;
        s.platform = platform;
        s.size = (juce::int64) bytes.getSize();
        s.sha256 = sha256Of (bytes);
        return s;
    }

    // The signature of a statement's canonical text; empty when it has none.
    inline juce::String signStatement (const TestKey& key, const hub::ReleaseStatement& statement)
    {
        const auto text = statement.canonical();
        return text.wasOk() ? key.sign (text.value()) : juce::String();
    }

    // The signature of the statement of the file's bytes.
    inline juce::String signFileStatement (const TestKey& key, const juce::File& file, const juce::String& product,
                                           const juce::String& version,
                                           hub::ReleaseStatement::Kind kind = hub::ReleaseStatement::Kind::pluginArchive,
                                           const juce::String& platform = "linux")
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return signStatement (key, statementOf (bytes, product, version, kind, platform));
    }
}

#pragma once

// Key pairs for the signing tests (TestKey, made with OpenSSL directly, not through
// the code under test), the files they sign and their digests.
#include "support/TestKey.h"

#include <juce_core/juce_core.h>

#include <openssl/evp.h>

namespace test
{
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

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace hub
{
    // One of the vendor's Ed25519 private keys, for signing packages (and, later, the
    // catalog). Signatures are plain Ed25519 over the exact bytes given, as
    // PackageSignature verifies them, returned as base64 of their 64 bytes.
    //
    // On disk the key is a PEM file in PKCS #8 form ("-----BEGIN PRIVATE KEY-----"), the
    // same that `openssl genpkey -algorithm ed25519` writes, so the openssl tool can
    // read it too. The file is created with mode 600 and never overwritten, and a key
    // file that others may read is refused when loading.
    class SigningKey
    {
    public:
        // A new random key. isValid() is false if the system could not make one.
        static SigningKey generate();

        // Reads a key file; on failure the key is not valid and `error` says why.
        static SigningKey load (const juce::File& file, juce::String& error);

        bool isValid() const noexcept { return key != nullptr; }

        // Writes the key to a new file with mode 600. Fails, writing nothing, if the
        // file exists already.
        bool save (const juce::File& file, juce::String& error) const;

        // The public key: its 32 raw bytes in base64, the form the key lists hold.
        juce::String publicKey() const;

        // The signature of `size` bytes at `data` in base64; empty on failure.
        juce::String sign (const void* data, size_t size) const;

    private:
        std::shared_ptr<EVP_PKEY> key;
    };
}

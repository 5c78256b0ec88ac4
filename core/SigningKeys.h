#pragma once

#include "core/ReleaseStatement.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace hub
{
    // The vendor's Ed25519 public keys and the one way this program checks a detached
    // signature with them: plain Ed25519 (RFC 8032, no pre-hash, no context) over the
    // exact bytes, the signature as base64 text of its 64 bytes. A signature passes
    // when any one listed key verifies it; a key is retired by leaving it out of a
    // later build. Packages (through their ReleaseStatement) and the catalog (its exact
    // bytes) are checked with the same keys.
    //
    // Thread-safe after construction: nothing changes it.
    class SigningKeys
    {
    public:
        // Keys that are not base64 of exactly 32 bytes are left out (usable()).
        explicit SigningKeys (const juce::StringArray& publicKeysBase64);

        // The keys compiled into this build: identity::packageSigningKeys, and in
        // development builds the extra keys named at configure time.
        static SigningKeys vendor();
        static juce::StringArray vendorKeyTexts();

        enum class Verdict
        {
            verified,      // a listed key made this signature over these bytes
            noSignature,   // the signature text is empty
            malformed,     // not strict base64 of 64 bytes
            noKey,         // the list holds no usable key
            mismatch       // well-formed, but no listed key made it over these bytes
        };

        struct Check
        {
            Verdict verdict = Verdict::noSignature;
            juce::String keyId;   // the key that verified; empty otherwise
            bool verified() const noexcept { return verdict == Verdict::verified; }
        };

        // The verdict on `signatureBase64` over `size` bytes at `data`.
        Check verify (const void* data, size_t size, const juce::String& signatureBase64) const;

        // The verdict on `signatureBase64` over exactly the canonical text of `statement`
        // (ReleaseStatement). A statement without canonical text is a mismatch: nothing
        // can have signed it.
        Check verifyStatement (const ReleaseStatement& statement, const juce::String& signatureBase64) const;

        // The refusal that needs no content (no or a malformed signature, no key), so
        // that a caller can refuse before it opens a large file; empty otherwise.
        std::optional<Check> refusalBeforeReading (const juce::String& signatureBase64) const;

        // A short technical reason for the log.
        static juce::String describe (Verdict v);

        int usable() const noexcept { return (int) keys.size(); }

        // A short name of a public key for logs and the signing tool: the first 16
        // hexadecimal digits of the SHA-256 of its 32 raw bytes. Empty when `publicKey`
        // is not base64 of 32 bytes.
        static juce::String keyId (const juce::String& publicKey);

        // Strict base64: the standard alphabet with padding, no white space, and
        // canonical (encoding the result again gives the same text). Empty on failure;
        // `expectedSize` > 0 also refuses any other decoded length.
        static juce::MemoryBlock decodeBase64 (const juce::String& text, size_t expectedSize = 0);

        static constexpr size_t publicKeySize = 32;
        static constexpr size_t signatureSize = 64;

    private:
        struct Key
        {
            std::array<std::uint8_t, publicKeySize> raw {};
            juce::String id;
        };
        std::vector<Key> keys;
    };
}

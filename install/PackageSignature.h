#pragma once

#include "core/ReleaseStatement.h"
#include "core/SigningKeys.h"
#include "install/SignatureCheck.h"

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace hub
{
    // The vendor's own signature on a downloaded file, for systems where no operating
    // system checker vouches for packages.
    //
    // What is signed: the file's ReleaseStatement (checkStatement): what the file is
    // (kind, product, version, platform) and its size and SHA-256, with plain Ed25519
    // (RFC 8032, no pre-hash, no context) over the statement's canonical text. The
    // caller writes the statement it expects from the job it does and the file it has
    // measured; the signature travels as base64 text of its 64 bytes in the catalog
    // entry's "statementSignature" field. A signature over the file's bytes alone
    // (check, checkBytes: the catalog entry's older "signature") says who made the
    // bytes but not what they are; nothing is installed on it any more, and the
    // signing tool keeps it only to verify old signatures. Ed25519 reads the message
    // more than once and cannot be fed in pieces, so such a file is mapped rather than
    // read into memory (MappedFile).
    //
    // Which keys: a list of raw 32-byte Ed25519 public keys, each in base64. A file
    // passes when any one of them verifies its signature. A key is retired by leaving
    // it out of a later build. The vendor's list is identity::packageSigningKeys;
    // tests pass their own.
    //
    // The verdict is a SignatureCheck, filled as far as its fields apply here:
    //   ok, teamMatches            true on a pass only;
    //   isSigned                   true whenever the signature text is well-formed (64 bytes),
    //                              whether or not it verifies;
    //   notarised                  always false (there is no notary);
    //   team                       the key id (keyId) of the key that verified;
    //   status                     a short technical reason, for the log;
    //   message                    passMessage, or SignatureCheck::notFromVendorMessage for
    //                              every refusal (no, malformed or wrong signature, an unknown
    //                              key, no usable key, a file that cannot be read).
    //
    // Thread-safe after construction: check() changes nothing.
    class PackageSignature
    {
    public:
        // Keys that are not base64 of exactly 32 bytes are left out (usableKeys()).
        explicit PackageSignature (const juce::StringArray& publicKeys = vendorKeys());
        PackageSignature (std::initializer_list<juce::String> publicKeys);

        // Verifies `signature` (base64) over the canonical text of `statement`. A
        // statement that has none (a field outside its rules) is refused like a wrong
        // signature, with the reason in `status`.
        SignatureCheck checkStatement (const ReleaseStatement& statement, const juce::String& signature) const;

        // Verifies `signature` (base64) over the whole content of `file`.
        SignatureCheck check (const juce::File& file, const juce::String& signature) const;

        // Verifies a signature over bytes already in memory; the same rules as check().
        SignatureCheck checkBytes (const void* data, size_t size, const juce::String& signature) const;

        // How many of the listed keys could be used.
        int usableKeys() const noexcept { return keys.usable(); }

        // The keys compiled into this build: the vendor's list (identity::packageSigningKeys),
        // then, in development builds only, the extra keys named at configure time
        // (FERNHALL_EXTRA_SIGNING_KEYS; release builds have none).
        static juce::StringArray vendorKeys();

        // A short name of a public key for logs and the signing tool: the first 16
        // hexadecimal digits of the SHA-256 of its 32 raw bytes. Empty when `publicKey`
        // is not base64 of 32 bytes.
        static juce::String keyId (const juce::String& publicKey) { return SigningKeys::keyId (publicKey); }

        // Strict base64: the standard alphabet with padding, no white space, and
        // canonical (encoding the result again gives the same text). Empty on failure;
        // `expectedSize` > 0 also refuses any other decoded length.
        static juce::MemoryBlock decodeBase64 (const juce::String& text, size_t expectedSize = 0)
        {
            return SigningKeys::decodeBase64 (text, expectedSize);
        }

        static constexpr const char* passMessage = "Signed by TARVO";

        static constexpr size_t publicKeySize = SigningKeys::publicKeySize;
        static constexpr size_t signatureSize = SigningKeys::signatureSize;

    private:
        SigningKeys keys;
    };
}

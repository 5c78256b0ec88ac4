#pragma once

#include "core/SigningKeys.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace hub
{
    // The last catalog this installation accepted, as remembered beside the cache:
    // its serial and the SHA-256 (lower-case hex) of its exact bytes. serial < 0:
    // nothing accepted yet.
    struct AcceptedCatalog
    {
        juce::int64 serial = -1;
        juce::String sha256;
    };

    // What the catalog's signature, serial and expiry say about a fetched (or cached)
    // catalog, before anything in it is used.
    struct CatalogVerdict
    {
        bool accepted = false;    // may become the catalog in use
        bool verified = false;    // signed by one of the listed keys
        juce::String keyId;       // the key that signed it (verified only)
        juce::int64 serial = -1;  // the catalog's "serial", -1 when it has none
        std::optional<juce::Time> expires;
        bool expired = false;     // accepted, but its "expires" time has passed:
                                  // shown, never used to start an install or update
        juce::String message;     // refusal reason, or expiredMessage; empty otherwise
        juce::String detail;      // a short technical reason for the log
    };

    // Judges a catalog by the rules that keep an old, frozen or forged registry from
    // steering this installation:
    //  - a build that pins keys accepts only a catalog signed by one of them (a
    //    detached Ed25519 signature over the exact bytes); a build without keys
    //    accepts unsigned catalogs, as before signing existed;
    //  - a signed catalog must carry "serial" (an integer >= 0) and "expires" (an
    //    ISO-8601 time);
    //  - the serial never goes down: lower than the accepted one is a rollback; the
    //    same serial with other bytes is a forgery of the accepted one;
    //  - past its expiry the catalog is still accepted for display, marked expired.
    // Pure: the caller reads the catalog's members, the remembered state and the clock.
    // Thread-safe after construction.
    class CatalogTrust
    {
    public:
        explicit CatalogTrust (SigningKeys keys);

        // `bytes`: the catalog exactly as fetched; `signature`: the ".sig" text (may
        // be empty); `serial` and `expiresText`: the catalog's members as read from it
        // (empty when missing or not of their type); `last`: what was accepted before.
        CatalogVerdict judge (const juce::MemoryBlock& bytes, const juce::String& signature,
                              std::optional<juce::int64> serial, const juce::String& expiresText,
                              const AcceptedCatalog& last, juce::Time now) const;

        bool pinsKeys() const noexcept { return keys.usable() > 0; }

        // Lower-case hex SHA-256 of the bytes, as AcceptedCatalog keeps it.
        static juce::String digestOf (const juce::MemoryBlock& bytes);

        static constexpr const char* notSignedMessage = "The catalog is not signed by TARVO";
        static constexpr const char* rollbackMessage = "The catalog is older than the one already seen";
        static constexpr const char* changedMessage = "The catalog was changed without a new serial";
        static constexpr const char* incompleteMessage = "The catalog has no serial or expiry time";
        static constexpr const char* expiredMessage = "The catalog has expired";

    private:
        SigningKeys keys;
    };
}

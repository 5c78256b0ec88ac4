#include "registry/CatalogTrust.h"

#include "platform/Sha256.h"
#include "registry/Notices.h"

namespace hub
{
    namespace
    {
        CatalogVerdict refused (CatalogVerdict v, const char* message, const juce::String& detail)
        {
            v.accepted = false;
            v.expired = false;
            v.message = message;
            v.detail = detail;
            return v;
        }
    }

    CatalogTrust::CatalogTrust (SigningKeys keysIn)
        : keys (std::move (keysIn))
    {
    }

    juce::String CatalogTrust::digestOf (const juce::MemoryBlock& bytes)
    {
        Sha256 digest;
        digest.update (bytes.getData(), bytes.getSize());
        return digest.finish();
    }

    CatalogVerdict CatalogTrust::judge (const juce::MemoryBlock& bytes, const juce::String& signature,
                                        std::optional<juce::int64> serial, const juce::String& expiresText,
                                        const AcceptedCatalog& last, juce::Time now) const
    {
        CatalogVerdict v;
        if (serial.has_value() && *serial >= 0)
            v.serial = *serial;
        juce::Time expires;
        if (notices::parseTime (expiresText, expires))
            v.expires = expires;

        if (pinsKeys())
        {
            const auto check = keys.verify (bytes.getData(), bytes.getSize(), signature);
            if (! check.verified())
                return refused (v, notSignedMessage, SigningKeys::describe (check.verdict));
            v.verified = true;
            v.keyId = check.keyId;

            // What is signed must say how new it is and for how long it may be used;
            // otherwise an old signed catalog could be replayed for ever.
            if (v.serial < 0 || ! v.expires.has_value())
                return refused (v, incompleteMessage, v.serial < 0 ? "no serial" : "no expiry time");
        }

        // An unsigned catalog (a build without keys) that carries a serial is held to
        // the same order; one without a serial has nothing to compare.
        if (v.serial >= 0 && last.serial >= 0)
        {
            if (v.serial < last.serial)
                return refused (v, rollbackMessage,
                                "serial " + juce::String (v.serial) + " below " + juce::String (last.serial));
            if (v.serial == last.serial && last.sha256.isNotEmpty() && digestOf (bytes) != last.sha256)
                return refused (v, changedMessage, "serial " + juce::String (v.serial) + " with other bytes");
        }

        v.accepted = true;
        if (v.expires.has_value() && now >= *v.expires)
        {
            v.expired = true;
            v.message = expiredMessage;
            v.detail = "expired at " + v.expires->toISO8601 (true);
        }
        return v;
    }
}

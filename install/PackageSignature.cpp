/*
 * Turns SigningKeys verdicts into SignatureCheck results for the vendor's own Ed25519 signatures.
 * check judges the signature text first, then maps the file and hands its bytes to checkBytes,
 * while checkStatement verifies over a ReleaseStatement's canonical text instead. Every path ends
 * in verdictToCheck, except a file that cannot be mapped, which builds its refusal by hand.
 */
#include "install/PackageSignature.h"

#include "install/MappedFile.h"

namespace hub
{
    namespace
    {
        // A pass sets ok, isSigned and teamMatches together and uses the key id as team; notarised
        // is never set here.
        SignatureCheck verdictToCheck (const SigningKeys::Check& c)
        {
            SignatureCheck r;
            r.status = c.verified() ? "signed with key " + c.keyId : SigningKeys::describe (c.verdict);
            if (c.verified())
            {
                r.ok = r.isSigned = r.teamMatches = true;
                r.team = c.keyId;
                r.message = PackageSignature::passMessage;
                return r;
            }
            // Only the noKey and mismatch verdicts count as signed; every other refusal leaves
            // isSigned false.
            r.isSigned = c.verdict == SigningKeys::Verdict::noKey || c.verdict == SigningKeys::Verdict::mismatch;
            r.message = SignatureCheck::notFromVendorMessage;
            return r;
        }
    }

    PackageSignature::PackageSignature (const juce::StringArray& publicKeys)
        : keys (publicKeys)
    {
    }

    PackageSignature::PackageSignature (std::initializer_list<juce::String> publicKeys)
        : PackageSignature (juce::StringArray (publicKeys.begin(), (int) publicKeys.size()))
    {
    }

    juce::StringArray PackageSignature::vendorKeys()
    {
        return SigningKeys::vendorKeyTexts();
    }

    SignatureCheck PackageSignature::checkStatement (const ReleaseStatement& statement, const juce::String& signature) const
    {
        auto check = verdictToCheck (keys.verifyStatement (statement, signature));
        const auto text = statement.canonical();
        // The status is replaced only when the signature was refused, the statement has no
        // canonical text, and the signature text itself passes the early checks; a malformed
        // signature keeps its own reason instead.
        if (! check.ok && text.failed() && ! keys.refusalBeforeReading (signature).has_value())
            check.status = "no statement can be written: " + text.getErrorMessage();
        return check;
    }

    SignatureCheck PackageSignature::check (const juce::File& file, const juce::String& signature) const
    {
        // The cheap refusals first: a bad signature text is judged before the file is opened.
        if (auto early = keys.refusalBeforeReading (signature))
            return verdictToCheck (*early);

        MappedFile content (file);
        if (! content.isOpen())
        {
            SignatureCheck r;
            // The signature text already passed the early checks, so this refusal still counts as
            // signed.
            r.isSigned = true;
            r.status = "the file cannot be read";
            r.message = SignatureCheck::notFromVendorMessage;
            return r;
        }
        return checkBytes (content.data(), content.size(), signature);
    }

    SignatureCheck PackageSignature::checkBytes (const void* data, size_t size, const juce::String& signature) const
    {
        return verdictToCheck (keys.verify (data, size, signature));
    }
}

/*
 * Checks detached Ed25519 signatures through OpenSSL against a fixed list of public keys. The
 * constructor decodes each base64 key strictly and keeps only those of exactly 32 bytes, each with
 * its short id. verify first applies refusalBeforeReading (empty signature, malformed signature,
 * no keys), then tries the keys in list order and reports the first that verifies. verifyStatement
 * builds the statement's canonical bytes and goes through the same verify path, so statements and
 * raw bytes share one check.
 */
#include "core/SigningKeys.h"

#include "core/Identity.h"

#include "ExtraSigningKeys.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace hub
{
    namespace
    {
        // Deleters that free the OpenSSL key and context on every return path of verifiesWith.
        struct PkeyFree  { void operator() (EVP_PKEY* p) const { EVP_PKEY_free (p); } };
        struct MdCtxFree { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };

        bool verifiesWith (const std::array<std::uint8_t, SigningKeys::publicKeySize>& key,
                           const std::uint8_t* sig, const std::uint8_t* data, size_t size)
        {
            std::unique_ptr<EVP_PKEY, PkeyFree> pkey (
                EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
            std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx (EVP_MD_CTX_new());
            // A key or context that cannot be made counts as "not verified", never as an error, so
            // the caller simply tries the next key.
            if (pkey == nullptr || ctx == nullptr)
                return false;
            // Ed25519 takes no digest of its own: the whole message goes in one call.
            if (EVP_DigestVerifyInit (ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
                return false;
            // sig must point at exactly signatureSize bytes; verify guarantees this by decoding
            // with signatureSize after refusalBeforeReading has passed.
            return EVP_DigestVerify (ctx.get(), sig, SigningKeys::signatureSize, data, size) == 1;
        }
    }

    SigningKeys::SigningKeys (const juce::StringArray& publicKeysBase64)
    {
        for (auto& text : publicKeysBase64)
        {
            // Entries that are not strict base64 of 32 bytes are skipped silently, and usable()
            // reports how many remain. Duplicate texts are not merged, so such a key is simply
            // tried twice.
            auto raw = decodeBase64 (text, publicKeySize);
            if (raw.isEmpty())
                continue;
            Key k;
            std::memcpy (k.raw.data(), raw.getData(), publicKeySize);
            // The id comes from the text that was just decoded strictly, so it is never empty
            // here.
            k.id = keyId (text);
            keys.push_back (k);
        }
    }

    juce::StringArray SigningKeys::vendorKeyTexts()
    {
        juce::StringArray list;
        // The built-in keys are added as they are; only the extra keys skip nulls and texts
        // already in the list.
        for (auto* k : identity::packageSigningKeys)
            list.add (k);
        // Development builds also accept the keys named at configure time.
        for (auto* k : identity::extraSigningKeys)
            if (k != nullptr)
                list.addIfNotAlreadyThere (k);
        return list;
    }

    SigningKeys SigningKeys::vendor()
    {
        return SigningKeys (vendorKeyTexts());
    }

    juce::String SigningKeys::keyId (const juce::String& publicKey)
    {
        auto raw = decodeBase64 (publicKey, publicKeySize);
        if (raw.isEmpty())
            return {};
        std::uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest (raw.getData(), raw.getSize(), digest, &n, EVP_sha256(), nullptr) != 1)
            return {};
        // Only the first 8 digest bytes are shown: 8 bytes give 16 hex digits, with no separator
        // (the third argument 0).
        return juce::String::toHexString (digest, 8, 0);
    }

    juce::MemoryBlock SigningKeys::decodeBase64 (const juce::String& text, size_t expectedSize)
    {
        // Padding is required, so every valid text has a length that is a multiple of 4: 44
        // characters for a 32-byte key, 88 for a 64-byte signature.
        if (text.isEmpty() || text.length() % 4 != 0)
            return {};
        juce::MemoryOutputStream out;
        if (! juce::Base64::convertFromBase64 (out, text))
            return {};
        auto block = out.getMemoryBlock();
        if (block.isEmpty() || (expectedSize > 0 && block.getSize() != expectedSize))
            return {};
        // The decoder above is lenient about padding in the middle and about the
        // unused bits of the last character; one text per value only.
        if (juce::Base64::toBase64 (block.getData(), block.getSize()) != text)
            return {};
        return block;
    }

    std::optional<SigningKeys::Check> SigningKeys::refusalBeforeReading (const juce::String& signatureBase64) const
    {
        // The checks run in this order, so a build without keys still reports an empty or
        // malformed signature as such.
        if (signatureBase64.isEmpty())
            return Check { Verdict::noSignature, {} };
        if (decodeBase64 (signatureBase64, signatureSize).isEmpty())
            return Check { Verdict::malformed, {} };
        if (keys.empty())
            return Check { Verdict::noKey, {} };
        return std::nullopt;
    }

    SigningKeys::Check SigningKeys::verify (const void* data, size_t size, const juce::String& signatureBase64) const
    {
        if (auto early = refusalBeforeReading (signatureBase64))
            return *early;

        const auto sig = decodeBase64 (signatureBase64, signatureSize);
        // For empty content, data may be null; a one-byte dummy gives OpenSSL a valid pointer
        // while the length stays 0.
        static const std::uint8_t nothing = 0;
        auto* bytes = size > 0 ? static_cast<const std::uint8_t*> (data) : &nothing;

        // The first key that verifies wins, and its id goes into the result.
        for (auto& k : keys)
            if (verifiesWith (k.raw, static_cast<const std::uint8_t*> (sig.getData()), bytes, size))
                return { Verdict::verified, k.id };
        return { Verdict::mismatch, {} };
    }

    SigningKeys::Check SigningKeys::verifyStatement (const ReleaseStatement& statement, const juce::String& signatureBase64) const
    {
        if (auto early = refusalBeforeReading (signatureBase64))
            return *early;
        const auto text = statement.canonical();
        // A statement without canonical text counts as a mismatch rather than malformed, because
        // the signature itself was well-formed.
        if (text.failed())
            return { Verdict::mismatch, {} };
        return verify (text.value().getData(), text.value().getSize(), signatureBase64);
    }

    juce::String SigningKeys::describe (Verdict v)
    {
        switch (v)
        {
            case Verdict::verified:    return "signed with a listed key";
            case Verdict::noSignature: return "no signature";
            case Verdict::malformed:   return "malformed signature";
            case Verdict::noKey:       return "no signing key in this build";
            case Verdict::mismatch:    return "no listed key made this signature, or the content was changed";
        }
        // Reached only for a value outside the enum.
        return {};
    }
}

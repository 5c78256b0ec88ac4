#include "install/PackageSignature.h"

#include "core/Identity.h"
#include "install/MappedFile.h"

#include "ExtraSigningKeys.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace hub
{
    namespace
    {
        struct PkeyFree   { void operator() (EVP_PKEY* p) const { EVP_PKEY_free (p); } };
        struct MdCtxFree  { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };

        bool verifiesWith (const std::array<std::uint8_t, PackageSignature::publicKeySize>& key,
                           const std::uint8_t* sig, const std::uint8_t* data, size_t size)
        {
            std::unique_ptr<EVP_PKEY, PkeyFree> pkey (
                EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
            std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx (EVP_MD_CTX_new());
            if (pkey == nullptr || ctx == nullptr)
                return false;
            // Ed25519 takes no digest of its own: the whole message goes in one call.
            if (EVP_DigestVerifyInit (ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
                return false;
            return EVP_DigestVerify (ctx.get(), sig, PackageSignature::signatureSize, data, size) == 1;
        }

        SignatureCheck refused (const juce::String& status, bool isSigned = false)
        {
            SignatureCheck r;
            r.isSigned = isSigned;
            r.status = status;
            r.message = SignatureCheck::notFromVendorMessage;
            return r;
        }

        juce::String hex (const std::uint8_t* p, size_t n)
        {
            return juce::String::toHexString (p, (int) n, 0);
        }
    }

    PackageSignature::PackageSignature (const juce::StringArray& publicKeys)
    {
        for (auto& text : publicKeys)
        {
            auto raw = decodeBase64 (text, publicKeySize);
            if (raw.isEmpty())
                continue;
            Key k;
            std::memcpy (k.raw.data(), raw.getData(), publicKeySize);
            k.id = keyId (text);
            keys.push_back (k);
        }
    }

    PackageSignature::PackageSignature (std::initializer_list<juce::String> publicKeys)
        : PackageSignature (juce::StringArray (publicKeys.begin(), (int) publicKeys.size()))
    {
    }

    juce::StringArray PackageSignature::vendorKeys()
    {
        juce::StringArray list;
        for (auto* k : identity::packageSigningKeys)
            list.add (k);
        // Development builds also accept the keys named at configure time.
        for (auto* k : identity::extraSigningKeys)
            if (k != nullptr)
                list.addIfNotAlreadyThere (k);
        return list;
    }

    juce::String PackageSignature::keyId (const juce::String& publicKey)
    {
        auto raw = decodeBase64 (publicKey, publicKeySize);
        if (raw.isEmpty())
            return {};
        std::uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest (raw.getData(), raw.getSize(), digest, &n, EVP_sha256(), nullptr) != 1)
            return {};
        return hex (digest, 8);
    }

    juce::MemoryBlock PackageSignature::decodeBase64 (const juce::String& text, size_t expectedSize)
    {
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

    std::optional<SignatureCheck> PackageSignature::refusalBeforeReading (const juce::String& signature) const
    {
        if (signature.isEmpty())
            return refused ("no signature");
        if (decodeBase64 (signature, signatureSize).isEmpty())
            return refused ("malformed signature");
        if (keys.empty())
            return refused ("no signing key in this build", true);
        return std::nullopt;
    }

    SignatureCheck PackageSignature::check (const juce::File& file, const juce::String& signature) const
    {
        // The cheap refusals first: a bad signature text is judged before the file is opened.
        if (auto early = refusalBeforeReading (signature))
            return *early;

        MappedFile content (file);
        if (! content.isOpen())
            return refused ("the file cannot be read", true);
        return checkBytes (content.data(), content.size(), signature);
    }

    SignatureCheck PackageSignature::checkBytes (const void* data, size_t size, const juce::String& signature) const
    {
        if (auto early = refusalBeforeReading (signature))
            return *early;

        const auto sig = decodeBase64 (signature, signatureSize);
        static const std::uint8_t nothing = 0;
        auto* bytes = size > 0 ? static_cast<const std::uint8_t*> (data) : &nothing;

        for (auto& k : keys)
        {
            if (verifiesWith (k.raw, static_cast<const std::uint8_t*> (sig.getData()), bytes, size))
            {
                SignatureCheck r;
                r.ok = r.isSigned = r.teamMatches = true;
                r.team = k.id;
                r.status = "signed with key " + k.id;
                r.message = passMessage;
                return r;
            }
        }
        return refused ("no listed key made this signature, or the file was changed", true);
    }
}

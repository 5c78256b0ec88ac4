#include "SigningKey.h"

#include "install/PackageSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hub
{
    namespace
    {
        struct BioFree   { void operator() (BIO* b) const { BIO_free (b); } };
        struct MdCtxFree { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };

        std::shared_ptr<EVP_PKEY> own (EVP_PKEY* k)
        {
            return k != nullptr ? std::shared_ptr<EVP_PKEY> (k, EVP_PKEY_free) : nullptr;
        }

        // Writes `text` into a new file with the given mode; never replaces a file.
        bool writeNewFile (const juce::File& file, const void* data, size_t size, mode_t mode, juce::String& error)
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0)
            {
                error = file.getFullPathName() + ": " + (errno == EEXIST ? juce::String ("exists already, not replaced")
                                                                          : juce::String (std::strerror (errno)));
                return false;
            }
            ::fchmod (fd, mode);   // the umask may have taken bits away, never added any
            auto* p = static_cast<const char*> (data);
            size_t left = size;
            while (left > 0)
            {
                auto n = ::write (fd, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                p += n;
                left -= (size_t) n;
            }
            const bool written = left == 0 && ::fsync (fd) == 0;
            ::close (fd);
            if (! written)
            {
                error = file.getFullPathName() + ": could not be written";
                file.deleteFile();
            }
            return written;
        }
    }

    SigningKey SigningKey::generate()
    {
        SigningKey k;
        EVP_PKEY* made = nullptr;
        if (auto* ctx = EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr))
        {
            if (EVP_PKEY_keygen_init (ctx) == 1)
                EVP_PKEY_keygen (ctx, &made);
            EVP_PKEY_CTX_free (ctx);
        }
        k.key = own (made);
        return k;
    }

    SigningKey SigningKey::load (const juce::File& file, juce::String& error)
    {
        SigningKey k;
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        {
            error = file.getFullPathName() + ": no such key file";
            return k;
        }
        if ((info.st_mode & 077) != 0)
        {
            error = file.getFullPathName() + ": others may read this private key; make it readable by its owner only (chmod 600)";
            return k;
        }

        juce::MemoryBlock pem;
        if (! file.loadFileAsData (pem) || pem.getSize() > 64 * 1024)
        {
            error = file.getFullPathName() + ": cannot be read as a key file";
            return k;
        }
        std::unique_ptr<BIO, BioFree> bio (BIO_new_mem_buf (pem.getData(), (int) pem.getSize()));
        auto loaded = own (bio != nullptr ? PEM_read_bio_PrivateKey (bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (loaded == nullptr || EVP_PKEY_id (loaded.get()) != EVP_PKEY_ED25519)
        {
            error = file.getFullPathName() + ": not an Ed25519 private key in PEM form";
            return k;
        }
        k.key = loaded;
        return k;
    }

    bool SigningKey::save (const juce::File& file, juce::String& error) const
    {
        if (! isValid())
        {
            error = "no key to save";
            return false;
        }
        std::unique_ptr<BIO, BioFree> bio (BIO_new (BIO_s_mem()));
        if (bio == nullptr || PEM_write_bio_PrivateKey (bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        {
            error = "the key could not be written as PEM";
            return false;
        }
        char* text = nullptr;
        const long size = BIO_get_mem_data (bio.get(), &text);
        return writeNewFile (file, text, (size_t) size, 0600, error);
    }

    juce::String SigningKey::publicKey() const
    {
        std::uint8_t raw[PackageSignature::publicKeySize];
        size_t size = sizeof (raw);
        if (! isValid() || EVP_PKEY_get_raw_public_key (key.get(), raw, &size) != 1 || size != sizeof (raw))
            return {};
        return juce::Base64::toBase64 (raw, size);
    }

    juce::String SigningKey::sign (const void* data, size_t size) const
    {
        if (! isValid())
            return {};
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx (EVP_MD_CTX_new());
        static const std::uint8_t nothing = 0;
        std::uint8_t sig[PackageSignature::signatureSize];
        size_t sigSize = sizeof (sig);
        if (ctx == nullptr
            || EVP_DigestSignInit (ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
            || EVP_DigestSign (ctx.get(), sig, &sigSize, size > 0 ? static_cast<const std::uint8_t*> (data) : &nothing, size) != 1
            || sigSize != sizeof (sig))
            return {};
        return juce::Base64::toBase64 (sig, sigSize);
    }
}

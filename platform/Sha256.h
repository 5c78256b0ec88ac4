#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace hub
{
    // SHA-256 through the system's digest (OpenSSL's libcrypto on Linux, CommonCrypto
    // on macOS), fed piece by piece. One object per digest; any thread.
    class Sha256
    {
    public:
        Sha256();
        ~Sha256();

        // Adds bytes; false once the digest has failed.
        bool update (const void* data, size_t size);

        // The digest as 64 lower-case hex digits; empty when it failed. Once only.
        juce::String finish();

        // SHA-256 of a whole file, streamed in large blocks (the file is never held
        // whole); empty when it cannot be opened or read, or is a folder.
        static juce::String ofFile (const juce::File& file);

    private:
        struct Engine;   // the system's digest state (platform/<system>/Sha256<System>.cpp)
        std::unique_ptr<Engine> engine;

        JUCE_DECLARE_NON_COPYABLE (Sha256)
    };
}

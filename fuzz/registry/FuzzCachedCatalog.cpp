// The registry cache file as found at start (written by this program, or changed by
// anyone who can write the application-data folder): read or refused, never a crash.
// With a pinned key that nobody holds, nothing may ever be taken: any accepted file
// would be a forged signature. Without keys, a taken catalog has products.
#include "registry/ReleaseIndex.h"

#include <cstdlib>

namespace
{
    struct Folders
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("fernhall-fuzz-cache", {}, false);
        Folders() { root.createDirectory(); }
        ~Folders() { root.deleteRecursively(); }
    };

    hub::ReleaseIndex::Trust trustOf (bool pinned)
    {
        // A public key without its private half: 32 bytes of a fixed pattern.
        const auto unheldKey = juce::Base64::toBase64 (juce::String::repeatedString ("k", 32).toRawUTF8(), 32);
        hub::ReleaseIndex::Trust trust;
        trust.keys = hub::SigningKeys (pinned ? juce::StringArray (unheldKey) : juce::StringArray());
        trust.clock = [] { return juce::Time (2026, 5, 1, 12, 0); };
        return trust;
    }

    hub::ReleaseIndex& indexOf (const juce::File& root, bool pinned)
    {
        static hub::ReleaseIndex withKey (hub::AppFolders (root.getChildFile ("pinned")), "https://localhost:1", "localhost", "linux",
                                          trustOf (true));
        static hub::ReleaseIndex withoutKeys (hub::AppFolders (root.getChildFile ("open")), "https://localhost:1", "localhost", "linux",
                                              trustOf (false));
        return pinned ? withKey : withoutKeys;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Folders folders;
    static juce::ScopedJuceInitialiser_GUI framework;
    for (bool pinned : { true, false })
    {
        auto& index = indexOf (folders.root, pinned);
        const auto file = index.getFolders().registryCache();
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data, size);
        const bool taken = index.loadCached();
        if (taken && (pinned || index.snapshot().products.empty()))
            std::abort();
    }
    return 0;
}

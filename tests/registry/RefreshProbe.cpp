// Refreshes the registry over and over, as a long-running application would, until it
// is killed: every accepted refresh rewrites the cache file and the accepted serial.
//   registry_refresh_probe <application-data folder> <registry origin> <public key>
// Prints "refreshing" once the first refresh is queued.
#include "registry/ReleaseIndex.h"
#include "support/MessagePump.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;
    juce::ScopedJuceInitialiser_GUI framework;

    hub::ReleaseIndex::Trust trust;
    trust.keys = hub::SigningKeys (juce::StringArray (juce::String::fromUTF8 (argv[3])));
    hub::ReleaseIndex index (hub::AppFolders (juce::File (juce::String::fromUTF8 (argv[1]))), juce::String::fromUTF8 (argv[2]),
                             "localhost", "linux", trust);
    for (bool first = true;; first = false)
    {
        bool done = false;
        index.refreshAsync ([&done] (hub::ReleaseIndex::Result) { done = true; });
        if (first)
        {
            std::printf ("refreshing\n");
            std::fflush (stdout);
        }
        if (! test::pumpUntil ([&done] { return done; }, 30000))
            return 3;
    }
}

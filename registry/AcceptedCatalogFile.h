#pragma once

#include "registry/CatalogTrust.h"

#include <juce_core/juce_core.h>

namespace hub
{
    // Remembers the newest catalog this installation accepted (AppFolders::acceptedCatalog,
    // "registry-serial.json": {"serial": <integer>, "sha256": "<hex>"}), so that a
    // rollback is refused across restarts. Written aside and renamed over the old file
    // (JsonFile): a crash or kill at any moment leaves the old record or the new one.
    // Any thread; one writer at a time (the registry's refresh thread).
    class AcceptedCatalogFile
    {
    public:
        // The record, or serial -1 when the file is missing or unreadable. An unreadable
        // record cannot be told from none; the caller also takes the cached catalog's
        // serial as a floor, so that removing this file alone does not open a rollback.
        static AcceptedCatalog load (const juce::File& file);

        // Stores `accepted`. Fails (the old record kept) when it cannot be written.
        static juce::Result save (const juce::File& file, const AcceptedCatalog& accepted);
    };
}

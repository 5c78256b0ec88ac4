#pragma once

#include "registry/CatalogSnapshot.h"

#include <optional>

namespace hub
{
    // Reading the registry's two documents into records. Stateless.
    class CatalogReader
    {
    public:
        // Catalog text into `out`: products, manager and notices are replaced and true
        // is returned; on refusal (not an object, no product with an id) `out` is left
        // exactly as it was and false is returned. fetchedAt is never touched; serial and
        // expires are the catalog's (serialOf, expiresOf). The
        // manager entry is the one under `platform` (hub::platformWord() in the
        // application).
        static bool parseCatalog (const juce::String& text, const juce::String& platform, CatalogSnapshot& out);

        // The same for a catalog document already parsed with parseJson, so that a
        // document read once is not parsed again.
        static bool readCatalog (const juce::var& root, const juce::String& platform, CatalogSnapshot& out);

        // The catalog's "serial": a JSON integer >= 0, nothing otherwise.
        static std::optional<juce::int64> serialOf (const juce::var& root);

        // The catalog's "expires" text; empty when it is missing or not a string.
        static juce::String expiresOf (const juce::var& root);

        // The accepted releases of a product release document, in document order;
        // empty for text that is not a JSON object.
        static std::vector<Release> parseReleases (const juce::String& text);

        // An array's elements as text, in order; any other value gives an empty list.
        static juce::StringArray toStringArray (const juce::var& value);

        // Whether a notice id may be used as a file name and dismissal key.
        static bool isValidNoticeId (const juce::String& id);

        // Whether a product id can name files in the mascot folder: no separators, no
        // parent steps, no control characters, not hidden, no leading "~".
        static bool isSafeFileStem (const juce::String& id);

        // A registry document (or a file this program keeps) read by hub::JsonReader:
        // strict JSON, void when it is not. Numbers are values, except those no value
        // holds (an integer beyond 64 bits, a number beyond a double's range), which
        // are strings of their digits as written, so a text member keeps them exactly.
        static juce::var parseJson (const juce::String& text);

        // The same from the document's bytes (UTF-8; a leading byte-order mark skipped).
        static juce::var parseJson (const juce::MemoryBlock& bytes);
    };
}

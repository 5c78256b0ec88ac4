#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace hub
{
    // What the cached copies of fetched documents and files are, so that the next
    // fetch can ask the server whether they changed (If-None-Match, If-Modified-Since):
    // per key (the caller's name for one cached copy) the address it came from, its
    // ETag and Last-Modified and, for a document that is kept nowhere else, its text.
    //
    // Kept in one JSON file, written whole aside and moved over the old one
    // (hub::JsonFile). A missing, unreadable or foreign file reads as empty: the
    // next fetches are then plain ones. A plain value; one thread at a time.
    class ValidatorStore
    {
    public:
        struct Entry
        {
            juce::String url;            // the address the copy came from
            juce::String etag;           // as the server sent it (HttpHeaders::validator)
            juce::String lastModified;
            juce::String text;           // the document's text, when it is kept here
            bool hasText = false;

            bool hasValidator() const { return etag.isNotEmpty() || lastModified.isNotEmpty(); }
        };

        explicit ValidatorStore (juce::File file);

        // Reads the file (at most maxFileBytes); a bad file leaves the store empty.
        void load();

        // Writes the store; fails (the file unchanged) when it cannot.
        juce::Result save() const;

        // The entry under `key` when it is for `url` and has a validator.
        std::optional<Entry> find (const juce::String& key, const juce::String& url) const;

        void put (const juce::String& key, Entry entry);
        void remove (const juce::String& key);

        // Drops every entry whose key is not in `keys`.
        void keepOnly (const juce::StringArray& keys);

        static constexpr juce::int64 maxFileBytes = 32 * 1024 * 1024;

    private:
        juce::File file;
        std::map<juce::String, Entry> entries;
    };
}

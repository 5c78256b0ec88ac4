/*
 * Keeps, for each caller key, the source URL and HTTP validators of a cached copy, and mirrors
 * them to one JSON file. load replaces the map with the file's contents, and save rebuilds the
 * whole object from the map. find, put, remove and keepOnly only change the map, so their effects
 * reach disk when save runs after them.
 */
#include "core/ValidatorStore.h"

#include "core/HttpHeaders.h"
#include "core/JsonFile.h"
#include "core/JsonReader.h"

namespace hub
{
    ValidatorStore::ValidatorStore (juce::File f) : file (std::move (f)) {}

    void ValidatorStore::load()
    {
        entries.clear();
        // The map was cleared first, so a missing or oversized file leaves the store empty and the
        // next fetches unconditional.
        if (! file.existsAsFile() || file.getSize() > maxFileBytes)
            return;
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
            return;
        const auto parsed = JsonReader::parse (data).value;
        auto* all = parsed.getDynamicObject();
        // Only a JSON object at the top level is read; any other document leaves the store empty.
        if (all == nullptr || parsed.isArray())
            return;
        for (auto& property : all->getProperties())
        {
            auto* e = property.value.getDynamicObject();
            if (e == nullptr || property.value.isArray())
                continue;
            auto textOf = [e] (const char* name)
            {
                const auto v = e->getProperty (name);
                return v.isString() ? v.toString() : juce::String();
            };
            Entry entry;
            entry.url = textOf ("url");
            // What is sent back must still be a value a request header can carry.
            entry.etag = HttpHeaders::validator (textOf ("etag").toStdString());
            entry.lastModified = HttpHeaders::validator (textOf ("lastModified").toStdString());
            // Records whether "text" was present as a string, so a kept empty text stays distinct
            // from no kept text after a round trip.
            entry.hasText = e->getProperty ("text").isString();
            entry.text = textOf ("text");
            // Entries with no address or no validator cannot produce a conditional request, so
            // they are not loaded; put and find apply the same validator rule.
            if (entry.url.isNotEmpty() && entry.hasValidator())
                entries[property.name.toString()] = entry;
        }
    }

    juce::Result ValidatorStore::save() const
    {
        auto* all = new juce::DynamicObject();
        juce::var root (all);
        for (auto& [key, entry] : entries)
        {
            auto* e = new juce::DynamicObject();
            e->setProperty ("url", entry.url);
            if (entry.etag.isNotEmpty())
                e->setProperty ("etag", entry.etag);
            if (entry.lastModified.isNotEmpty())
                e->setProperty ("lastModified", entry.lastModified);
            if (entry.hasText)
                e->setProperty ("text", entry.text);
            all->setProperty (key, juce::var (e));
        }
        return JsonFile::write (file, root);
    }

    std::optional<ValidatorStore::Entry> ValidatorStore::find (const juce::String& key, const juce::String& url) const
    {
        const auto it = entries.find (key);
        if (it == entries.end() || it->second.url != url || ! it->second.hasValidator())
            return std::nullopt;
        return it->second;
    }

    void ValidatorStore::put (const juce::String& key, Entry entry)
    {
        // An entry without a validator replaces nothing useful, so putting one erases any older
        // entry under that key instead.
        if (entry.hasValidator())
            entries[key] = std::move (entry);
        else
            entries.erase (key);
    }

    void ValidatorStore::remove (const juce::String& key)
    {
        entries.erase (key);
    }

    void ValidatorStore::keepOnly (const juce::StringArray& keys)
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = keys.contains (it->first) ? std::next (it) : entries.erase (it);
    }
}

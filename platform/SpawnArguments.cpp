/*
 * Copies each word into owned strings, then, once all are stored, points into each one and ends
 * the list with a null pointer.
 */
#include "platform/SpawnArguments.h"

namespace hub
{
    SpawnArguments::SpawnArguments (const juce::StringArray& words)
    {
        storage.reserve ((size_t) words.size());
        for (auto& w : words)
            storage.push_back (w.toStdString());
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace hub
{
    // A list of words as posix_spawn and exec take them (an argument list or an
    // environment): NUL-terminated C strings and a null pointer after the last. It owns
    // the bytes; the pointers stay valid for the object's life, so it is neither copied
    // nor moved.
    class SpawnArguments
    {
    public:
        explicit SpawnArguments (const juce::StringArray& words);

        SpawnArguments (const SpawnArguments&) = delete;
        SpawnArguments& operator= (const SpawnArguments&) = delete;

        bool isEmpty() const noexcept { return storage.empty(); }
        const char* first() const noexcept { return pointers[0]; }
        char* const* list() const noexcept { return pointers.data(); }

    private:
        std::vector<std::string> storage;
        std::vector<char*> pointers;
    };
}

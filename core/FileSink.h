#pragma once

#include "core/HttpSink.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

namespace hub
{
    // A response body written straight into a file (created or emptied), without a
    // buffer of its own, so a failed write is reported at the piece that failed.
    class FileSink : public HttpSink
    {
    public:
        // Opens `file` for writing; null when it cannot be opened.
        static std::unique_ptr<FileSink> create (const juce::File& file);

        // Opens an existing `file` to write after its end; null when it cannot.
        static std::unique_ptr<FileSink> append (const juce::File& file);

        // Closes the file if finish() has not.
        ~FileSink() override;

        int write (const void* data, size_t size) override;
        int finish() override;

    private:
        explicit FileSink (std::FILE* f) : stream (f) {}

        std::FILE* stream = nullptr;
    };
}

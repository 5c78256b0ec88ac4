#pragma once

#include "core/HttpSink.h"

#include <juce_core/juce_core.h>

namespace hub
{
    // A response body kept in memory. The HTTP client's byte cap bounds its size.
    class MemorySink : public HttpSink
    {
    public:
        int write (const void* data, size_t size) override;

        const juce::MemoryBlock& data() const { return body; }

    private:
        juce::MemoryBlock body;
    };
}

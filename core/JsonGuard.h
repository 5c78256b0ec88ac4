#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The one nesting limit for JSON read by this program. The framework's JSON
    // parser recurses once per level of nesting, so a document nested deeper than any
    // real one is refused before that parser sees it. Stateless; any thread.
    class JsonGuard
    {
    public:
        // The deepest nesting any reader accepts.
        static constexpr int maxDepth = 200;

        // Whether a JSON text nests brackets deeper than `limit`, counted the way the
        // framework's parser reads strings (either quote mark).
        static bool tooDeep (const juce::String& text, int limit = maxDepth);
    };
}

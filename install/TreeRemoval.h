#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // Removes a file, a link or a folder with everything inside, never following a
    // link: a link inside the tree (or the path itself, when it is one) is removed as
    // a link and what it points to is left alone. Folders without write or search
    // permission for their owner are given it first, so that a tree this program
    // wrote can always be taken down again. Any thread.
    class TreeRemoval
    {
    public:
        // True when nothing is left under the path (also when there was nothing);
        // false when something could not be removed (what could be, is).
        static bool remove (const juce::File& path);
    };
}

#pragma once

#include "scan/InstalledArtifact.h"

namespace hub
{
    // Reads one plug-in bundle folder: its Info.plist and its moduleinfo.json.
    // Stateless; any thread.
    class BundleReader
    {
    public:
        // Module name, version and first class id of a moduleinfo.json, read by
        // hub::JsonReader (strict JSON; escaped surrogate pairs joined, lone halves
        // and "\u0000" as U+FFFD). A string member is its text, a number member the
        // number's text as written in the file (a class id beyond 64 bits keeps all
        // its digits), any other value the empty text. A file that is not JSON, or
        // whose top level is not an object, gives empty values.
        struct ModuleInfo { juce::String name, version, classId; };

        // From the file's bytes: UTF-8 (a leading byte-order mark skipped), or UTF-16
        // when the bytes say so (hub::TextDecoder::detect).
        static ModuleInfo readModuleInfo (const juce::MemoryBlock& bytes);

        // From text already in memory.
        static ModuleInfo readModuleInfoText (const juce::String& text);

        // Reads one bundle folder; true (and `out` filled) when it has a bundle or class
        // identifier, false with `out` untouched otherwise.
        static bool read (const juce::File& bundle, InstalledArtifact::Format format,
                          InstalledArtifact::Scope scope, InstalledArtifact& out);
    };
}

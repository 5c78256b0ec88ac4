#pragma once

#include "core/Outcome.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace hub
{
    // What the vendor's signature on a release file says: not only who made the bytes
    // but what they are. The vendor signs this statement (plain Ed25519 over the bytes
    // of canonical()); the catalog entry carries that signature as "statementSignature".
    //
    // The canonical text, UTF-8 with LF line ends (the last line ended too), every line
    // "<name> <value>" after the first, the fields in exactly this order, none optional,
    // nothing else:
    //
    //   TARVO signed statement 1
    //   kind plugin-archive          plugin-archive | manager-package | catalog
    //   product grumbot-2            the catalog's product id; "tarvo-manager" for the manager
    //   version 1.1.0                the release's version, as the catalog writes it
    //   platform linux               the platform word of the artifact (hub::platformWord())
    //   size 123456                  the file's size in bytes: decimal, no sign, no leading zero
    //   sha256 9f86d081884c7d65...   the file's SHA-256, 64 lower-case hex digits
    //
    // The first line names the scheme and its version: no statement is ever JSON (a
    // catalog), an archive or a Debian package, so a signature made over one of those is
    // never a statement's and the reverse. The kind separates the rest: a signature for
    // a plug-in archive never passes for the manager's package. ("catalog" is reserved:
    // the catalog itself stays signed over its exact bytes.)
    //
    // Nobody parses a statement. Each side writes the one it expects, from the job it is
    // doing and the file it holds, and checks the signature over exactly those bytes
    // (SigningKeys::verifyStatement): a field that differs anywhere fails the signature.
    //
    // A value is at most maxValueBytes of UTF-8, not empty, without control characters
    // (C0, DEL, C1) and without white space at either end; the platform word is lower-case
    // ASCII letters and digits. A statement with a value outside these rules has no
    // canonical text.
    //
    // A plain value; any thread.
    struct ReleaseStatement
    {
        enum class Kind { pluginArchive, managerPackage, catalog };

        Kind kind = Kind::pluginArchive;
        juce::String product;
        juce::String version;
        juce::String platform;
        juce::int64 size = -1;
        juce::String sha256;

        // The canonical text's bytes, or why this statement has none.
        Outcome<juce::MemoryBlock> canonical() const;

        // The same as text (for the signing tool and logs); empty when there is none.
        juce::String text() const;

        static juce::String kindWord (Kind kind);
        static std::optional<Kind> kindFromWord (const juce::String& word);

        static constexpr const char* firstLine = "TARVO signed statement 1";
        static constexpr const char* managerProduct = "tarvo-manager";
        static constexpr int maxValueBytes = 200;
    };
}

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hub
{
    // The plug-in package of Linux: a .tar.gz or .tar.xz archive (told apart by its
    // content, never by its name) whose top level holds one or more ".vst3" bundle
    // folders and nothing else. Read with libarchive only; no outside program is run.
    //
    // Reading happens in two passes over the same bytes:
    //  1. check: every header is read and judged, nothing is written anywhere. The first
    //     rule broken, in archive order, refuses the whole package with its message.
    //  2. extract (only after a clean first pass): the same entries again, each judged by
    //     the same rules and compared with what the first pass saw, written into a new
    //     staging folder. Only regular files, folders and links that stay inside their
    //     bundle are made; nothing is ever written through a link (every file is opened
    //     relative to its folder's descriptor with O_NOFOLLOW and O_EXCL); modes are
    //     made safe (folders 0755, files 0644 plus the executable bits they came with;
    //     no setuid, setgid or sticky bit, nothing writable by others).
    //
    // Refusals, each with its own message (the first that applies, in archive order):
    //   absoluteMessage        a name beginning with "/"
    //   parentMessage          a name with a ".." component
    //   linkOutMessage         a symbolic link whose target is absolute, climbs above its
    //                          bundle, or climbs after descending ("a/../b": it could climb
    //                          through another link); a top-level link
    //   hardLinkMessage        any hard link
    //   specialMessage         a device, fifo, socket or entry of unknown kind
    //   outsideMessage         anything not inside a top-level "*.vst3" folder (letter case
    //                          ignored; hidden top-level names do not count): top-level
    //                          files, other top-level folders, a top-level ".vst3" file
    //   tooManyMessage         more than Limits::maxEntries entries
    //   tooLargeMessage        declared sizes (or bytes actually unpacked) beyond
    //                          Limits::maxUnpackedBytes of the archive's size
    //   badNameMessage         a name or link target that is not valid UTF-8 or holds a
    //                          control character (C0, DEL or C1)
    //   longNameMessage        a name longer than 1024 bytes, a component above 255, a
    //                          bundle name above 200 (its backup name must still fit)
    //   duplicateMessage       the same path twice ("a/./b" and "a/b" are the same path)
    //   throughMessage         a path that runs through a file or link of the package
    //   damagedMessage         a read error anywhere: truncated, corrupt, not an archive
    //   notTarMessage          a readable tar archive that is neither gzip- nor xz-compressed
    //   emptyMessage           no bundle at all
    // The extraction itself may end with writeFailedMessage (disk full, permission) or,
    // on a stop request, cancelledMessage.
    class PackageArchive
    {
    public:
        struct Limits
        {
            int maxEntries = 20000;
            juce::int64 expansionFactor = 20;         // unpacked bytes per archive byte
            juce::int64 allowanceBytes = 4 << 20;     // on top, so that tiny packages work

            juce::int64 maxUnpackedBytes (juce::int64 archiveBytes) const;
        };

        // Where the archive's bytes are: a file, or a block of memory that outlives the call.
        struct Source
        {
            juce::File file;
            const void* data = nullptr;
            size_t size = 0;

            static Source fromFile (const juce::File& f)                  { Source s; s.file = f; return s; }
            static Source fromMemory (const void* bytes, size_t length)   { Source s; s.data = bytes; s.size = length; return s; }
        };

        struct Result
        {
            bool ok = false;
            bool cancelled = false;       // a stop request ended the extraction
            juce::StringArray bundles;    // top-level bundle folder names, in archive order
            int entries = 0;              // entries judged (all of them when ok)
            juce::int64 bytes = 0;        // declared bytes (check) or bytes written (extract)
            juce::String message;         // the refusal, in the app's words; empty when ok
            juce::String detail;          // for the log: libarchive's or the system's words, the entry
        };

        // Files, folders and links made so far, of all entries; called on the calling thread.
        using Progress = std::function<void (int done, int total)>;
        // Polled between entries and between data blocks; true ends the extraction.
        using ShouldStop = std::function<bool()>;

        // First pass only: judges the archive, writes nothing. Any thread; blocking.
        static Result check (const Source& source, const Limits& limits);
        static Result check (const Source& source);

        // Both passes: judges, then creates `staging` (which must not exist yet; its parent
        // must) with mode 0700 and unpacks the bundles into it. On any failure or stop the
        // staging folder is removed again and the result says why; on success it holds
        // exactly the bundles named in the result. Any thread; blocking. File contents are
        // not flushed to disk here (the swap does that once for the whole tree).
        static Result extract (const Source& source, const juce::File& staging,
                               const Progress& progress, const ShouldStop& shouldStop,
                               const Limits& limits);
        static Result extract (const Source& source, const juce::File& staging,
                               const Progress& progress = {}, const ShouldStop& shouldStop = {});

        static constexpr const char* absoluteMessage   = "The package holds an absolute path - installation stopped";
        static constexpr const char* parentMessage     = "The package holds a path with \"..\" - installation stopped";
        static constexpr const char* linkOutMessage    = "The package holds a link that leaves its plug-in - installation stopped";
        static constexpr const char* hardLinkMessage   = "The package holds a hard link - installation stopped";
        static constexpr const char* specialMessage    = "The package holds a device, pipe or other special file - installation stopped";
        static constexpr const char* outsideMessage    = "The package holds files outside a .vst3 plug-in - installation stopped";
        static constexpr const char* tooManyMessage    = "The package holds too many files - installation stopped";
        static constexpr const char* tooLargeMessage   = "The package unpacks to far more than its size - installation stopped";
        static constexpr const char* badNameMessage    = "The package holds a name that is not valid text - installation stopped";
        static constexpr const char* longNameMessage   = "The package holds a name that is too long - installation stopped";
        static constexpr const char* duplicateMessage  = "The package holds the same name twice - installation stopped";
        static constexpr const char* throughMessage    = "The package holds a path that runs through a file or link - installation stopped";
        static constexpr const char* damagedMessage    = "The package is damaged - installation stopped";
        static constexpr const char* notTarMessage     = "The package is not a .tar.gz or .tar.xz archive - installation stopped";
        static constexpr const char* emptyMessage      = "The package holds no plug-in - installation stopped";
        static constexpr const char* writeFailedMessage = "Could not unpack the package - installation stopped";
        static constexpr const char* cancelledMessage  = "Cancelled";

        static constexpr int maxNameBytes = 1024;
        static constexpr int maxComponentBytes = 255;
        static constexpr int maxBundleNameBytes = 200;
    };
}

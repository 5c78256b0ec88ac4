#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // A copy, made by a privileged program, of a file named by a less privileged caller,
    // in a folder only this process's user can reach; nothing the caller can change is
    // read again after it is made. The programs that run as root (the system folder's
    // install helper, the manager's update program) verify and use only this copy.
    //
    // The caller's path is opened one component at a time from "/" (openat with
    // O_NOFOLLOW at every step): a link anywhere in it, a "." or ".." component, an
    // empty component or a relative path is refused; the last component must be a
    // regular file (fstat on the open descriptor; opened without blocking, so a fifo
    // cannot hang the program) of at most `maxBytes`. Its bytes are copied through that
    // descriptor into `copyName` in a new folder (mkdtemp in `workParent`, mode 0700;
    // the copy 0600), and the SHA-256 is taken of exactly the bytes written. A file that
    // grows past its measured size while it is read is refused.
    //
    // The folder and the copy are removed when this object goes. Blocking; one thread.
    class PrivateCopy
    {
    public:
        enum class Problem
        {
            none,
            badPath,       // not absolute, or an empty, "." or ".." component
            notAFile,      // a link at some step, or not a regular file (folder, fifo, device)
            unreadable,    // a step could not be opened (missing, no permission)
            tooLarge,      // larger than maxBytes
            copyFailed     // the private folder or the copy could not be made
        };

        PrivateCopy (const juce::String& path, const juce::File& workParent,
                     const juce::String& copyName, juce::int64 maxBytes);
        ~PrivateCopy();

        bool ok() const noexcept            { return problem == Problem::none; }
        Problem failure() const noexcept    { return problem; }
        const juce::String& detail() const noexcept { return why; }   // for the log

        juce::File file() const             { return copy; }
        juce::File folder() const           { return work; }
        juce::int64 size() const noexcept   { return bytes; }
        const juce::String& sha256() const noexcept { return digest; }   // lower-case hex

        // Opens `path` for reading as described above: a descriptor (close-on-exec) of a
        // regular file, or -1 with `problem` and `why` set.
        static int openWithoutLinks (const juce::String& path, Problem& problem, juce::String& why);

    private:
        bool fail (Problem p, const juce::String& text);

        Problem problem = Problem::none;
        juce::String why;
        juce::File work, copy;
        juce::int64 bytes = 0;
        juce::String digest;

        JUCE_DECLARE_NON_COPYABLE (PrivateCopy)
    };
}

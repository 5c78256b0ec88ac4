/*
 * Makes a private, hashed copy of a file named by a less privileged caller. The constructor opens
 * the path with openWithoutLinks and checks its size. It then makes a mkdtemp folder, creates the
 * copy there, copies through the same descriptor while hashing, and finally records the size and
 * digest. Any failing step sets problem and why and stops. Because work and copy are set as soon
 * as each exists, the destructor removes whatever was made, even after a failure.
 */
#include "install/PrivateCopy.h"

#include "platform/Sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hub
{
    namespace
    {
        // Owns a descriptor and closes it on scope exit; release hands the descriptor out so it is
        // not closed here.
        struct Descriptor
        {
            int fd = -1;
            explicit Descriptor (int f = -1) : fd (f) {}
            ~Descriptor() { if (fd >= 0) ::close (fd); }
            Descriptor (const Descriptor&) = delete;
            Descriptor& operator= (const Descriptor&) = delete;
            int release() { const int f = fd; fd = -1; return f; }
        };

        // Loops until every byte is written, since write may take fewer; EINTR retries, and a
        // zero-byte write counts as failure so the loop cannot spin.
        bool writeAll (int fd, const char* data, size_t size)
        {
            while (size > 0)
            {
                const auto n = ::write (fd, data, size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                data += n;
                size -= (size_t) n;
            }
            return true;
        }

        juce::String systemWords (int error) { return juce::String (std::strerror (error)); }
    }

    int PrivateCopy::openWithoutLinks (const juce::String& path, Problem& problem, juce::String& why)
    {
        const std::string text = path.toStdString();
        if (text.empty() || text[0] != '/')
        {
            problem = Problem::badPath;
            why = "not an absolute path: " + path;
            return -1;
        }

        std::vector<std::string> parts;
        // Splits the text after the leading slash into components. For "/a/b" this gives "a" then
        // "b", and start reaches 5, past the end. A trailing slash or a lone "/" yields a final
        // empty component, which the check below refuses.
        for (size_t start = 1; start <= text.size();)
        {
            auto end = text.find ('/', start);
            if (end == std::string::npos)
                end = text.size();
            parts.push_back (text.substr (start, end - start));
            start = end + 1;
        }
        for (auto& p : parts)
            if (p.empty() || p == "." || p == "..")
            {
                problem = Problem::badPath;
                why = "an empty, \".\" or \"..\" step in " + path;
                return -1;
            }

        Descriptor dir (::open ("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0)
        {
            const int e = errno;
            problem = Problem::unreadable;
            why = "cannot open /: " + systemWords (e);
            return -1;
        }

        // Every component but the last must be a real folder, each opened relative to the one
        // before, so no part of the path is looked up by name again.
        for (size_t i = 0; i + 1 < parts.size(); ++i)
        {
            Descriptor next (::openat (dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.fd < 0)
            {
                // A link opened with O_NOFOLLOW fails with ELOOP; with O_DIRECTORY some
                // systems say ENOTDIR instead. Either way the step is not a real folder.
                const int e = errno;
                const bool notFolder = e == ELOOP || e == ENOTDIR;
                problem = notFolder ? Problem::notAFile : Problem::unreadable;
                why = notFolder ? "a link or not a folder: " + juce::String (parts[i]) + " in " + path
                                : "cannot open " + juce::String (parts[i]) + " in " + path + ": " + systemWords (e);
                return -1;
            }
            ::close (dir.fd);
            // The old folder is closed before the new one takes its place; release keeps next's
            // destructor from closing it a second time.
            dir.fd = next.release();
        }

        // O_NONBLOCK keeps a fifo from hanging the open, and O_NOCTTY keeps a terminal from
        // becoming the controlling one.
        Descriptor file (::openat (dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.fd < 0)
        {
            const int e = errno;
            problem = e == ELOOP ? Problem::notAFile : Problem::unreadable;
            why = e == ELOOP ? "a link: " + path : "cannot open " + path + ": " + systemWords (e);
            return -1;
        }
        struct stat info {};
        // fstat on the open descriptor judges the very object that will be read.
        if (::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            problem = Problem::notAFile;
            why = "not a regular file: " + path;
            return -1;
        }
        // Reads from here on may block as reads of a file do.
        ::fcntl (file.fd, F_SETFL, ::fcntl (file.fd, F_GETFL) & ~O_NONBLOCK);
        return file.release();
    }

    PrivateCopy::PrivateCopy (const juce::String& path, const juce::File& workParent,
                              const juce::String& copyName, juce::int64 maxBytes)
    {
        Descriptor in (openWithoutLinks (path, problem, why));
        if (in.fd < 0)
            return;

        struct stat info {};
        // The size measured here is also the limit the copy loop holds the file to.
        if (::fstat (in.fd, &info) != 0 || info.st_size > maxBytes)
        {
            fail (Problem::tooLarge, "larger than " + juce::String (maxBytes) + " bytes: " + path);
            return;
        }

        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; afterwards it
        // holds the new folder's name.
        std::string pattern = workParent.getChildFile ("tarvo-fernhall.XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            const int e = errno;
            fail (Problem::copyFailed, "cannot make a private folder in " + workParent.getFullPathName() + ": " + systemWords (e));
            return;
        }
        // Recorded at once so that the destructor removes the folder whatever fails next.
        work = juce::File (juce::String (pattern));
        const auto target = work.getChildFile (copyName);

        // O_EXCL with O_NOFOLLOW refuses an existing entry or a link at the target name.
        Descriptor out (::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0)
        {
            const int e = errno;
            fail (Problem::copyFailed, "cannot create the private copy: " + systemWords (e));
            return;
        }
        // Set only once this process has created the file, so the destructor never unlinks
        // something it did not make.
        copy = target;

        Sha256 sha;
        std::vector<char> buffer (1 << 20);
        juce::int64 total = 0;
        for (;;)
        {
            const auto n = ::read (in.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                const int e = errno;
                fail (Problem::copyFailed, "cannot read " + path + ": " + systemWords (e));
                return;
            }
            if (n == 0)
                break;
            total += n;
            // For a file measured at 100 bytes, a read that brings the total to 101 fails here,
            // before that chunk is written.
            if (total > maxBytes || total > (juce::int64) info.st_size)
            {
                fail (Problem::tooLarge, path + " grew while it was copied");
                return;
            }
            // The hash is fed exactly the chunk just written, so the digest matches the copy.
            if (! writeAll (out.fd, buffer.data(), (size_t) n) || ! sha.update (buffer.data(), (size_t) n))
            {
                const int e = errno;
                fail (Problem::copyFailed, "cannot write the private copy: " + systemWords (e));
                return;
            }
        }
        // fsync comes before close so the copy is on disk before it is reported; release keeps the
        // Descriptor from closing it again.
        if (::fsync (out.fd) != 0 || ::close (out.release()) != 0)
        {
            const int e = errno;
            fail (Problem::copyFailed, "cannot write the private copy: " + systemWords (e));
            return;
        }
        bytes = total;
        // A copy whose hash cannot be finished is refused even though its bytes were written.
        digest = sha.finish();
        if (digest.isEmpty())
            fail (Problem::copyFailed, "no digest of the private copy");
    }

    PrivateCopy::~PrivateCopy()
    {
        // rmdir succeeds only on an empty folder, so the copy is unlinked first.
        if (copy != juce::File())
            ::unlink (copy.getFullPathName().toRawUTF8());
        if (work != juce::File())
            ::rmdir (work.getFullPathName().toRawUTF8());
    }

    bool PrivateCopy::fail (Problem p, const juce::String& text)
    {
        problem = p;
        why = text;
        return false;
    }
}

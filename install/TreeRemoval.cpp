/*
 * Removes a path without following links. remove lstats the path and unlinks anything that is not
 * a folder. For a folder, it grants the owner full access, opens it with O_NOFOLLOW and lets
 * emptyFolder take the contents down depth first through descriptors, then calls rmdir. An entry
 * that vanished meanwhile (ENOENT) counts as removed at every step.
 */
#include "install/TreeRemoval.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hub
{
    namespace
    {
        // Empties the folder open as `dirFd` (which this call closes), depth first.
        // Each sub-folder is opened relative to its parent with O_NOFOLLOW, so a link
        // swapped in while we work is never entered.
        bool emptyFolder (int dirFd, int depth)
        {
            // Past 512 levels the folder is left as it is and reported as not emptied.
            if (depth > 512)
            {
                ::close (dirFd);
                return false;
            }

            // From here the DIR owns dirFd, and closedir at the end closes it.
            DIR* dir = ::fdopendir (dirFd);
            if (dir == nullptr)
            {
                ::close (dirFd);
                return false;
            }

            // Names are collected before anything is removed, so no unlinking happens while
            // readdir is still running.
            std::vector<std::string> names;
            while (auto* e = ::readdir (dir))
            {
                const std::string name (e->d_name);
                if (name != "." && name != "..")
                    names.push_back (name);
            }

            bool ok = true;
            const int fd = ::dirfd (dir);
            for (const auto& name : names)
            {
                struct stat st {};
                if (::fstatat (fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                {
                    ok = ok && errno == ENOENT;
                    continue;
                }

                if (S_ISDIR (st.st_mode))
                {
                    // Owner read, write and search are added so the folder can be listed and
                    // emptied; a failure here is ignored.
                    if ((st.st_mode & S_IRWXU) != S_IRWXU && ::fchmodat (fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0) != 0)
                    {
                        // Not ours to open up: opening it below decides whether it goes.
                    }

                    const int child = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child < 0)
                    {
                        ok = false;
                        continue;
                    }
                    // The recursive call comes first so it runs even after an earlier failure. The
                    // folder's own removal is tried either way and simply fails if something
                    // stayed inside.
                    ok = emptyFolder (child, depth + 1) && ok;
                    if (::unlinkat (fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                        ok = false;
                }
                else if (::unlinkat (fd, name.c_str(), 0) != 0 && errno != ENOENT)
                {
                    ok = false;
                }
            }

            ::closedir (dir);
            return ok;
        }
    }

    bool TreeRemoval::remove (const juce::File& path)
    {
        const auto full = path.getFullPathName();
        if (full.isEmpty())
            return false;

        const char* p = full.toRawUTF8();
        struct stat st {};
        if (::lstat (p, &st) != 0)
            return errno == ENOENT;

        if (! S_ISDIR (st.st_mode))
            return ::unlink (p) == 0 || errno == ENOENT;

        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            (void) ::chmod (p, (st.st_mode & 07777) | S_IRWXU);

        const int fd = ::open (p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;

        const bool emptied = emptyFolder (fd, 0);
        // rmdir is tried even when emptying failed, and both must succeed for the result to be
        // true.
        return (::rmdir (p) == 0 || errno == ENOENT) && emptied;
    }
}

// fernhall-system-install: puts checked plug-in bundles into the system's VST3 folder.
// Started by the manager through pkexec (so as root), with exactly two arguments:
//
//   fernhall-system-install <staging folder> <target folder>
//
// <staging folder> holds the bundles the manager has unpacked from a signed package
// and checked; it belongs to the user and is therefore not trusted here: it is only
// read, never followed through a link, and what it holds is checked again after it
// has been copied. <target folder> must be the system VST3 folder exactly; anything
// else is refused before anything is written.
//
// The copy goes into a new staging folder inside the target folder (one file system,
// owned by root, mode 0700): regular files, folders and links that stay inside their
// bundle, nothing else; modes become 0755 for folders and executables, 0644 for other
// files. Every copied bundle must carry a bundle id beginning with "de.tarvo.". Then
// the bundles are swapped in one by one (hub::BundleSwap: all or none, rolled back on
// failure, repaired at the next run after a crash). What an earlier run left in the
// folder is repaired first.
//
// Exit codes: 0 installed; 2 wrong arguments or target; 3 the staging folder is not a
// usable set of bundles; 4 the copy failed; 5 the swap failed (the old bundles kept).
// One line on standard output says why, in the manager's words.
#include "install/BundleInstall.h"
#include "install/BundleSwap.h"
#include "install/TreeRemoval.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef FERNHALL_SYSTEM_VST3_FOLDER
#define FERNHALL_SYSTEM_VST3_FOLDER "/usr/lib/vst3"
#endif

namespace
{
    constexpr int maxEntries = 20000;
    constexpr int maxDepth = 64;

    int say (int code, const juce::String& text)
    {
        std::printf ("%s\n", text.toRawUTF8());
        std::fflush (stdout);
        return code;
    }

    // A link target that stays inside its bundle when the link sits `depth` folders
    // below the bundle's top: relative, no climbing above the bundle, no ".." after a
    // descent (it could climb through another link).
    bool linkStaysInside (const std::string& target, int depth)
    {
        if (target.empty() || target[0] == '/')
            return false;
        int level = depth;
        bool descended = false;
        size_t start = 0;
        while (start <= target.size())
        {
            auto end = target.find ('/', start);
            if (end == std::string::npos)
                end = target.size();
            const auto part = target.substr (start, end - start);
            if (part == "..")
            {
                if (descended || --level < 0)
                    return false;
            }
            else if (! part.empty() && part != ".")
            {
                descended = true;
            }
            start = end + 1;
        }
        return true;
    }

    struct Copier
    {
        int entries = 0;
        juce::String failure;

        bool fail (const juce::String& why)
        {
            if (failure.isEmpty())
                failure = why;
            return false;
        }

        bool copyFile (int fromDir, const char* name, int toDir, mode_t mode, off_t size)
        {
            const int in = ::openat (fromDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (in < 0)
                return fail (juce::String ("cannot open ") + name);
            struct stat st {};
            if (::fstat (in, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_size != size)
            {
                ::close (in);
                return fail (juce::String (name) + " changed while it was copied");
            }
            const mode_t outMode = (mode & 0111) != 0 ? 0755 : 0644;
            const int out = ::openat (toDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, outMode);
            if (out < 0)
            {
                ::close (in);
                return fail (juce::String ("cannot create ") + name);
            }
            char buffer[65536];
            bool ok = true;
            for (;;)
            {
                const auto n = ::read (in, buffer, sizeof buffer);
                if (n == 0)
                    break;
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    ok = false;
                    break;
                }
                for (ssize_t done = 0; done < n;)
                {
                    const auto w = ::write (out, buffer + done, (size_t) (n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                    {
                        ok = false;
                        break;
                    }
                    done += w;
                }
                if (! ok)
                    break;
            }
            (void) ::fchmod (out, outMode);
            ok = (::close (out) == 0) && ok;
            ::close (in);
            return ok ? true : fail (juce::String ("cannot write ") + name);
        }

        // Copies the folder open at `fromDir` into the new folder open at `toDir`.
        bool copyTree (int fromDir, int toDir, int depth)
        {
            if (depth > maxDepth)
                return fail ("the package is nested too deeply");
            const int listFd = ::dup (fromDir);
            DIR* dir = listFd >= 0 ? ::fdopendir (listFd) : nullptr;
            if (dir == nullptr)
                return fail ("cannot list the staging folder");
            // A duplicated descriptor shares its position with the original, which an
            // earlier listing may have moved to the end.
            ::rewinddir (dir);

            bool ok = true;
            while (ok)
            {
                errno = 0;
                auto* e = ::readdir (dir);
                if (e == nullptr)
                {
                    if (errno != 0)
                        ok = fail ("cannot list the staging folder");
                    break;
                }
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                if (++entries > maxEntries)
                {
                    ok = fail ("the package holds too many files");
                    break;
                }

                struct stat st {};
                if (::fstatat (fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                {
                    ok = fail ("cannot read " + juce::String (name));
                    break;
                }
                if (S_ISDIR (st.st_mode))
                {
                    if (::mkdirat (toDir, name.c_str(), 0755) != 0)
                    {
                        ok = fail ("cannot create " + juce::String (name));
                        break;
                    }
                    const int sub = ::openat (fromDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    const int subOut = ::openat (toDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    ok = sub >= 0 && subOut >= 0 ? copyTree (sub, subOut, depth + 1) : fail ("cannot open " + juce::String (name));
                    if (subOut >= 0) { (void) ::fchmod (subOut, 0755); ::close (subOut); }
                    if (sub >= 0) ::close (sub);
                }
                else if (S_ISREG (st.st_mode))
                {
                    ok = copyFile (fromDir, name.c_str(), toDir, st.st_mode, st.st_size);
                }
                else if (S_ISLNK (st.st_mode) && depth > 0)
                {
                    char target[4096] = {};
                    const auto n = ::readlinkat (fromDir, name.c_str(), target, sizeof target - 1);
                    // depth 1 is the bundle's top: a link there may name siblings only.
                    if (n <= 0 || ! linkStaysInside (std::string (target, (size_t) n), depth - 1)
                        || ::symlinkat (target, toDir, name.c_str()) != 0)
                        ok = fail ("the package holds a link that leaves its plug-in: " + juce::String (name));
                }
                else
                {
                    ok = fail ("the package holds a special file: " + juce::String (name));
                }
            }
            ::closedir (dir);
            return ok;
        }
    };
}

int main (int argc, char** argv)
{
    const juce::File systemFolder (FERNHALL_SYSTEM_VST3_FOLDER);
    if (argc != 3 || ! juce::File::isAbsolutePath (argv[1]) || ! juce::File::isAbsolutePath (argv[2]))
        return say (2, "usage: fernhall-system-install <staging folder> <target folder>");

    const juce::File staging (argv[1]);
    const juce::File target (argv[2]);
    if (target != systemFolder || juce::String (argv[2]) != systemFolder.getFullPathName())
        return say (2, "Only the system plug-in folder " + systemFolder.getFullPathName() + " is installed into here");

    // The bundles: the staging folder's direct children, each a real folder named *.vst3.
    const int from = ::open (staging.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return say (3, "The unpacked package could not be read - installation stopped");

    juce::StringArray bundles;
    if (DIR* dir = ::fdopendir (::dup (from)))
    {
        while (auto* e = ::readdir (dir))
        {
            const juce::String name = juce::CharPointer_UTF8 (e->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::fstatat (from, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (st.st_mode)
                || name.startsWithChar ('.') || ! name.endsWithIgnoreCase (".vst3"))
            {
                ::closedir (dir);
                ::close (from);
                return say (3, "The package holds files outside a .vst3 plug-in - installation stopped");
            }
            bundles.add (name);
        }
        ::closedir (dir);
    }
    bundles.sort (false);
    if (bundles.isEmpty())
    {
        ::close (from);
        return say (3, "The package holds no plug-in - installation stopped");
    }

    if (! target.isDirectory() && ! target.createDirectory().wasOk())
    {
        ::close (from);
        return say (4, "Could not create the system plug-in folder");
    }
    (void) hub::BundleSwap::cleanUp (target);

    // The copy, into a staging folder of our own inside the target folder.
    const auto tag = hub::BundleSwap::newTag();
    const auto ownStaging = hub::BundleSwap::stagingFolder (target, tag);
    if (::mkdir (ownStaging.getFullPathName().toRawUTF8(), 0700) != 0)
    {
        ::close (from);
        return say (4, "Could not prepare the system plug-in folder");
    }
    const int to = ::open (ownStaging.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Copier copier;
    const bool copied = to >= 0 && copier.copyTree (from, to, 0);
    if (to >= 0)
        ::close (to);
    ::close (from);
    if (! copied)
    {
        hub::TreeRemoval::remove (ownStaging);
        std::fprintf (stderr, "%s\n", copier.failure.toRawUTF8());
        return say (4, "Could not copy the plug-in into the system folder - installation stopped");
    }

    // Checked again on the copy, which only root can change now.
    hub::BundleSwap::Hooks hooks;
    hooks.identityOk = [] (const juce::File& bundle)
    {
        return hub::BundleInstall::acceptsId (hub::BundleInstall::bundleIdOf (bundle), {});
    };
    const auto swap = hub::BundleSwap::run (target, tag, bundles, hooks);
    if (! swap.ok)
    {
        if (swap.detail.isNotEmpty())
            std::fprintf (stderr, "%s\n", swap.detail.toRawUTF8());
        return say (swap.message == hub::BundleSwap::notProductMessage ? 3 : 5, swap.message);
    }
    return say (0, "Installed into " + target.getFullPathName());
}

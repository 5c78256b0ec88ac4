#include "platform/applyupdate/RootUpdate.h"

#include "install/PackageSignature.h"
#include "install/SignatureCheck.h"
#include "platform/SpawnArguments.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace hub
{
    namespace
    {
        RootUpdate::Result fail (RootUpdate::Status s, const juce::String& text)
        {
            return { s, text };
        }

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

        // Copies everything from `in` to `out`; false on a read or write error or when
        // more than `limit` bytes arrive (the file grew since it was measured).
        bool copyAll (int in, int out, juce::int64 limit)
        {
            std::vector<char> buffer (1 << 20);
            juce::int64 total = 0;
            for (;;)
            {
                const auto n = ::read (in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return false;
                if (n == 0)
                    return true;
                total += n;
                if (total > limit || ! writeAll (out, buffer.data(), (size_t) n))
                    return false;
            }
        }

        // The private folder and everything in it, removed when this goes out of scope.
        struct WorkFolder
        {
            std::string path;
            std::string copy;

            ~WorkFolder()
            {
                if (! copy.empty())
                    ::unlink (copy.c_str());
                if (! path.empty())
                    ::rmdir (path.c_str());
            }
        };

        int runTool (const juce::StringArray& args)
        {
            const SpawnArguments argv (args);
            const SpawnArguments envp (RootUpdate::toolEnvironment());

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

            pid_t pid = 0;
            const int started = ::posix_spawn (&pid, argv.first(), &actions, nullptr, argv.list(), envp.list());
            posix_spawn_file_actions_destroy (&actions);
            if (started != 0)
                return -1;

            int status = 0;
            while (::waitpid (pid, &status, 0) < 0)
                if (errno != EINTR)
                    return -1;
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        }
    }

    RootUpdate::Setup RootUpdate::standard()
    {
        Setup s;
        s.keys = PackageSignature::vendorKeys();
        s.packageTool = { "/usr/bin/apt-get", "install", "-y", "--no-install-recommends",
                          "-o", "DPkg::Lock::Timeout=120" };
        s.workParent = juce::File ("/var/tmp");
        return s;
    }

    juce::StringArray RootUpdate::toolEnvironment()
    {
        return { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8" };
    }

    RootUpdate::Result RootUpdate::run (const juce::String& packagePath, const juce::String& signature, const Setup& setup)
    {
        if (packagePath.isEmpty() || setup.packageTool.isEmpty())
            return fail (wrongUse, "usage: fernhall-apply-update <package.deb> <signature>");
        if (! packagePath.startsWithChar ('/') || ! packagePath.endsWith (".deb"))
            return fail (notAPackage, "not an absolute path to a .deb file: " + packagePath);
        if (signature.trim().isEmpty())
            return fail (notFromVendor, juce::String (SignatureCheck::notFromVendorMessage) + " (no signature)");

        // Open once, without following a link at the last step and without waiting on
        // a fifo; every later read goes through this descriptor.
        const int in = ::open (packagePath.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (in < 0)
            return fail (notAPackage, "cannot open " + packagePath + ": " + juce::String (std::strerror (errno)));
        struct stat info {};
        const bool regular = ::fstat (in, &info) == 0 && S_ISREG (info.st_mode);
        if (! regular || info.st_size > maxPackageBytes)
        {
            ::close (in);
            return fail (notAPackage, regular ? "the package is too large" : "not a regular file: " + packagePath);
        }
        ::fcntl (in, F_SETFL, ::fcntl (in, F_GETFL) & ~O_NONBLOCK);

        WorkFolder work;
        std::string pattern = setup.workParent.getChildFile ("tarvo-fernhall-update.XXXXXX").getFullPathName().toRawUTF8();
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            ::close (in);
            return fail (copyFailed, "cannot make a private folder in " + setup.workParent.getFullPathName());
        }
        work.path = pattern;
        work.copy = work.path + "/tarvo-fernhall-update.deb";

        const int out = ::open (work.copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool copied = out >= 0 && copyAll (in, out, maxPackageBytes) && ::fsync (out) == 0;
        if (out >= 0 && ::close (out) != 0)
            copied = false;
        ::close (in);
        if (! copied)
            return fail (copyFailed, "cannot copy the package into " + juce::String (work.path));

        const auto check = PackageSignature (setup.keys).check (juce::File (juce::String (work.copy)), signature);
        if (! check.ok)
            return fail (notFromVendor, check.message + " (" + check.status + ")");

        // Readable now that it is known to be the vendor's: the package manager reads
        // local packages as an unprivileged user where it can.
        if (::chmod (work.copy.c_str(), 0644) != 0 || ::chmod (work.path.c_str(), 0755) != 0)
            return fail (copyFailed, "cannot open the private copy for reading");

        auto args = setup.packageTool;
        args.add (juce::String (work.copy));
        const int code = runTool (args);
        if (code < 0)
            return fail (toolFailed, "cannot start " + setup.packageTool[0]);
        if (code != 0)
            return fail (toolFailed, setup.packageTool[0] + " ended with status " + juce::String (code));
        return { installed, "installed (key " + check.team + ")" };
    }
}

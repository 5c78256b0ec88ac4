/*
 * Starts a program detached from this process and returns its process id, or 0 when it was not
 * started. spawnNow refuses an empty argument list or a relative program path. It then uses
 * ProcessSpawn::startDetached where the system can detach fully, and otherwise a fork-and-exec
 * path that reports exec failure through a pipe. createSystem wraps spawnNow behind the
 * DetachedProcess interface.
 */
#include "platform/DetachedProcess.h"

#include "platform/ProcessSpawn.h"
#include "platform/SpawnArguments.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hub
{
    namespace
    {
        // Systems whose posix_spawn cannot give both a new session and a closed
        // descriptor table: fork, then in the child a new session, /dev/null on 0-2,
        // every other descriptor closed, and exec. A pipe with close-on-exec tells the
        // parent whether the exec worked.
        int spawnByFork (const SpawnArguments& argv)
        {
            // If execve fails, the child writes its errno into the write end. A successful exec
            // closes that end through close-on-exec, so the parent's read sees end-of-file.
            int report[2];
            if (::pipe (report) != 0)
                return 0;
            ::fcntl (report[0], F_SETFD, FD_CLOEXEC);
            ::fcntl (report[1], F_SETFD, FD_CLOEXEC);

            sigset_t defaults;
            // The set is gathered in the parent before fork, so the child only resets the signals
            // in it to their default action.
            ProcessSpawn::defaultSignals (defaults);

            pid_t pid = ::fork();
            if (pid == 0)
            {
                ::setsid();
                for (int s = 1; s < NSIG; ++s)
                    if (sigismember (&defaults, s) == 1)
                        ::signal (s, SIG_DFL);
                // The signal mask survives exec, so an empty mask unblocks every signal the parent
                // had blocked.
                sigset_t none;
                sigemptyset (&none);
                ::sigprocmask (SIG_SETMASK, &none, nullptr);

                int nullIn = ::open ("/dev/null", O_RDONLY);
                int nullOut = ::open ("/dev/null", O_WRONLY);
                if (nullIn < 0 || nullOut < 0)
                    ::_exit (127);
                ::dup2 (nullIn, 0);
                ::dup2 (nullOut, 1);
                ::dup2 (nullOut, 2);

                struct rlimit lim {};
                // Descriptors are closed up to the soft limit, capped at 65536, or up to 4096 when
                // the limit is unlimited or unknown; a limit of 1024 closes 3 through 1023.
                int top = ::getrlimit (RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                              ? (int) juce::jmin ((rlim_t) 65536, lim.rlim_cur) : 4096;
                // The pipe's write end stays open so that an exec failure can still be reported.
                for (int fd = 3; fd < top; ++fd)
                    if (fd != report[1])
                        ::close (fd);

                ::execve (argv.first(), argv.list(), ProcessSpawn::environment());
                int err = errno;
                (void) ! ::write (report[1], &err, sizeof (err));
                ::_exit (127);
            }

            ::close (report[1]);
            if (pid < 0)
            {
                ::close (report[0]);
                return 0;
            }

            int err = 0;
            ssize_t n;
            // The read is retried when a signal interrupts it. n is 0 when the pipe closed on a
            // successful exec and positive when the child wrote its errno.
            do { n = ::read (report[0], &err, sizeof (err)); } while (n < 0 && errno == EINTR);
            ::close (report[0]);
            if (n > 0)
            {
                // The exec failed; collect the child that has already exited.
                ::waitpid (pid, nullptr, 0);
                return 0;
            }
            return (int) pid;
        }
    }

    int DetachedProcess::spawnNow (const juce::StringArray& args)
    {
        // execve does not search the path, so only an absolute program path is accepted.
        if (args.isEmpty() || ! juce::File::isAbsolutePath (args[0]))
            return 0;

        return ProcessSpawn::detachesFully() ? ProcessSpawn::startDetached (args) : spawnByFork (SpawnArguments (args));
    }

    namespace
    {
        struct SystemDetachedProcess : DetachedProcess
        {
            int spawn (const juce::StringArray& args) override { return spawnNow (args); }
        };
    }

    std::shared_ptr<DetachedProcess> DetachedProcess::createSystem()
    {
        return std::make_shared<SystemDetachedProcess>();
    }
}

/*
 * Implements the launcher form of SystemInstaller: open appends the package path to the stored
 * command and starts it through ProcessSpawn::startDetached, and poll follows that child with
 * waitpid without blocking. The state is held in pid, code and ended; open resets all three, so a
 * previous launch is forgotten, and exitCode reads code as poll left it.
 */
#include "platform/SystemInstaller.h"

#include "platform/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <vector>

namespace hub
{
    namespace
    {
        // Starts `command` + the package path as a child process and follows it with
        // non-blocking waits.
        class ProcessLauncher final : public SystemInstaller
        {
        public:
            explicit ProcessLauncher (juce::StringArray commandIn) : command (std::move (commandIn)) {}

            // A launch that has already ended is reaped here so that no zombie is left behind; a
            // child that is still running is left alone.
            ~ProcessLauncher() override { reapIfEnded(); }

            bool open (const juce::File& package) override
            {
                reapIfEnded();
                pid = -1;
                code = -1;
                ended = false;

                if (command.isEmpty())
                    return false;

                juce::StringArray args (command);
                args.add (package.getFullPathName());

                // The launcher keeps nothing of the application: no open file or socket,
                // no terminal, the usual signals at their defaults. It stays this object's
                // child, waited for below.
                const int child = ProcessSpawn::startDetached (args);
                if (child <= 0)
                    return false;
                pid = child;
                return true;
            }

            State poll() override
            {
                // When no launch was started, or open failed, poll reports the launch as ended
                // without a code.
                if (pid <= 0)
                    return State::signalled;
                if (ended)
                    return code >= 0 ? State::exited : State::signalled;

                int status = 0;
                // WUNTRACED also reports a stopped child; that is answered as stopped and does not
                // mark the launch as ended.
                const auto r = ::waitpid (pid, &status, WNOHANG | WUNTRACED);
                if (r == 0)
                    return State::running;
                if (r < 0)
                {
                    if (errno == EINTR)
                        return State::running;
                    ended = true;   // lost track of it (already reaped elsewhere)
                    return State::signalled;
                }
                if (WIFSTOPPED (status))
                    return State::stopped;
                ended = true;
                if (WIFEXITED (status))
                {
                    // For example, an installer that exits with 1 gives exited and exitCode() 1,
                    // while a signal leaves code at -1.
                    code = WEXITSTATUS (status);
                    return State::exited;
                }
                return State::signalled;
            }

            int exitCode() const override { return code; }

        private:
            void reapIfEnded()
            {
                if (pid > 0 && ! ended)
                {
                    int status = 0;
                    if (::waitpid (pid, &status, WNOHANG) == pid)
                        ended = true;
                }
            }

            juce::StringArray command;
            pid_t pid = -1;
            int code = -1;
            bool ended = false;
        };
    }

    std::shared_ptr<SystemInstaller> SystemInstaller::createLauncher (const juce::StringArray& command)
    {
        return std::make_shared<ProcessLauncher> (command);
    }
}

/*
 * Checks a package's signature by running pkgutil --check-signature and collecting its output and
 * exit code for the caller to judge.
 */
#include "platform/SignatureChecker.h"

namespace hub
{
    namespace
    {
        class PkgutilChecker final : public SignatureChecker
        {
        public:
            Output check (const juce::File& package) override
            {
                Output out;
                juce::ChildProcess process;
                if (! process.start (juce::StringArray { "/usr/sbin/pkgutil", "--check-signature", package.getFullPathName() },
                                     juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                    return out;

                // If pkgutil could not start, the Output goes back untouched with started unset.
                out.started = true;
                out.text = process.readAllProcessOutput();
                // All output is read first; the wait for exit is then bounded by exitWaitMs.
                process.waitForProcessToFinish (exitWaitMs);
                out.exitCode = (int) process.getExitCode(); // 0 when it has not ended yet
                return out;
            }
        };
    }

    std::shared_ptr<SignatureChecker> SignatureChecker::createSystem()
    {
        return std::make_shared<PkgutilChecker>();
    }
}

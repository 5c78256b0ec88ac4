/*
 * Implements the privileged install by running an elevator program with the helper and the
 * helper's argument list, and builds that list and reads a refused prompt from an outcome.
 * createWith wraps both files in ElevatedHelper; run blocks while the helper works and returns an
 * Outcome whose started, output and exitCode show how far it got.
 */
#include "platform/PrivilegedInstall.h"

namespace hub
{
    namespace
    {
        class ElevatedHelper final : public PrivilegedInstall
        {
        public:
            ElevatedHelper (juce::File e, juce::File h) : elevator (std::move (e)), helper (std::move (h)) {}

            Outcome run (const Package& package, const juce::File& target) override
            {
                Outcome out;
                // If either file is missing, nothing is spawned and started stays false, so
                // wasRefused also stays false.
                if (! elevator.existsAsFile() || ! helper.existsAsFile())
                    return out;

                // An argument list: nothing here is ever read by a shell.
                juce::ChildProcess process;
                juce::StringArray args { elevator.getFullPathName(), helper.getFullPathName() };
                args.addArray (helperArguments (package, target));
                if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                    return out;

                out.started = true;
                // Output is read until the child closes it, and only then does the wait begin; a
                // child still running after waitMs is killed and exitCode stays -1.
                out.output = process.readAllProcessOutput();
                if (process.waitForProcessToFinish (waitMs))
                    out.exitCode = (int) process.getExitCode();
                else
                    process.kill();
                return out;
            }

        private:
            juce::File elevator, helper;
        };
    }

    juce::StringArray PrivilegedInstall::helperArguments (const Package& package, const juce::File& target)
    {
        juce::StringArray args;
        // The option comes before the positional words, so a downgrade gives six words after the
        // helper's path and any other install gives five.
        if (package.allowDowngrade)
            args.add (allowDowngradeOption);
        args.addArray ({ package.archive.getFullPathName(), package.product, package.version,
                         package.statementSignature, target.getFullPathName() });
        return args;
    }

    bool PrivilegedInstall::wasRefused (const Outcome& outcome)
    {
        // pkexec: 126 when the prompt was dismissed or not authorised, 127 when
        // authentication failed.
        return outcome.started && (outcome.exitCode == 126 || outcome.exitCode == 127);
    }

    std::shared_ptr<PrivilegedInstall> PrivilegedInstall::createWith (const juce::File& elevator, const juce::File& helper)
    {
        return std::make_shared<ElevatedHelper> (elevator, helper);
    }
}

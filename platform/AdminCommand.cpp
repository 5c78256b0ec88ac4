/*
 * Builds the AppleScript line for an elevated shell command, and runs a program directly while
 * collecting its output and exit code for the per-system runners.
 */
#include "platform/AdminCommand.h"

namespace hub
{
    juce::String AdminCommand::appleScriptFor (const juce::String& shellCommand)
    {
        // Backslashes are doubled before quotes are escaped, so the backslash added before each
        // quote is not doubled again.
        auto escaped = shellCommand.replace ("\\", "\\\\").replace ("\"", "\\\"");
        return "do shell script \"" + escaped + "\" with administrator privileges";
    }

    AdminCommand::Outcome AdminCommand::runProgram (const juce::StringArray& args)
    {
        Outcome out;
        juce::ChildProcess process;
        if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return out;

        out.started = true;
        out.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (waitMs);
        out.exitCode = (int) process.getExitCode(); // 0 when it has not ended in time
        return out;
    }
}

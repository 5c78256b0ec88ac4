#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace hub
{
    // Puts plug-in bundles into the system's plug-in folder with administrator rights:
    // one call of the fixed helper program "fernhall-system-install" (installed next
    // to the application) through the system's permission prompt, with two arguments
    // and no shell: an unpacked and checked staging folder, and the target folder. The
    // helper itself refuses any target but the system plug-in folder, checks the
    // bundles again and swaps them in. Blocks until it ends (at most waitMs, the
    // user's answer to the prompt included); run it on a worker thread.
    class PrivilegedInstall
    {
    public:
        struct Outcome
        {
            bool started = false;   // false: the prompt or the helper could not be started
            juce::String output;    // everything printed, standard error included; the helper's
                                    // last line is its verdict in the manager's words
            int exitCode = -1;      // the helper's exit code; -1 when not known
        };

        virtual ~PrivilegedInstall() = default;

        virtual Outcome run (const juce::File& staging, const juce::File& target) = 0;

        // True when the outcome says the user dismissed or was refused the prompt.
        static bool wasRefused (const Outcome& outcome);

        // This system's: on Linux /usr/bin/pkexec with the helper next to the running
        // executable; on macOS there is no such helper and nothing starts.
        // (platform/<system>/PrivilegedInstall<System>.cpp)
        static std::shared_ptr<PrivilegedInstall> createSystem();

        // Runs `elevator` (a program that takes the program to run and its arguments,
        // as pkexec does) with `helper`, the staging folder and the target folder.
        static std::shared_ptr<PrivilegedInstall> createWith (const juce::File& elevator, const juce::File& helper);

        static constexpr const char* helperName = "fernhall-system-install";
        static constexpr int waitMs = 300000;
    };
}

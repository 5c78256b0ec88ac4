#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace hub
{
    // Puts a signed plug-in package into the system's plug-in folder with administrator
    // rights: one call of the fixed helper program "fernhall-system-install" (installed
    // next to the application) through the system's permission prompt, with an argument
    // list and no shell. The helper is handed the downloaded archive itself, what its
    // signed statement names (product and version) and the statement's signature, never
    // anything unpacked: it makes a copy of its own that the user can no longer change,
    // checks size, digest and signature of that copy with the keys built into it, unpacks
    // it by the package rules, checks ids and versions and swaps the bundles in. It
    // refuses any target but the system plug-in folder. Blocks until it ends (at most
    // waitMs, the user's answer to the prompt included); run it on a worker thread.
    class PrivilegedInstall
    {
    public:
        struct Package
        {
            juce::File archive;                // the verified download (the user's file; only read)
            juce::String product;              // the catalog's product id the statement names
            juce::String version;              // the release's version the statement names
            juce::String statementSignature;   // the vendor's signature of the statement (base64)
            bool allowDowngrade = false;       // the user chose a release older than the installed one
        };

        struct Outcome
        {
            bool started = false;   // false: the prompt or the helper could not be started
            juce::String output;    // everything printed, standard error included; the helper's
                                    // last line is its verdict in the manager's words
            int exitCode = -1;      // the helper's exit code; -1 when not known
        };

        virtual ~PrivilegedInstall() = default;

        virtual Outcome run (const Package& package, const juce::File& target) = 0;

        // The helper's arguments after its own path, in order:
        //   [--allow-downgrade] <archive> <product> <version> <signature> <target>
        static juce::StringArray helperArguments (const Package& package, const juce::File& target);

        // True when the outcome says the user dismissed or was refused the prompt.
        static bool wasRefused (const Outcome& outcome);

        // This system's: on Linux /usr/bin/pkexec with the helper next to the running
        // executable; on macOS there is no such helper and nothing starts.
        // (platform/<system>/PrivilegedInstall<System>.cpp)
        static std::shared_ptr<PrivilegedInstall> createSystem();

        // Runs `elevator` (a program that takes the program to run and its arguments,
        // as pkexec does) with `helper` and helperArguments().
        static std::shared_ptr<PrivilegedInstall> createWith (const juce::File& elevator, const juce::File& helper);

        static constexpr const char* helperName = "fernhall-system-install";
        static constexpr const char* allowDowngradeOption = "--allow-downgrade";
        static constexpr int waitMs = 300000;
    };
}

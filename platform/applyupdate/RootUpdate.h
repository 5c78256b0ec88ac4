#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The root side of the manager's own update on Linux: installs one signed .deb
    // with the package manager. It runs as root (through pkexec, from the relaunch
    // script), so everything it is handed is treated as hostile: the path and the
    // signature come from the user's side, and the file at that path may be changed
    // by the user's processes at any moment.
    //
    // What run() does, in order, stopping at the first failure:
    //   1. the path must be absolute and end in ".deb"; a missing signature is a refusal;
    //   2. the file is opened without following a link at its last step and must be a
    //      regular file of at most maxPackageBytes;
    //   3. its bytes are copied through that open descriptor into a new folder of our
    //      own (mkdtemp in Setup::workParent, mode 700, the copy mode 600), so nothing
    //      the user can reach is read again after this point;
    //   4. the copy's signature is verified with Setup::keys (the vendor's keys built
    //      into this program); a copy that fails is deleted unread by anyone else;
    //   5. the folder and copy are opened for reading (755 / 644, owned by us, so the
    //      package manager's download user can read them and nobody else can change
    //      them) and the package tool is started with an argument list, no shell:
    //      Setup::packageTool followed by the copy's path; its exit status decides;
    //   6. the copy and its folder are removed whatever happened.
    //
    // Failures are values (Result); no exceptions. Not thread-safe (one run per process).
    class RootUpdate
    {
    public:
        enum Status
        {
            installed = 0,      // the package tool ended with status 0
            wrongUse = 2,       // arguments missing or malformed
            notAPackage = 3,    // not an absolute ".deb" path, a link, not a regular file, too large, unreadable
            notFromVendor = 4,  // no, malformed or wrong signature
            copyFailed = 5,     // the private copy could not be made
            toolFailed = 6      // the package tool could not be started or did not end with 0
        };

        struct Result
        {
            Status status = wrongUse;
            juce::String message;   // one line for the relaunch log
        };

        struct Setup
        {
            juce::StringArray keys;          // Ed25519 public keys, base64 (PackageSignature)
            juce::StringArray packageTool;   // full path and leading arguments; the copy's path is added
            juce::File workParent;           // where the private folder is made
        };

        // The shipped program's setup: the vendor's keys, apt-get installing the copy
        // without recommended packages and waiting up to two minutes for another
        // package run to end, and /var/tmp (on disk, not in memory).
        static Setup standard();

        static Result run (const juce::String& packagePath, const juce::String& signature, const Setup& setup);

        // The environment the package tool runs with: nothing inherited.
        static juce::StringArray toolEnvironment();

        static constexpr juce::int64 maxPackageBytes = (juce::int64) 1 << 30;
    };
}

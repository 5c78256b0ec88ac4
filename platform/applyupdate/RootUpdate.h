#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The root side of the manager's own update on Linux: installs one signed .deb
    // with the package manager. It runs as root (through pkexec, from the relaunch
    // script), so everything it is handed is treated as hostile: the path, the version
    // and the signature come from the user's side, and the file at that path may be
    // changed by the user's processes at any moment.
    //
    // What run() does, in order, stopping at the first failure:
    //   1. the path must be absolute and end in ".deb"; a missing signature is a refusal;
    //   2. the file is opened one path component at a time without following a link at
    //      any step, must be a regular file of at most maxPackageBytes, and its bytes are
    //      copied through that descriptor into a new folder of our own (PrivateCopy:
    //      mkdtemp in Setup::workParent, mode 700, the copy mode 600), so nothing the
    //      user can reach is read again after this point;
    //   3. the copy's statement is verified with Setup::keys (the vendor's keys built
    //      into this program): a manager package ("tarvo-manager") of the given version
    //      for "linux", with the copy's size and SHA-256. A signature made for anything
    //      else (a plug-in archive, the catalog, another version, other bytes) fails;
    //   4. the copy's control fields (dpkg-deb --field) must name the manager's package
    //      (Setup::packageName), this machine's architecture (dpkg --print-architecture)
    //      and exactly the signed version, which must be newer than the installed
    //      package's (Setup::installedQuery, else Setup::ownVersion) by
    //      dpkg --compare-versions;
    //   5. the folder and copy are opened for reading (755 / 644, owned by us, so the
    //      package manager's download user can read them and nobody else can change
    //      them) and the package tool is started: Setup::packageTool followed by the
    //      copy's path; its exit status decides;
    //   6. the copy and its folder are removed whatever happened.
    // Every program is started with an argument list and a fixed environment, never
    // through a shell.
    //
    // Failures are values (Result); no exceptions. Not thread-safe (one run per process).
    class RootUpdate
    {
    public:
        enum Status
        {
            installed = 0,      // the package tool ended with status 0
            wrongUse = 2,       // arguments missing or malformed
            notAPackage = 3,    // not an absolute ".deb" path, a link on the way, not a regular
                                // file, too large, unreadable, or no readable control fields
            notFromVendor = 4,  // no, malformed or wrong signature of the package's statement
            copyFailed = 5,     // the private copy could not be made
            toolFailed = 6,     // the package tool could not be started or did not end with 0
            wrongPackage = 7,   // another package, another architecture or another version than signed
            notNewer = 8        // not newer than the installed manager
        };

        struct Result
        {
            Status status = wrongUse;
            juce::String message;   // one line for the relaunch log
        };

        struct Setup
        {
            juce::StringArray keys;           // Ed25519 public keys, base64 (PackageSignature)
            juce::StringArray packageTool;    // full path and leading arguments; the copy's path is added
            juce::File workParent;            // where the private folder is made
            juce::String packageName;         // the manager's Debian package
            juce::String dpkg;                // full path of dpkg (architecture, version order)
            juce::String dpkgDeb;             // full path of dpkg-deb (control fields)
            juce::StringArray installedQuery; // prints the installed package's version
            juce::String ownVersion;          // this program's version, when the query answers nothing
        };

        // The shipped program's setup: the vendor's keys, apt-get installing the copy
        // without recommended packages and waiting up to two minutes for another
        // package run to end, /var/tmp (on disk, not in memory), "tarvo-fernhall", the
        // system's dpkg tools and dpkg-query for the installed version.
        static Setup standard();

        static Result run (const juce::String& packagePath, const juce::String& version,
                           const juce::String& signature, const Setup& setup);

        // The environment every program started here runs with: nothing inherited.
        static juce::StringArray toolEnvironment();

        static constexpr juce::int64 maxPackageBytes = (juce::int64) 1 << 30;
    };
}

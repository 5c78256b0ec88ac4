#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The root side of installing a plug-in into the system's VST3 folder (the program
    // fernhall-system-install, started through pkexec). Everything it is handed comes
    // from the user's side and is treated as hostile; it trusts only the keys built into
    // it and what it has copied itself.
    //
    // What run() does, in order, stopping at the first failure (nothing in the system
    // folder changes before step 6, and a failure there rolls back):
    //   1. the target must be the system folder exactly; archive, product, version and
    //      signature must be given;
    //   2. the archive is copied into a folder only root can reach (PrivateCopy: the
    //      given path opened one component at a time, no link followed at any step, a
    //      regular file of at most maxArchiveBytes; the SHA-256 taken of the bytes
    //      copied). The user's file is never read again;
    //   3. the copy's statement is verified with Setup::keys: a plug-in archive of this
    //      product and version for this system's platform, with the copy's size and
    //      digest. An unsigned archive, a signature of other bytes, of another product
    //      or version, of the manager's package or of the catalog all fail here;
    //   4. the system folder is created if missing (mode 0755 whatever the caller's
    //      umask; a link or a file in its place is refused) and what an earlier run left
    //      in it repaired (BundleSwap::cleanUp);
    //   5. the copy is unpacked by the package rules (PackageArchive: modes made safe,
    //      size and entry limits, sparse and lying headers refused, nothing outside a
    //      .vst3 bundle) into a staging folder inside the system folder; every bundle
    //      must carry a vendor id ("de.tarvo.") and the signed version; a release older
    //      than the product's bundles already in the system folder is refused unless
    //      the user chose it (allowDowngrade);
    //   6. the bundles are swapped in, all or none (BundleSwap).
    //
    // Failures are values; any thread, one run at a time.
    class SystemFolderInstall
    {
    public:
        enum Status
        {
            installed = 0,
            wrongUse = 2,             // arguments missing, or a target other than the system folder
            refused = 3,              // the package: unreadable, a link, too large, against the archive
                                      // rules, another vendor's or another version's bundles
            copyFailed = 4,           // the private copy or the system folder could not be made
            swapFailed = 5,           // the swap failed; the installed bundles were kept
            notFromVendor = 6,        // the statement's signature does not verify
            olderThanInstalled = 7    // a downgrade the user did not choose
        };

        struct Arguments
        {
            juce::String archive;             // path of the downloaded archive (the user's)
            juce::String product;             // what its statement names
            juce::String version;
            juce::String signature;           // the statement's signature, base64
            juce::String target;              // must be Setup::systemFolder exactly
            bool allowDowngrade = false;
        };

        struct Setup
        {
            juce::StringArray keys;           // Ed25519 public keys, base64
            juce::File systemFolder;          // the only folder installed into
            juce::File workParent;            // where the private copy's folder is made
            juce::String platform;            // the platform word the statement must name
        };

        struct Result
        {
            Status status = wrongUse;
            juce::String message;             // one line in the manager's words
            juce::String detail;              // for the log (standard error)
        };

        // The vendor's keys, `systemFolder`, /var/tmp and this system's platform word.
        static Setup standard (const juce::File& systemFolder);

        static Result run (const Arguments& arguments, const Setup& setup);

        static constexpr juce::int64 maxArchiveBytes = (juce::int64) 2 << 30;
        static constexpr const char* unreadableMessage = "The downloaded package could not be read - installation stopped";
        static constexpr const char* copyFailedMessage = "Could not copy the package for the system folder - installation stopped";
        static constexpr const char* folderFailedMessage = "Could not create the system plug-in folder";
    };
}

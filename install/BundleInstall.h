#pragma once

#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "scan/FolderScan.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace hub
{
    // The install step for plug-in archives (PackageKind::bundleArchive): a verified and
    // signature-checked package is unpacked into a staging folder inside the target
    // plug-in folder (so on its file system), every bundle is judged (judgeBundle), and
    // the bundles are swapped in one by one with BundleSwap, all or none. Nothing is
    // written outside the target folder; a refusal or failure leaves the folder as it was.
    //
    // Which bundles belong: a bundle id must begin with "de.tarvo."; when the product's
    // ids are known (the product table lists them) it must also be one of them. Every
    // bundle must carry the release's version (read as the scan reads it: Info.plist,
    // else moduleinfo.json), so that what is installed is what the signed statement
    // named. A release older than what is installed needs the user's explicit choice
    // (downgradeRefusal); the install job asks before the download and again before
    // the swap.
    //
    // Stateless; every member blocks and may run on any thread except the message thread.
    class BundleInstall
    {
    public:
        struct Request
        {
            juce::File package;              // the verified archive
            juce::File folder;               // the plug-in folder the bundles go into
            juce::StringArray bundleIds;     // the product's ids; empty: any of the vendor's
            juce::String version;            // the release's version, which every bundle must carry
        };

        // The verdict on one unpacked bundle.
        struct BundleVerdict
        {
            bool ok = false;
            juce::String id, version;        // as read from the bundle
            juce::String message;            // the refusal in the app's words; empty when ok
            juce::String detail;             // for the log
        };

        struct Result
        {
            bool ok = false;
            bool cancelled = false;
            juce::StringArray bundles;       // bundle folder names, in package order
            juce::StringArray ids;           // their bundle ids, in the same order (when checked)
            juce::String message;            // in the app's words; empty when ok
            juce::String detail;             // for the log
        };

        // Files unpacked so far, of all (the archive's entries), then bundles swapped in.
        using Progress = std::function<void (int done, int total)>;
        using ShouldStop = std::function<bool()>;

        // Unpacks `request.package` into a staging folder in `request.folder` (created,
        // with its parents, when missing), checks the bundles and swaps them in.
        // `faultPoint` is handed to the swap (tests only).
        static Result run (const Request& request, const Progress& unpacked, const Progress& swapped,
                           const ShouldStop& shouldStop,
                           const std::function<bool (const juce::String& step)>& faultPoint = {});

        // Unpacks and checks only, into `staging` (which must not exist yet), so that a
        // package bound for the system folder is refused before the password is asked
        // for. On failure nothing is left at `staging`.
        static Result unpackAndCheck (const juce::File& package, const juce::File& staging,
                                      const juce::StringArray& bundleIds, const juce::String& version,
                                      const Progress& unpacked, const ShouldStop& shouldStop);

        // Whether a bundle id may be installed for a product with these ids.
        static bool acceptsId (const juce::String& bundleId, const juce::StringArray& productIds);

        // Judges an unpacked bundle folder: its id (acceptsId; notProductMessage) and its
        // version, which must equal `releaseVersion` (Versions::compare; a bundle without
        // a version never does; wrongVersionMessage).
        static BundleVerdict judgeBundle (const juce::File& bundle, const juce::StringArray& productIds,
                                          const juce::String& releaseVersion);

        // The highest version of the product's bundles (these ids) in `paths`; empty when
        // none is installed.
        static juce::String installedVersion (const std::vector<FolderScan::SearchPath>& paths,
                                              const juce::StringArray& bundleIds);

        // The refusal of installing `release` over `installed`: empty when the release
        // is not older (the same version is a reinstall) or the user chose the older
        // version (`allowDowngrade`); else downgradeMessage.
        static juce::String downgradeRefusal (const juce::String& release, const juce::String& installed,
                                              bool allowDowngrade);

        // "Version 1.0.0 is older than the installed version 1.0.5 - confirm the
        // downgrade to install it"
        static juce::String downgradeMessage (const juce::String& release, const juce::String& installed);

        // "The package holds version 1.0.0 instead of 1.1.0 - installation stopped", or
        // for a bundle without one "The package holds a plug-in without a version -
        // installation stopped".
        static juce::String wrongVersionMessage (const juce::String& found, const juce::String& release);

        // Where a product goes: the folder of `paths` that holds its installed bundle
        // (of several, the one with the highest version; the earlier on a tie), else
        // the first user folder for VST3. An empty file when neither exists.
        static FolderScan::SearchPath targetFor (const std::vector<FolderScan::SearchPath>& paths,
                                                 const juce::StringArray& bundleIds);

        // Finishes or undoes what an interrupted install left in each of these folders
        // (BundleSwap::cleanUp); folders that are missing or not writable are skipped.
        // Call at start, before the first scan.
        static void repairFolders (const std::vector<FolderScan::SearchPath>& paths);

        static constexpr const char* vendorIdPrefix = "de.tarvo.";
        static constexpr const char* noFolderMessage = "There is no plug-in folder to install into";
        static constexpr const char* folderFailedMessage = "Could not create the plug-in folder - installation stopped";
    };
}

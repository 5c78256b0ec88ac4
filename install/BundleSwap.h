#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hub
{
    // Puts unpacked bundles into a plug-in folder by rename, all of them or none, so
    // that a crash or kill at any moment leaves under each bundle's name either the
    // complete old bundle or the complete new one, never neither, and the next start
    // (cleanUp) makes the whole package old or new again.
    //
    // Names in the plug-in folder F, for one swap with tag T (letters and digits only;
    // none of them ends in ".vst3", so the folder scan never takes them for bundles):
    //   F/.fernhall-staging-T        the staging folder: the unpacked bundles, and once
    //                                the swap has begun the journal ".fernhall-journal"
    //                                (the package's bundle names, one a line)
    //   F/.X.fernhall-backup-T       the old bundle X, set aside
    //   F/.fernhall-finished-T       the staging folder renamed: the commit point
    //
    // The swap (run), in this order; each step is preceded by faultPoint(step):
    //   "flush"        file contents of the staging folder written to disk
    //   "journal"      journal written and flushed
    //   "backup X"     F/X (if there is one) renamed to its backup       } per bundle,
    //   "move X"       staging/X renamed to F/X                          } in package order
    //   "commit"       staging folder renamed to .fernhall-finished-T
    //   "remove backup X"   backups removed
    //   "finish"       .fernhall-finished-T removed
    // The plug-in folder is flushed (fsync) after every rename.
    //
    // What a state means, and what cleanUp does with it (per tag):
    //   finished folder present        committed: every new bundle is in place; backups
    //                                  and the finished folder are removed.
    //   staging folder, no finished    not committed: undone. For every bundle named by
    //                                  the journal or by a backup: with a backup, the new
    //                                  bundle (if in place) goes back into staging
    //                                  ("undo X") and the backup back to its name
    //                                  ("restore X"); without a backup, a journal bundle
    //                                  missing from staging was a first install and goes
    //                                  back into staging. Then the staging folder is
    //                                  removed. Every step can be repeated after a crash.
    //   backups only                   left over by hand: a backup whose bundle name is
    //                                  missing is restored; one whose bundle is in place
    //                                  is removed.
    // A failing step before the commit rolls back the same way at once. Tags name the
    // process that made them; cleanUp leaves alone the tags of processes still running.
    class BundleSwap
    {
    public:
        struct Hooks
        {
            // Judges each unpacked bundle (staging/X) before anything is moved; false
            // refuses the whole package. Required: without it every package is refused.
            std::function<bool (const juce::File& bundle)> identityOk;
            // Bundles in place so far, of all.
            std::function<void (int done, int total)> progress;
            // Called before each step with its name (see above); false makes the step
            // fail as a failing system call would. Tests only; empty in the product.
            std::function<bool (const juce::String& step)> faultPoint;
        };

        struct Result
        {
            bool ok = false;
            juce::String message;     // in the app's words; empty when ok
            juce::String detail;      // for the log: the step and the system's words
        };

        struct CleanUpReport
        {
            int restored = 0;         // old bundles put back under their names
            int removed = 0;          // backups, staging and finished folders removed
            int leftForLater = 0;     // tags whose process still runs, or steps that failed
        };

        // A new tag for one swap: "p" + this process's id + "t" + time and a counter.
        static juce::String newTag();

        static juce::File stagingFolder (const juce::File& folder, const juce::String& tag);
        static juce::File finishedFolder (const juce::File& folder, const juce::String& tag);
        static juce::File backupOf (const juce::File& folder, const juce::String& bundle, const juce::String& tag);

        // Whether a file name is one of the swap's own (staging, finished or backup).
        static bool isWorkName (const juce::String& fileName);

        // Moves `bundles` (file names of folders in stagingFolder(folder, tag)) into
        // `folder`, replacing bundles of the same names. On a refusal or failure before
        // the commit everything is rolled back and the staging folder removed; the result
        // says why. After the commit the result is ok even if a backup could not be
        // removed (cleanUp finishes that). Any thread except the message thread; blocks
        // for a disk flush and the renames.
        static Result run (const juce::File& folder, const juce::String& tag,
                           const juce::StringArray& bundles, const Hooks& hooks);

        // Finishes or undoes what swaps of ended processes left in `folder` (see above).
        // Call at start, before the folder is scanned or written. Any thread; blocking.
        static CleanUpReport cleanUp (const juce::File& folder,
                                      const std::function<bool (const juce::String& step)>& faultPoint = {});

        static constexpr const char* notProductMessage = "The package holds a plug-in that is not this product - installation stopped";
        static constexpr const char* incompleteMessage = "The unpacked package is incomplete - installation stopped";
        static constexpr const char* keptOldMessage    = "Could not put the new plug-in in place - the installed version was kept";
        static constexpr const char* repairLaterMessage = "Could not put the new plug-in in place - the plug-in folder is repaired at the next start";

        static constexpr const char* journalName = ".fernhall-journal";
    };
}

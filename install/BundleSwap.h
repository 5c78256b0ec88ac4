#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hub
{
    // Puts unpacked bundles into a plug-in folder, all of them or none, so that a crash
    // or kill at any moment leaves under each bundle's name the complete old bundle or
    // the complete new one, and the next start (cleanUp) makes the whole package old or
    // new again.
    //
    // Names in the plug-in folder F, for one swap with tag T (letters and digits; none of
    // them ends in ".vst3", so the folder scan never takes them for bundles):
    //   F/.fernhall-staging-T        the staging folder: the unpacked bundles, and once the
    //                                swap has begun the journal ".fernhall-journal": one
    //                                line per bundle, "<name>\t<inode of its new folder>"
    //   F/.fernhall-finished-T       the staging folder renamed: the commit point
    //   F/.X.fernhall-backup-T       the old bundle X set aside (only where the file
    //                                system has no atomic exchange)
    // Folders keep their inode through every rename, so the journal tells the new bundle
    // X from the old one wherever either lies.
    //
    // The swap (run), in this order; each step is preceded by faultPoint(step):
    //   "flush"            file contents of the staging folder written to disk
    //   "journal"          journal written and flushed
    //   per bundle X, in package order:
    //     "exchange X"     F/X and staging/X swap places in one step (old bundle now in
    //                      staging), when F/X exists and the file system can;
    //     "backup X"       otherwise F/X (if it exists) renamed to its backup, then
    //     "move X"         staging/X renamed to F/X
    //   "commit"           staging folder renamed to .fernhall-finished-T
    //   "remove backup X"  backups removed (two-rename case only)
    //   "finish"           .fernhall-finished-T (with the old bundles in it) removed
    // The plug-in folder is flushed (fsync) after every rename. Only between "backup X"
    // and "move X" is a name empty, and only on file systems without the exchange.
    //
    // What a state means, and what cleanUp does with it (per tag):
    //   finished folder present        committed: every new bundle is in place; backups and
    //                                  the finished folder are removed.
    //   staging folder, not finished   not committed: undone, bundle by bundle, looking
    //                                  at where the new folder (the journal's inode) and
    //                                  the old one lie:
    //                                    new in F, old in staging: exchanged back ("undo X")
    //                                    new in F, old in backup:  new into staging ("undo X"),
    //                                                              backup to F ("restore X")
    //                                    new in F, no old:         new into staging ("undo X")
    //                                    new in staging, backup:   backup to F ("restore X")
    //                                  then the staging folder is removed ("drop staging").
    //                                  Every step can be repeated after a crash.
    //   backups only                   left over by hand: a backup whose bundle name is
    //                                  missing is restored; one whose bundle is there is
    //                                  removed.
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
            // False: the two renames even where the atomic exchange exists (what file
            // systems without it get); tests use it to walk that road too.
            bool atomicExchange = true;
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
        // At most maxTagLength characters, so every name above fits a file name.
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
        static constexpr int maxTagLength = 32;
        static constexpr int maxBundleNameBytes = 200;   // as the package reader allows
    };
}

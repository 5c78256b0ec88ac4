/*
 * Replaces bundles in a plug-in folder all or none, using names inside that folder as the record
 * of progress: a staging folder, a finished folder and hidden backups, each ending in one tag. run
 * validates the staged bundles, asks identityOk about each one, flushes the file system and writes
 * a journal of bundle names and staging inodes. For each bundle it then either atomically
 * exchanges the staged and installed folders or renames the old bundle to a backup and moves the
 * new one in. Renaming staging to the finished folder is the commit point: any failure before it
 * calls undo, which puts the old bundles back, and a failure after it only leaves leftovers.
 * cleanUp, run at start, groups the work names by tag and finishes committed swaps, undoes
 * uncommitted ones and settles lone backups, skipping tags whose process still runs.
 */
#include "install/BundleSwap.h"

#include "install/TreeRemoval.h"
#include "platform/DiskFlush.h"
#include "platform/FolderExchange.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace hub
{
    namespace
    {
        // Each work name ends with the tag, which listTags and isWorkName cut back out after the
        // prefix or marker.
        const juce::String stagingPrefix = ".fernhall-staging-";
        const juce::String finishedPrefix = ".fernhall-finished-";
        const juce::String backupMarker = ".fernhall-backup-";

        bool isTag (const juce::String& tag)
        {
            // A tag is a non-empty run of lowercase letters and digits of at most maxTagLength
            // characters, so it can hold neither a dot nor a separator.
            return tag.isNotEmpty() && tag.length() <= BundleSwap::maxTagLength
                && tag.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789");
        }

        // A plain bundle file name: "*.vst3" (any case), not hidden, no folder separator,
        // no control character.
        bool isBundleName (const juce::String& name)
        {
            // "a.vst3" (6 characters) passes, while a hidden name fails; the byte limit counts
            // UTF-8 bytes, so names with non-ASCII letters reach it sooner than their character
            // count suggests.
            if (name.length() <= 5 || name.startsWithChar ('.') || ! name.endsWithIgnoreCase (".vst3")
                || (int) name.getNumBytesAsUTF8() > BundleSwap::maxBundleNameBytes)
                return false;
            // Refuses '/', control characters below 0x20 and DEL (0x7f).
            for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p == '/' || *p < 0x20 || *p == 0x7f)
                    return false;
            return true;
        }

        const char* path (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

        bool present (const juce::File& f)
        {
            struct stat st {};
            // lstat does not follow links, so a dangling symlink still counts as present and is
            // never overwritten.
            return ::lstat (path (f), &st) == 0;
        }

        bool isRealFolder (const juce::File& f)
        {
            struct stat st {};
            // A symlink to a folder is not a real folder here, so a staged or staging name that is
            // a link is refused.
            return ::lstat (path (f), &st) == 0 && S_ISDIR (st.st_mode);
        }

        // The inode of a folder (not following a link); 0 when there is none.
        juce::uint64 inodeOf (const juce::File& f)
        {
            struct stat st {};
            if (::lstat (path (f), &st) != 0 || ! S_ISDIR (st.st_mode))
                return 0;
            // A real folder's inode is non-zero, so journal lines with 0 never match anything in
            // undo.
            return (juce::uint64) st.st_ino;
        }

        // Makes a folder's entries durable. Some file systems cannot fsync a folder;
        // that is not an error here.
        void flushFolder (const juce::File& folder)
        {
            // O_DIRECTORY makes the open fail on anything but a folder; every failure here is
            // ignored.
            const int fd = ::open (path (folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0)
            {
                (void) ::fsync (fd);
                ::close (fd);
            }
        }

        juce::String systemError (int err)
        {
            return juce::String::fromUTF8 (std::strerror (err));
        }

        // Steps report through this: the fault hook first, then the operation.
        struct Stepper
        {
            // Held by reference, so a Stepper must not outlive the hook it was built from;
            // `failure` keeps the text of the step that failed.
            const std::function<bool (const juce::String&)>& faultPoint;
            juce::String failure;

            bool allowed (const juce::String& step)
            {
                // With no hook every step is allowed; a hook returning false fails the named step
                // before anything changes.
                if (faultPoint == nullptr || faultPoint (step))
                    return true;
                failure = step + ": failed (fault point)";
                return false;
            }

            bool rename (const juce::String& step, const juce::File& from, const juce::File& to, const juce::File& folder)
            {
                if (! allowed (step))
                    return false;
                if (::rename (path (from), path (to)) != 0)
                {
                    failure = step + ": " + systemError (errno);
                    return false;
                }
                // Flushing the folder after each rename makes the new name durable before the next
                // step depends on it.
                flushFolder (folder);
                return true;
            }

            // An atomic exchange of two names; `unsupported` tells the caller to take the
            // two-rename road instead (nothing changed then).
            FolderExchange::Outcome exchange (const juce::String& step, const juce::File& a, const juce::File& b,
                                              const juce::File& folder)
            {
                // A step blocked by the fault hook reports `failed`, not `unsupported`, so the
                // caller rolls back instead of trying renames.
                if (! allowed (step))
                    return FolderExchange::failed;
                const auto outcome = FolderExchange::exchange (a, b);
                // errno is read right after the exchange call, before anything else can change it.
                if (outcome == FolderExchange::failed)
                    failure = step + ": " + systemError (errno);
                if (outcome == FolderExchange::exchanged)
                    flushFolder (folder);
                return outcome;
            }

            bool remove (const juce::String& step, const juce::File& what)
            {
                if (! allowed (step))
                    return false;
                if (! TreeRemoval::remove (what))
                {
                    failure = step + ": could not remove " + what.getFileName();
                    return false;
                }
                return true;
            }
        };

        struct JournalLine
        {
            // The inode is the new bundle's folder inode while it sat in staging; rename within
            // one file system keeps it, so it identifies the new bundle under any name.
            juce::String name;
            juce::uint64 inode = 0;
        };

        std::vector<JournalLine> readJournal (const juce::File& staging)
        {
            std::vector<JournalLine> lines;
            const auto journal = staging.getChildFile (BundleSwap::journalName);
            struct stat st {};
            // Only a regular file of at most 1 MiB is read; a link, a folder or a larger file
            // yields an empty journal.
            if (::lstat (path (journal), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_size > (1 << 20))
                return lines;
            for (const auto& line : juce::StringArray::fromLines (journal.loadFileAsString()))
            {
                // Each line is "name<TAB>inode"; lines with a bad bundle name or a number that is
                // empty, non-decimal or longer than 19 digits are skipped, and a repeated name
                // keeps its first line.
                const auto name = line.upToFirstOccurrenceOf ("\t", false, false);
                const auto number = line.fromFirstOccurrenceOf ("\t", false, false);
                if (! isBundleName (name) || number.isEmpty() || ! number.containsOnly ("0123456789") || number.length() > 19)
                    continue;
                bool known = false;
                for (const auto& l : lines)
                    known = known || l.name == name;
                if (! known)
                    lines.push_back ({ name, (juce::uint64) number.getLargeIntValue() });
            }
            return lines;
        }

        bool writeJournal (const juce::File& staging, const juce::StringArray& bundles, juce::String& failure)
        {
            juce::String text;
            for (const auto& b : bundles)
                text << b << "\t" << juce::String (inodeOf (staging.getChildFile (b))) << "\n";

            const auto journal = staging.getChildFile (BundleSwap::journalName);
            // O_CREAT | O_EXCL with O_NOFOLLOW fails when anything, a link included, already has
            // the journal's name, so an existing journal is never overwritten.
            const int fd = ::open (path (journal), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                failure = "journal: " + systemError (errno);
                return false;
            }
            const std::string bytes = text.toStdString();
            // Write, fsync and close are all attempted and all must succeed; the staging folder is
            // flushed afterwards so the journal's directory entry is durable too.
            bool ok = ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
            ok = ::fsync (fd) == 0 && ok;
            ok = ::close (fd) == 0 && ok;
            if (! ok)
                failure = "journal: could not be written";
            flushFolder (staging);
            return ok;
        }

        // What one tag has left in a folder.
        struct TagState
        {
            bool staging = false;
            bool finished = false;
            juce::StringArray backups;   // bundle names
        };

        std::map<juce::String, TagState> listTags (const juce::File& folder)
        {
            // One entry per tag; names that fit none of the three forms are ignored, and the map
            // orders tags by name.
            std::map<juce::String, TagState> tags;
            DIR* dir = ::opendir (path (folder));
            if (dir == nullptr)
                return tags;
            while (auto* e = ::readdir (dir))
            {
                const auto name = juce::String::fromUTF8 (e->d_name);
                if (name.startsWith (stagingPrefix) && isTag (name.substring (stagingPrefix.length())))
                    tags[name.substring (stagingPrefix.length())].staging = true;
                else if (name.startsWith (finishedPrefix) && isTag (name.substring (finishedPrefix.length())))
                    tags[name.substring (finishedPrefix.length())].finished = true;
                else if (name.startsWithChar ('.'))
                {
                    // lastIndexOf splits at the final marker; `at > 1` requires at least one
                    // character between the leading dot and the marker, which becomes the bundle
                    // name.
                    const int at = name.lastIndexOf (backupMarker);
                    if (at > 1)
                    {
                        const auto tag = name.substring (at + backupMarker.length());
                        const auto bundle = name.substring (1, at);
                        if (isTag (tag) && isBundleName (bundle))
                            tags[tag].backups.add (bundle);
                    }
                }
            }
            ::closedir (dir);
            return tags;
        }

        // Whether the process named by a tag still runs (another user's counts too).
        bool ownerRuns (const juce::String& tag)
        {
            // Only tags of the newTag form "p<digits>…" name a process; any other tag is treated
            // as abandoned.
            if (! tag.startsWithChar ('p'))
                return false;
            const auto digits = tag.substring (1).initialSectionContainingOnly ("0123456789");
            if (digits.isEmpty() || digits.length() > 9)
                return false;
            const int pid = digits.getIntValue();
            if (pid <= 0)
                return false;
            // Signal 0 sends nothing but checks that the pid exists; EPERM means it exists under
            // another user, so such a tag is also left alone.
            return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;
        }

        // Undoes an uncommitted swap (see the header). True when nothing of it is left.
        bool undo (const juce::File& folder, const juce::String& tag, Stepper& steps, BundleSwap::CleanUpReport* report)
        {
            const auto staging = BundleSwap::stagingFolder (folder, tag);
            auto lines = readJournal (staging);
            // Backups of this tag that the journal does not list are added with inode 0, so they
            // are restored but never taken for a new bundle in place.
            const auto backups = listTags (folder)[tag].backups;
            for (const auto& b : backups)
            {
                bool known = false;
                for (const auto& l : lines)
                    known = known || l.name == b;
                if (! known)
                    lines.push_back ({ b, 0 });   // no journal line: a backup is old by its name alone
            }

            bool ok = true;
            for (const auto& line : lines)
            {
                const auto& name = line.name;
                const auto backup = BundleSwap::backupOf (folder, name, tag);
                const auto inPlace = folder.getChildFile (name);
                const auto staged = staging.getChildFile (name);
                // The name holds the new bundle exactly when its inode equals the journal's.
                const bool newInPlace = line.inode != 0 && inodeOf (inPlace) == line.inode;

                if (newInPlace)
                {
                    // Staging is recreated when missing, so the new bundle has somewhere to go
                    // back to.
                    if (! isRealFolder (staging) && ::mkdir (path (staging), 0700) != 0 && errno != EEXIST)
                    {
                        ok = false;
                        continue;
                    }
                    // After an exchange the old bundle sits under the staged name and has no
                    // backup; exchanging back restores both names in one step.
                    if (present (staged))
                    {
                        // The old bundle sits in staging after an exchange: exchange back.
                        auto outcome = steps.exchange ("undo " + name, staged, inPlace, folder);
                        if (outcome == FolderExchange::unsupported)
                        {
                            // Cannot be: it was exchanged here. Take the two-rename road.
                            if (! steps.rename ("undo " + name, staged, backup, folder))
                            {
                                // The rename moved the old bundle to the backup name; processing
                                // continues, but the name still holds the new bundle, so the
                                // restore check below sees the name taken and reports failure.
                                ok = false;
                                continue;
                            }
                        }
                        else if (outcome != FolderExchange::exchanged)
                        {
                            ok = false;
                            continue;
                        }
                        else
                        {
                            if (report != nullptr) ++report->restored;
                            continue;
                        }
                    }
                    // After the two-rename road the new bundle goes back into staging, freeing the
                    // name for the backup restore below; staging is removed with it later.
                    if (! steps.rename ("undo " + name, inPlace, staged, folder))
                    {
                        ok = false;
                        continue;
                    }
                }

                // The backup returns only to a free name; a name that was never moved into is left
                // as it is.
                if (present (backup) && ! present (inPlace))
                {
                    if (! steps.rename ("restore " + name, backup, inPlace, folder))
                    {
                        ok = false;
                        continue;
                    }
                    if (report != nullptr) ++report->restored;
                }
                else if (present (backup))
                {
                    // The name holds something that is not the new bundle: keep the
                    // old one aside for the user rather than guess.
                    ok = false;
                }
            }

            // Staging goes only when every name was settled, counted as one removal; otherwise it
            // stays with the journal for a later cleanUp.
            if (ok && present (staging))
            {
                ok = steps.remove ("drop staging", staging);
                if (ok && report != nullptr)
                    ++report->removed;
            }
            return ok;
        }

        // Finishes a committed swap: backups and the finished folder go.
        bool finish (const juce::File& folder, const juce::String& tag, const juce::StringArray& backups,
                     Stepper& steps, BundleSwap::CleanUpReport* report)
        {
            bool ok = true;
            // Every backup is tried even after one fails, but the finished folder is removed only
            // when all of them went, so a later cleanUp still sees the tag as committed and
            // retries.
            for (const auto& name : backups)
            {
                if (steps.remove ("remove backup " + name, BundleSwap::backupOf (folder, name, tag)))
                {
                    if (report != nullptr) ++report->removed;
                }
                else
                {
                    ok = false;
                }
            }
            if (! ok)
                return false;
            if (! steps.remove ("finish", BundleSwap::finishedFolder (folder, tag)))
                return false;
            if (report != nullptr)
                ++report->removed;
            return true;
        }
    }

    juce::String BundleSwap::newTag()
    {
        // The tag is "p", the pid in decimal, "t", the time in milliseconds in hex, then a
        // process-wide counter in hex; the pid lets ownerRuns recognise a live install, and the
        // counter separates tags made in the same millisecond.
        static std::atomic<unsigned> counter { 0 };
        const auto now = (juce::uint64) juce::Time::currentTimeMillis();
        return "p" + juce::String ((int) ::getpid()) + "t" + juce::String::toHexString ((juce::int64) now)
             + juce::String::toHexString ((int) ++counter);
    }

    juce::File BundleSwap::stagingFolder (const juce::File& folder, const juce::String& tag)
    {
        return folder.getChildFile (stagingPrefix + tag);
    }

    juce::File BundleSwap::finishedFolder (const juce::File& folder, const juce::String& tag)
    {
        return folder.getChildFile (finishedPrefix + tag);
    }

    juce::File BundleSwap::backupOf (const juce::File& folder, const juce::String& bundle, const juce::String& tag)
    {
        return folder.getChildFile ("." + bundle + backupMarker + tag);
    }

    bool BundleSwap::isWorkName (const juce::String& fileName)
    {
        // The same three forms listTags recognises, though a backup name here is not checked for a
        // valid bundle name.
        if (fileName.startsWith (stagingPrefix))
            return isTag (fileName.substring (stagingPrefix.length()));
        if (fileName.startsWith (finishedPrefix))
            return isTag (fileName.substring (finishedPrefix.length()));
        const int at = fileName.lastIndexOf (backupMarker);
        return fileName.startsWithChar ('.') && at > 1 && isTag (fileName.substring (at + backupMarker.length()));
    }

    BundleSwap::Result BundleSwap::run (const juce::File& folder, const juce::String& tag,
                                        const juce::StringArray& bundles, const Hooks& hooks)
    {
        Result result;
        const auto staging = stagingFolder (folder, tag);
        auto fail = [&] (const char* message, const juce::String& detail)
        {
            result.ok = false;
            result.message = message;
            result.detail = detail;
            return result;
        };

        // Nothing is touched when the tag is malformed or staging is missing or a link.
        if (! isTag (tag) || ! isRealFolder (staging))
            return fail (incompleteMessage, "no staging folder for tag " + tag);

        juce::StringArray seen;
        // Every name is checked before anything is judged or moved; a duplicate is refused because
        // its second move would find the name already taken. Any problem removes staging, since
        // the folder itself is still unchanged.
        for (const auto& b : bundles)
        {
            if (! isBundleName (b) || seen.contains (b) || ! isRealFolder (staging.getChildFile (b)))
            {
                TreeRemoval::remove (staging);
                return fail (incompleteMessage, "bundle " + b);
            }
            seen.add (b);
        }
        if (bundles.isEmpty())
        {
            TreeRemoval::remove (staging);
            return fail (incompleteMessage, "no bundle");
        }

        for (const auto& b : bundles)
        {
            // A missing hook refuses every bundle; any refusal removes staging before anything is
            // moved.
            if (hooks.identityOk == nullptr || ! hooks.identityOk (staging.getChildFile (b)))
            {
                TreeRemoval::remove (staging);
                return fail (notProductMessage, "bundle " + b);
            }
        }

        Stepper steps { hooks.faultPoint, {} };
        // Keeps the failed step's text, undoes with a fresh Stepper under the same fault hook, and
        // reports keptOldMessage when the folder is back as it was, else repairLaterMessage with
        // both failures; the leftovers stay for cleanUp.
        auto rollBack = [&]
        {
            const auto why = steps.failure;
            Stepper undoSteps { hooks.faultPoint, {} };
            if (undo (folder, tag, undoSteps, nullptr))
                return fail (keptOldMessage, why);
            return fail (repairLaterMessage, why + "; " + undoSteps.failure);
        };

        if (! steps.allowed ("flush"))
            return rollBack();
        // Flushing the whole file system makes the unpacked bundle contents durable before the
        // journal and the renames refer to them.
        if (! DiskFlush::flushFileSystemOf (staging))
        {
            steps.failure = "flush: " + systemError (errno);
            return rollBack();
        }

        // The journal is written before the first move, so undo, even after a crash, can recognise
        // new bundles by inode.
        if (! steps.allowed ("journal") || ! writeJournal (staging, bundles, steps.failure))
            return rollBack();

        juce::StringArray backedUp;
        // Exchange is tried only when the hook allows it; the first `unsupported` answer switches
        // it off for the remaining bundles, and `failed` rolls back.
        bool canExchange = hooks.atomicExchange;
        for (int i = 0; i < bundles.size(); ++i)
        {
            const auto& name = bundles[i];
            const auto inPlace = folder.getChildFile (name);
            const auto staged = staging.getChildFile (name);
            bool moved = false;

            // Only an occupied name is exchanged; a free name takes a plain move. After an
            // exchange the old bundle lives inside staging and needs no backup.
            if (present (inPlace) && canExchange)
            {
                const auto outcome = steps.exchange ("exchange " + name, staged, inPlace, folder);
                if (outcome == FolderExchange::failed)
                    return rollBack();
                moved = outcome == FolderExchange::exchanged;
                canExchange = moved;
            }

            if (! moved)
            {
                // The old bundle is renamed to its backup first, so a crash between the two
                // renames leaves the backup and the journal for undo.
                if (present (inPlace))
                {
                    if (! steps.rename ("backup " + name, inPlace, backupOf (folder, name, tag), folder))
                        return rollBack();
                    backedUp.add (name);
                }
                if (! steps.rename ("move " + name, staged, inPlace, folder))
                    return rollBack();
            }

            if (hooks.progress != nullptr)
                hooks.progress (i + 1, bundles.size());
        }

        // One rename marks the whole swap as done: before it, cleanUp undoes the tag; after it,
        // cleanUp finishes it, and old bundles exchanged into staging go with the finished folder.
        if (! steps.rename ("commit", staging, finishedFolder (folder, tag), folder))
            return rollBack();

        result.ok = true;
        // Past the commit the result stays ok even when the backups or the finished folder cannot
        // be removed; their tagged names are removed by cleanUp at the next start.
        if (! finish (folder, tag, backedUp, steps, nullptr))
            result.detail = steps.failure + " (cleaned up at the next start)";
        return result;
    }

    BundleSwap::CleanUpReport BundleSwap::cleanUp (const juce::File& folder,
                                                   const std::function<bool (const juce::String&)>& faultPoint)
    {
        CleanUpReport report;
        for (const auto& [tag, state] : listTags (folder))
        {
            // Work of a running process is left alone and counted as left for later.
            if (ownerRuns (tag))
            {
                ++report.leftForLater;
                continue;
            }

            Stepper steps { faultPoint, {} };
            bool ok = true;
            if (state.finished)
            {
                // A committed tag: backups and the finished folder go, and a staging folder under
                // the same tag is removed as well.
                ok = finish (folder, tag, state.backups, steps, &report);
                if (ok && state.staging)
                    ok = steps.remove ("drop staging", stagingFolder (folder, tag));
            }
            else if (state.staging)
            {
                // Staging without a finished folder means the swap never committed, so it is
                // undone.
                ok = undo (folder, tag, steps, &report);
            }
            else
            {
                // Backups with neither folder: each backup is removed when its name is occupied,
                // and renamed back into place when the name is free.
                for (const auto& name : state.backups)
                {
                    const auto backup = backupOf (folder, name, tag);
                    const auto inPlace = folder.getChildFile (name);
                    if (present (inPlace))
                    {
                        if (steps.remove ("remove backup " + name, backup)) ++report.removed;
                        else ok = false;
                    }
                    else if (steps.rename ("restore " + name, backup, inPlace, folder))
                    {
                        ++report.restored;
                    }
                    else
                    {
                        ok = false;
                    }
                }
            }
            // Any step that failed leaves the tag counted once for a later cleanup.
            if (! ok)
                ++report.leftForLater;
        }
        return report;
    }
}

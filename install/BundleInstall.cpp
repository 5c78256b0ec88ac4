/*
 * Unpacks a verified plug-in archive into a staging folder inside the target folder, judges each
 * unpacked bundle's id and version, and hands the move itself to BundleSwap. run extracts with
 * PackageArchive and then lets BundleSwap::run call judgeBundle through its identityOk hook, so
 * that a refusal leaves the folder through the swap's own cleanup. unpackAndCheck judges the same
 * way without swapping, and removes the staging tree itself on a refusal. The remaining members
 * answer questions for the install job: the installed version, the target folder, whether a
 * downgrade needs confirming, and the repair of interrupted swaps at start. A tag from
 * BundleSwap::newTag ties one staging folder to one swap; nothing else is kept between calls.
 */
#include "install/BundleInstall.h"

#include "install/TreeRemoval.h"
#include "scan/BundleReader.h"
#include "scan/ProductInstall.h"
#include "scan/Versions.h"

#include <cstring>

namespace hub
{
    namespace
    {
        // Copies the archive's outcome field by field; `ids` stays empty until the bundles are
        // judged.
        BundleInstall::Result fromArchive (const PackageArchive::Result& r)
        {
            BundleInstall::Result out;
            out.ok = r.ok;
            out.cancelled = r.cancelled;
            out.bundles = r.bundles;
            out.message = r.message;
            out.detail = r.detail;
            return out;
        }

        // Judges every unpacked bundle of `staging`; the ids found go to `result.ids`.
        // On a refusal the result carries it.
        bool bundlesBelong (const juce::File& staging, const juce::StringArray& productIds,
                            const juce::String& version, BundleInstall::Result& result)
        {
            // Stops at the first refused bundle, so `result.ids` then holds only the ids accepted
            // before it.
            for (auto& b : result.bundles)
            {
                const auto verdict = BundleInstall::judgeBundle (staging.getChildFile (b), productIds, version);
                if (! verdict.ok)
                {
                    result.message = verdict.message;
                    result.detail = verdict.detail;
                    return false;
                }
                result.ids.add (verdict.id);
            }
            return true;
        }
    }

    bool BundleInstall::acceptsId (const juce::String& bundleId, const juce::StringArray& productIds)
    {
        // The id must start with the vendor prefix and be strictly longer than it, so the bare
        // prefix is refused, as is an empty id from an unreadable bundle.
        if (! bundleId.startsWith (vendorIdPrefix) || bundleId.length() <= (int) std::strlen (vendorIdPrefix))
            return false;
        // With no product ids known, any id with the vendor prefix passes; otherwise `contains`
        // compares exactly, so ids differing only in letter case do not match.
        return productIds.isEmpty() || productIds.contains (bundleId);   // exact, letter case included
    }

    BundleInstall::BundleVerdict BundleInstall::judgeBundle (const juce::File& bundle, const juce::StringArray& productIds,
                                                             const juce::String& releaseVersion)
    {
        BundleVerdict v;
        InstalledArtifact a;
        // When the bundle cannot be read, id and version stay empty, so acceptsId refuses it below
        // and the detail shows an empty id.
        if (BundleReader::read (bundle, InstalledArtifact::VST3, InstalledArtifact::User, a))
        {
            v.id = a.bundleId;
            v.version = a.version;
        }
        if (! acceptsId (v.id, productIds))
        {
            v.message = BundleSwap::notProductMessage;
            v.detail = "bundle " + bundle.getFileName() + " has the id \"" + v.id + "\"";
            return v;
        }
        // Both versions must be non-empty and compare equal; for example, bundle "1.2.1" against
        // release "1.2.0" gives compare != 0 and is refused with wrongVersionMessage.
        if (v.version.isEmpty() || releaseVersion.isEmpty() || Versions::compare (v.version, releaseVersion) != 0)
        {
            v.message = wrongVersionMessage (v.version, releaseVersion);
            v.detail = "bundle " + bundle.getFileName() + " has the version \"" + v.version + "\", the release is \""
                       + releaseVersion + "\"";
            return v;
        }
        v.ok = true;
        return v;
    }

    juce::String BundleInstall::installedVersion (const std::vector<FolderScan::SearchPath>& paths,
                                                  const juce::StringArray& bundleIds)
    {
        if (bundleIds.isEmpty())
            return {};
        // Each group from ProductInstall::group reports its own highest version; an empty
        // `highest` takes the first group's value, and later groups replace it only when they
        // compare higher.
        juce::String highest;
        for (auto& p : ProductInstall::group (FolderScan::scan (paths, bundleIds)))
            if (highest.isEmpty() || Versions::compare (p.highestVersion(), highest) > 0)
                highest = p.highestVersion();
        return highest;
    }

    juce::String BundleInstall::downgradeRefusal (const juce::String& release, const juce::String& installed,
                                                  bool allowDowngrade)
    {
        // Refuses only when no downgrade was allowed, something is installed, and the release
        // compares lower: release "1.0.0" over installed "1.0.5" gives compare < 0 and the
        // message, while equal versions pass as a reinstall.
        if (allowDowngrade || installed.isEmpty() || Versions::compare (release, installed) >= 0)
            return {};
        return downgradeMessage (release, installed);
    }

    juce::String BundleInstall::downgradeMessage (const juce::String& release, const juce::String& installed)
    {
        return "Version " + release + " is older than the installed version " + installed
               + " - confirm the downgrade to install it";
    }

    juce::String BundleInstall::wrongVersionMessage (const juce::String& found, const juce::String& release)
    {
        if (found.isEmpty())
            return "The package holds a plug-in without a version - installation stopped";
        return "The package holds version " + found + " instead of " + release + " - installation stopped";
    }

    FolderScan::SearchPath BundleInstall::targetFor (const std::vector<FolderScan::SearchPath>& paths,
                                                     const juce::StringArray& bundleIds)
    {
        if (! bundleIds.isEmpty())
        {
            // Only VST3 artifacts count, and the strict `>` keeps the first one found when two
            // versions tie.
            const auto found = FolderScan::scan (paths, bundleIds);
            const InstalledArtifact* best = nullptr;
            for (auto& a : found)
                if (a.format == InstalledArtifact::VST3
                    && (best == nullptr || Versions::compare (a.version, best->version) > 0))
                    best = &a;
            // The target is the VST3 search path whose directory is the parent of the best bundle;
            // when no path matches, the search falls through to the default below.
            if (best != nullptr)
                for (auto& p : paths)
                    if (p.format == InstalledArtifact::VST3
                        && juce::File (best->path).getParentDirectory() == p.directory)
                        return p;
        }

        // Fallback: the first VST3 path with user scope; a default-constructed SearchPath when
        // there is none.
        for (auto& p : paths)
            if (p.format == InstalledArtifact::VST3 && p.scope == InstalledArtifact::User)
                return p;
        return {};
    }

    BundleInstall::Result BundleInstall::unpackAndCheck (const juce::File& package, const juce::File& staging,
                                                         const juce::StringArray& bundleIds, const juce::String& version,
                                                         const Progress& unpacked, const ShouldStop& shouldStop)
    {
        auto result = fromArchive (PackageArchive::extract (PackageArchive::Source::fromFile (package), staging,
                                                            unpacked, shouldStop));
        if (! result.ok)
            return result;

        // On a refusal the staging tree is removed, so nothing is left at `staging`; message and
        // detail come from the verdict.
        if (! bundlesBelong (staging, bundleIds, version, result))
        {
            TreeRemoval::remove (staging);
            result.ok = false;
        }
        return result;
    }

    BundleInstall::Result BundleInstall::run (const Request& request, const Progress& unpacked, const Progress& swapped,
                                              const ShouldStop& shouldStop,
                                              const std::function<bool (const juce::String&)>& faultPoint)
    {
        Result result;
        // A default-constructed File means no folder was chosen.
        if (request.folder == juce::File())
        {
            result.message = noFolderMessage;
            return result;
        }
        // createDirectory also creates any missing parent folders.
        if (! request.folder.isDirectory() && ! request.folder.createDirectory().wasOk())
        {
            result.message = folderFailedMessage;
            result.detail = request.folder.getFullPathName();
            return result;
        }

        // The same tag must name the staging folder here and in BundleSwap::run, which finds the
        // staged bundles through it.
        const auto tag = BundleSwap::newTag();
        const auto staging = BundleSwap::stagingFolder (request.folder, tag);
        result = fromArchive (PackageArchive::extract (PackageArchive::Source::fromFile (request.package), staging,
                                                       unpacked, shouldStop));
        if (! result.ok)
            return result;

        // A stop requested after extraction discards staging before anything in the folder is
        // touched, and the result reports it as cancelled.
        if (shouldStop != nullptr && shouldStop())
        {
            TreeRemoval::remove (staging);
            result.ok = false;
            result.cancelled = true;
            result.message = PackageArchive::cancelledMessage;
            return result;
        }

        // Ids and versions are judged by the swap itself, before anything is moved, so
        // that a refusal takes the same road as every other failure.
        juce::StringArray ids;
        BundleVerdict refusal;
        BundleSwap::Hooks hooks;
        // BundleSwap::run calls this once per bundle, in package order, before anything is moved;
        // the swap stops at the first false, so `refusal` holds at most one verdict and `ids`
        // follows package order.
        hooks.identityOk = [&] (const juce::File& bundle)
        {
            const auto verdict = judgeBundle (bundle, request.bundleIds, request.version);
            if (! verdict.ok)
            {
                refusal = verdict;
                return false;
            }
            ids.add (verdict.id);
            return true;
        };
        hooks.progress = swapped;
        hooks.faultPoint = faultPoint;

        const auto swap = BundleSwap::run (request.folder, tag, result.bundles, hooks);
        result.ok = swap.ok;
        // A refusal's own message is more precise than the swap's generic one, so it wins; when
        // nothing was refused, `refusal.message` is empty and the swap's message and detail pass
        // through.
        result.message = refusal.message.isNotEmpty() ? refusal.message : swap.message;
        result.detail = refusal.message.isNotEmpty() ? refusal.detail : swap.detail;
        result.ids = ids;
        return result;
    }

    void BundleInstall::repairFolders (const std::vector<FolderScan::SearchPath>& paths)
    {
        // `done` makes each directory be cleaned once even when several paths name it; it is
        // filled before the writability check, so a skipped folder is not checked again.
        juce::Array<juce::File> done;
        for (auto& p : paths)
        {
            if (p.format != InstalledArtifact::VST3 || done.contains (p.directory))
                continue;
            done.add (p.directory);
            const auto dir = p.directory.getFullPathName();
            if (! p.directory.isDirectory() || ! p.directory.hasWriteAccess())
                continue;
            const auto report = BundleSwap::cleanUp (p.directory);
            // Writes to the log only when the cleanup actually restored or removed something.
            if (report.restored + report.removed > 0)
                juce::Logger::writeToLog ("[install] repaired " + dir + ": " + juce::String (report.restored)
                                          + " restored, " + juce::String (report.removed) + " removed");
        }
    }
}

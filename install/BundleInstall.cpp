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

        // Checks every unpacked bundle of `staging`; the ids found go to `ids`. On a
        // refusal `failure` names the bundle.
        bool bundlesBelong (const juce::File& staging, const juce::StringArray& bundles,
                            const juce::StringArray& productIds, juce::StringArray& ids, juce::String& failure)
        {
            for (auto& b : bundles)
            {
                const auto id = BundleInstall::bundleIdOf (staging.getChildFile (b));
                if (! BundleInstall::acceptsId (id, productIds))
                {
                    failure = "bundle " + b + " has the id \"" + id + "\"";
                    return false;
                }
                ids.add (id);
            }
            return true;
        }
    }

    bool BundleInstall::acceptsId (const juce::String& bundleId, const juce::StringArray& productIds)
    {
        if (! bundleId.startsWith (vendorIdPrefix) || bundleId.length() <= (int) std::strlen (vendorIdPrefix))
            return false;
        return productIds.isEmpty() || productIds.contains (bundleId);   // exact, letter case included
    }

    juce::String BundleInstall::bundleIdOf (const juce::File& bundle)
    {
        InstalledArtifact a;
        if (! BundleReader::read (bundle, InstalledArtifact::VST3, InstalledArtifact::User, a))
            return {};
        return a.bundleId;
    }

    FolderScan::SearchPath BundleInstall::targetFor (const std::vector<FolderScan::SearchPath>& paths,
                                                     const juce::StringArray& bundleIds)
    {
        if (! bundleIds.isEmpty())
        {
            const auto found = FolderScan::scan (paths, bundleIds);
            const InstalledArtifact* best = nullptr;
            for (auto& a : found)
                if (a.format == InstalledArtifact::VST3
                    && (best == nullptr || Versions::compare (a.version, best->version) > 0))
                    best = &a;
            if (best != nullptr)
                for (auto& p : paths)
                    if (p.format == InstalledArtifact::VST3
                        && juce::File (best->path).getParentDirectory() == p.directory)
                        return p;
        }

        for (auto& p : paths)
            if (p.format == InstalledArtifact::VST3 && p.scope == InstalledArtifact::User)
                return p;
        return {};
    }

    BundleInstall::Result BundleInstall::unpackAndCheck (const juce::File& package, const juce::File& staging,
                                                         const juce::StringArray& bundleIds,
                                                         const Progress& unpacked, const ShouldStop& shouldStop)
    {
        auto result = fromArchive (PackageArchive::extract (PackageArchive::Source::fromFile (package), staging,
                                                            unpacked, shouldStop));
        if (! result.ok)
            return result;

        if (! bundlesBelong (staging, result.bundles, bundleIds, result.ids, result.detail))
        {
            TreeRemoval::remove (staging);
            result.ok = false;
            result.message = BundleSwap::notProductMessage;
        }
        return result;
    }

    BundleInstall::Result BundleInstall::run (const Request& request, const Progress& unpacked, const Progress& swapped,
                                              const ShouldStop& shouldStop,
                                              const std::function<bool (const juce::String&)>& faultPoint)
    {
        Result result;
        if (request.folder == juce::File())
        {
            result.message = noFolderMessage;
            return result;
        }
        if (! request.folder.isDirectory() && ! request.folder.createDirectory().wasOk())
        {
            result.message = folderFailedMessage;
            result.detail = request.folder.getFullPathName();
            return result;
        }

        const auto tag = BundleSwap::newTag();
        const auto staging = BundleSwap::stagingFolder (request.folder, tag);
        result = fromArchive (PackageArchive::extract (PackageArchive::Source::fromFile (request.package), staging,
                                                       unpacked, shouldStop));
        if (! result.ok)
            return result;

        if (shouldStop != nullptr && shouldStop())
        {
            TreeRemoval::remove (staging);
            result.ok = false;
            result.cancelled = true;
            result.message = PackageArchive::cancelledMessage;
            return result;
        }

        // The identities are judged by the swap itself, before anything is moved, so
        // that a refusal takes the same road as every other failure.
        juce::StringArray ids;
        juce::String refusal;
        BundleSwap::Hooks hooks;
        hooks.identityOk = [&] (const juce::File& bundle)
        {
            const auto id = bundleIdOf (bundle);
            if (! acceptsId (id, request.bundleIds))
            {
                refusal = "bundle " + bundle.getFileName() + " has the id \"" + id + "\"";
                return false;
            }
            ids.add (id);
            return true;
        };
        hooks.progress = swapped;
        hooks.faultPoint = faultPoint;

        const auto swap = BundleSwap::run (request.folder, tag, result.bundles, hooks);
        result.ok = swap.ok;
        result.message = swap.message;
        result.detail = refusal.isNotEmpty() ? refusal : swap.detail;
        result.ids = ids;
        return result;
    }

    void BundleInstall::repairFolders (const std::vector<FolderScan::SearchPath>& paths)
    {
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
            if (report.restored + report.removed > 0)
                juce::Logger::writeToLog ("[install] repaired " + dir + ": " + juce::String (report.restored)
                                          + " restored, " + juce::String (report.removed) + " removed");
        }
    }
}

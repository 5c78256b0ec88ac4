/*
 * Removes the installed copies of one product's plug-ins. plan scans the search paths for the
 * bundle id and passes each copy found through skipReason, then splits the rest into user and
 * system lists. removeNow deletes the user copies directly and the system copies with a single
 * AdminCommand shell command, then fills a Result. runAsync runs removeNow on a one-thread pool
 * and hands the result back on the message thread. The destructor waits up to stopWaitMs for jobs.
 */
#include "install/Uninstall.h"

#include <juce_events/juce_events.h>

namespace hub
{
    Uninstall::Result Uninstall::Result::unknownProduct()
    {
        Result r;
        r.message = "This product is not known to the app";
        return r;
    }

    //==============================================================================
    Uninstall::Uninstall() : Uninstall (nullptr, std::nullopt) {}

    // A null command runner falls back to the system one. With no path override, the default
    // search paths are read again on each plan.
    Uninstall::Uninstall (std::shared_ptr<AdminCommand> adminIn,
                          std::optional<std::vector<InstallScan::SearchPath>> searchPathsIn)
        : admin (adminIn != nullptr ? std::move (adminIn) : AdminCommand::createSystem()),
          pathsOverride (std::move (searchPathsIn)),
          pool (tarvo::ThreadPoolOptions {}.withThreadName ("tarvo-uninstall").withNumberOfThreads (1))
    {
    }

    Uninstall::~Uninstall()
    {
        pool.removeAllJobs (true, stopWaitMs);
    }

    std::vector<InstallScan::SearchPath> Uninstall::searchPaths() const
    {
        return pathsOverride.has_value() ? *pathsOverride : InstallScan::defaultSearchPaths();
    }

    //==============================================================================
    juce::String Uninstall::skipReason (const InstalledArtifact& candidate,
                                        const std::vector<InstallScan::SearchPath>& searchPaths)
    {
        // The checks run in order and the first that applies gives the reason; an empty result
        // means the copy may be removed.
        if (candidate.path.isEmpty() || ! juce::File::isAbsolutePath (candidate.path))
            return "not there any more";

        const juce::File bundle (candidate.path);
        if (! bundle.exists())
            return "not there any more";
        if (bundle.isSymbolicLink())
            return "is a link, not a plug-in";

        if (! (candidate.path.endsWithIgnoreCase (".vst3") || candidate.path.endsWithIgnoreCase (".component")))
            return "not a plug-in bundle";

        // The bundle's parent must equal a search folder, ignoring case: "/X/VST3/a.vst3" matches
        // the folder "/X/VST3", but a bundle nested one level deeper matches none.
        const auto parent = candidate.path.upToLastOccurrenceOf ("/", false, false);
        const InstallScan::SearchPath* home = nullptr;
        for (auto& sp : searchPaths)
        {
            if (sp.directory.getFullPathName().equalsIgnoreCase (parent))
            {
                home = &sp;
                break;
            }
        }
        if (home == nullptr)
            return "not in a plug-in folder";

        InstalledArtifact again;
        // The bundle is read again with the matched folder's format and scope, so the id checked
        // is the one on disk now rather than the scan's.
        if (! InstallScan::readBundle (bundle, home->format, home->scope, again))
            return "cannot be read";

        if (! again.bundleId.startsWith ("de.tarvo."))
            return "not a TARVO plug-in";

        return {};
    }

    RemovalPlan Uninstall::plan (const juce::String& bundleId, const std::vector<InstallScan::SearchPath>& searchPaths)
    {
        RemovalPlan p;
        for (auto& candidate : InstallScan::scan (searchPaths, juce::StringArray { bundleId }))
        {
            auto reason = skipReason (candidate, searchPaths);
            if (reason.isNotEmpty())
                p.skipped.add (candidate.path + " (" + reason + ")");
            else if (candidate.scope == InstalledArtifact::User)
                p.userScope.add (juce::File (candidate.path));
            else
                p.systemScope.add (juce::File (candidate.path));
        }
        return p;
    }

    RemovalPlan Uninstall::planFor (const juce::String& bundleId) const
    {
        return plan (bundleId, searchPaths());
    }

    //==============================================================================
    juce::String Uninstall::removalCommand (const juce::Array<juce::File>& bundles)
    {
        // Each path goes in single quotes, and each quote inside becomes '\'', so b'c turns into
        // 'b'\''c'. The "--" ends rm's options.
        juce::StringArray quoted;
        for (auto& b : bundles)
            quoted.add ("'" + b.getFullPathName().replace ("'", "'\\''") + "'");
        return "/bin/rm -rf -- " + quoted.joinIntoString (" ");
    }

    Uninstall::Result Uninstall::removeNow (const juce::String& bundleId, const juce::String& displayName)
    {
        Result r;
        const auto p = planFor (bundleId);

        if (p.userScope.isEmpty() && p.systemScope.isEmpty())
        {
            r.message = "Nothing to remove";
            r.failed = p.skipped;
            return r;
        }

        for (auto& bundle : p.userScope)
        {
            // A copy is counted only when the delete reports success and nothing, not even a link,
            // is left at the path.
            if (bundle.deleteRecursively (false) && ! bundle.exists() && ! bundle.isSymbolicLink())
                ++r.removed;
            else
                r.failed.add (bundle.getFullPathName());
        }

        if (! p.systemScope.isEmpty())
        {
            auto outcome = admin->run (removalCommand (p.systemScope));
            // This returns at once, so skipped copies are not added to failed, and any user-folder
            // removals stay counted.
            if (! outcome.started)
            {
                r.message = "Could not ask for permission";
                r.ok = false;
                return r;
            }

            if (outcome.exitCode == 0)
            {
                r.removed += p.systemScope.size();
            }
            else if (outcome.output.contains ("-128") || outcome.output.containsIgnoreCase ("User canceled"))
            {
                // A refused permission prompt is recognised only by these strings in the output. A
                // cancel counts none of the system copies as failed.
                r.cancelled = true;
                r.message = "Cancelled - nothing was removed from the system folder";
            }
            else
            {
                for (auto& bundle : p.systemScope)
                    r.failed.add (bundle.getFullPathName());
                r.message = "The system folder could not be cleaned up";
            }
        }

        r.failed.addArray (p.skipped);
        // Any cancel makes the result fail even when user copies were removed: one user copy
        // removed and the prompt cancelled gives removed 1, ok false and the cancel message.
        r.ok = r.removed >= 1 && ! r.cancelled;

        if (r.message.isEmpty())
        {
            // For example, two copies removed give "<name> removed (2 copies)".
            if (r.ok)
                r.message = displayName + " removed (" + juce::String (r.removed) + (r.removed == 1 ? " copy)" : " copies)");
            else
                r.message = "Nothing was removed";
        }
        return r;
    }

    void Uninstall::runAsync (const juce::String& bundleId, const juce::String& displayName,
                              std::function<void (Result)> done)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // A removal that has started runs to its end: stopping between the user's and
        // the system's folder would leave half a product behind.
        pool.addJob ([this, bundleId, displayName, done = std::move (done)] (const tarvo::ThreadPool::ShouldExit&)
        {
            auto result = removeNow (bundleId, displayName);
            // The result is copied into the message-thread call, and done runs only when it is
            // set.
            juce::MessageManager::callAsync ([done, result] { if (done) done (result); });
        });
    }
}

// The bundle swap in a real plug-in folder: installs and updates, the identity
// refusal, a failure at every step rolled back, and a SIGKILL at every step (a probe
// process per step) leaving an old or new bundle that the next start makes whole.

#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "scan/InstallScan.h"

#include "package/PackageFixtures.h"

#include <gtest/gtest.h>

#include <csignal>

using hub::BundleSwap;
using hub::PackageArchive;

namespace
{
    using Listing = std::map<std::string, std::string>;

    // Identity hook for the swap: accepts a bundle only if it reads as a VST3 user artifact and
    // its bundleId starts with "de.tarvo."; an unreadable bundle is refused.
    bool isTarvo (const juce::File& bundle)
    {
        hub::InstalledArtifact a;
        return hub::InstallScan::readBundle (bundle, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User, a)
            && a.bundleId.startsWith ("de.tarvo.");
    }

    // "old", "new", "missing", or what else is there, for the bundle under `name`.
    std::string bundleState (const juce::File& folder, const juce::String& name)
    {
        const auto bundle = folder.getChildFile (name);
        if (! bundle.isDirectory())
            return "missing";
        hub::InstalledArtifact a;
        if (! hub::InstallScan::readBundle (bundle, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User, a))
            return "unreadable";
        const auto marker = bundle.getChildFile ("Contents/Resources/marker.txt").loadFileAsString();
        // Both the marker file and the read version must agree, so a bundle with marker "old" but
        // version "1.1.0" gives "mixed old 1.1.0". Any mixed or unreadable result fails
        // expectIntact, which catches a bundle whose contents come from two builds.
        if (marker == "old" && a.version == "1.0.0") return "old";
        if (marker == "new" && a.version == "1.1.0") return "new";
        return ("mixed " + marker + " " + a.version).toStdString();
    }

    // Takes the listing by value and drops the bundle's own entry and every path under it. The
    // prefix includes the slash, so "Grumbot.vst3/Contents/..." goes but a sibling such as
    // "Grumbot.vst3x" stays.
    Listing without (Listing l, const std::string& bundle)
    {
        for (auto it = l.begin(); it != l.end();)
            it = (it->first == bundle || it->first.rfind (bundle + "/", 0) == 0) ? l.erase (it) : std::next (it);
        return l;
    }

    // A user's plug-in folder: Grumbot 1.0.0 (the product being updated), another of
    // the maker's plug-ins and a file of the user's.
    struct Rig
    {
        // Each Rig owns a fresh temporary folder, so cases never see each other's files; the
        // plug-in folder is a child of it.
        test::TempFolder tmp { "fernhall-swap" };
        juce::File plugins = tmp / "vst3";
        // Snapshot taken after setup; expectOld and expectIntact compare against it.
        Listing before;

        // withOld false leaves an empty plug-in folder for the first-install case.
        explicit Rig (bool withOld = true)
        {
            plugins.createDirectory();
            if (withOld)
            {
                test::makeBundle (plugins, "Grumbot.vst3", "de.tarvo.grumbot", "1.0.0");
                test::writeFile (plugins.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt"), "old");
                test::makeBundle (plugins, "Neighbour.vst3", "de.tarvo.neighbour", "2.0.0");
                test::writeFile (plugins.getChildFile ("notes.txt"), "mine");
            }
            before = test::listing (plugins);
        }

        // Unpacks a package into a new staging folder; the tag. The tag names a process
        // that does not exist, as after a crash (cleanUp leaves a running one's alone).
        juce::String stage (const char* package)
        {
            // Static, so every tag in this test process is distinct: the first stage gives
            // "p999999999t1", the second "p999999999t2", even across rigs.
            static int counter = 0;
            const auto tag = "p999999999t" + juce::String (++counter);
            const auto r = PackageArchive::extract (PackageArchive::Source::fromFile (test::package (package)),
                                                    BundleSwap::stagingFolder (plugins, tag));
            EXPECT_TRUE (r.ok) << r.message;
            // Keeps the bundle names the extraction reports; they are passed to BundleSwap::run as
            // the set to swap in.
            bundles = r.bundles;
            return tag;
        }

        // Exactly the folder as it was.
        void expectOld() const
        {
            // Compares the whole listing, so any leftover staging or backup entry also fails this
            // check.
            EXPECT_EQ (test::listing (plugins), before);
        }

        // Grumbot and Helper new, everything else as it was, nothing of the swap left.
        void expectNew() const
        {
            // The exact name list means no work folder may remain after the swap.
            EXPECT_EQ (test::names (plugins),
                       (std::vector<std::string> { "Grumbot.vst3", "Helper.vst3", "Neighbour.vst3", "notes.txt" }));
            EXPECT_EQ (bundleState (plugins, "Grumbot.vst3"), "new");
            EXPECT_EQ (bundleState (plugins, "Helper.vst3"), "new");
            // With both swapped bundles removed from each side, what is left must equal the old
            // folder minus Grumbot, i.e. Neighbour and notes.txt unchanged.
            EXPECT_EQ (without (without (test::listing (plugins), "Grumbot.vst3"), "Helper.vst3"),
                       without (before, "Grumbot.vst3"));
        }

        // What must hold at any moment: each name holds a whole bundle of one build,
        // the rest is untouched, and the scan sees only real bundles.
        void expectIntact (bool nameMayBeEmpty) const
        {
            const auto grumbot = bundleState (plugins, "Grumbot.vst3");
            // Grumbot may be absent only when the caller knows the step allows an empty name;
            // otherwise it must be exactly one whole build.
            if (! (nameMayBeEmpty && grumbot == "missing"))
            {
                EXPECT_TRUE (grumbot == "old" || grumbot == "new") << grumbot;
            }
            const auto helper = bundleState (plugins, "Helper.vst3");
            // The rig never has a Helper, so it is either not yet moved in or fully new; "old"
            // would be wrong here.
            EXPECT_TRUE (helper == "missing" || helper == "new") << helper;

            const auto now = test::listing (plugins);
            for (const auto& [path, what] : before)
            {
                // Only Neighbour's paths and notes.txt are compared, since Grumbot and Helper may
                // legitimately be either build at this moment.
                if (path.rfind ("Neighbour.vst3", 0) == 0 || path == "notes.txt")
                {
                    // A path that vanished maps to "gone", which never equals a listed value, so
                    // the failure message names it.
                    EXPECT_EQ (now.count (path) ? now.at (path) : "gone", what) << path;
                }
            }

            // Any staging, finished or backup folder reported by the scan would have a name
            // outside these three and fail.
            for (const auto& a : hub::InstallScan::scan ({ { plugins, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User } }, {}))
            {
                const auto name = juce::File (a.path).getFileName();
                EXPECT_TRUE (name == "Grumbot.vst3" || name == "Helper.vst3" || name == "Neighbour.vst3") << a.path;
            }
        }

        juce::StringArray bundles;
    };

    // An empty fault function is the default; `exchange` selects the atomic-exchange road or the
    // two-rename road of the step lists below.
    BundleSwap::Hooks hooksFor (bool exchange, std::function<bool (const juce::String&)> fault = {})
    {
        BundleSwap::Hooks h;
        h.identityOk = isTarvo;
        h.atomicExchange = exchange;
        h.faultPoint = std::move (fault);
        return h;
    }

    // The steps of a whole swap of "update-pair" over the rig, in order.
    std::vector<std::string> stepsOfASwap (bool exchange)
    {
        Rig rig;
        std::vector<std::string> steps;
        const auto tag = rig.stage ("update-pair");
        const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles,
                                        hooksFor (exchange, [&] (const juce::String& s) { steps.push_back (s.toStdString()); return true; }));
        EXPECT_TRUE (r.ok) << r.message;
        return steps;
    }

    struct Probe
    {
        int status = 0;
        std::vector<std::string> lines;

        // True only if the probe ended by SIGKILL; a normal exit or another signal is false.
        bool killed() const { return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL; }

        // The step names printed, in order.
        std::vector<std::string> steps() const
        {
            std::vector<std::string> out;
            for (const auto& l : lines)
                if (l.rfind ("step ", 0) == 0)
                    out.push_back (l.substr (l.find (' ', 5) + 1));
            return out;
        }
    };

    Probe runProbe (const Rig& rig, std::vector<std::string> extra)
    {
        // Probe argv: the probe executable, the plug-in folder, the "update-pair" package, then
        // the mode and kill/fail flags from `extra`.
        std::vector<std::string> args { FERNHALL_SWAP_PROBE, rig.plugins.getFullPathName().toStdString(),
                                        test::package ("update-pair").getFullPathName().toStdString() };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto out = rig.tmp / "probe.out";
        Probe p;
        // Output goes to a file read after the child has ended, so lines printed just before a
        // kill are still collected.
        p.status = test::runToEnd (args, out);
        for (const auto& l : juce::StringArray::fromLines (out.loadFileAsString()))
            if (l.isNotEmpty())
                p.lines.push_back (l.toStdString());
        out.deleteFile();
        return p;
    }

    // Grumbot already exists, so the exchange road swaps it in one step; Helper is new, so it is a
    // plain move on both roads.
    const std::vector<std::string> exchangeSteps {
        "flush", "journal", "exchange Grumbot.vst3", "move Helper.vst3", "commit", "finish" };
    // The two-rename road first renames the old Grumbot to a backup, leaving the name empty until
    // the move, and removes the backup only after the commit.
    const std::vector<std::string> twoRenameSteps {
        "flush", "journal", "backup Grumbot.vst3", "move Grumbot.vst3", "move Helper.vst3", "commit",
        "remove backup Grumbot.vst3", "finish" };
}

TEST (BundleSwap, AFirstInstallPutsEveryBundleIntoAnEmptyFolder)
{
    Rig rig (false);
    const auto tag = rig.stage ("update-pair");
    std::vector<std::pair<int, int>> progress;
    auto hooks = hooksFor (true);
    // The progress hook is called once per bundle with (done, total); the package has two bundles,
    // so {1,2} then {2,2}.
    hooks.progress = [&] (int done, int total) { progress.emplace_back (done, total); };

    const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles, hooks);
    ASSERT_TRUE (r.ok) << r.message << " / " << r.detail;
    EXPECT_EQ (test::names (rig.plugins), (std::vector<std::string> { "Grumbot.vst3", "Helper.vst3" }));
    EXPECT_EQ (bundleState (rig.plugins, "Grumbot.vst3"), "new");
    EXPECT_EQ (bundleState (rig.plugins, "Helper.vst3"), "new");
    EXPECT_EQ (progress, (std::vector<std::pair<int, int>> { { 1, 2 }, { 2, 2 } }));
    // The scan must find exactly the two new bundles and nothing the swap left behind.
    EXPECT_EQ (hub::InstallScan::scan ({ { rig.plugins, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User } }, {}).size(), 2u);
}

TEST (BundleSwap, AnUpdateReplacesItsBundlesAndLeavesEverythingElse)
{
    for (bool exchange : { true, false })
    {
        SCOPED_TRACE (exchange ? "exchange" : "two renames");
        Rig rig;
        const auto tag = rig.stage ("update-pair");
        const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles, hooksFor (exchange));
        ASSERT_TRUE (r.ok) << r.message << " / " << r.detail;
        rig.expectNew();
    }
}

TEST (BundleSwap, APluginOfAnotherMakerRefusesTheWholePackage)
{
    Rig rig;
    // The package holds a bundle isTarvo refuses; expectOld then shows that nothing moved and the
    // staging folder is gone too.
    const auto tag = rig.stage ("other-vendor");
    const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles, hooksFor (true));
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, juce::String (BundleSwap::notProductMessage));
    rig.expectOld();

    // Without an identity check nothing is ever swapped in.
    Rig rig2;
    const auto tag2 = rig2.stage ("update-pair");
    auto hooks = hooksFor (true);
    // A null identity hook counts as a refusal, not as a pass.
    hooks.identityOk = nullptr;
    EXPECT_EQ (BundleSwap::run (rig2.plugins, tag2, rig2.bundles, hooks).message, juce::String (BundleSwap::notProductMessage));
    rig2.expectOld();
}

TEST (BundleSwap, TheStepsAreTheDocumentedOnes)
{
    EXPECT_EQ (stepsOfASwap (true), exchangeSteps);
    EXPECT_EQ (stepsOfASwap (false), twoRenameSteps);
}

TEST (BundleSwap, AFailureAtAnyStepBeforeTheCommitRollsEverythingBack)
{
    for (bool exchange : { true, false })
    {
        const auto& steps = exchange ? exchangeSteps : twoRenameSteps;
        // Becomes true at the first step after "commit" and stays true; a fault at "commit" itself
        // still rolls back.
        bool committed = false;
        for (const auto& failing : steps)
        {
            SCOPED_TRACE ((exchange ? "exchange, failing " : "two renames, failing ") + failing);
            Rig rig;
            const auto tag = rig.stage ("update-pair");
            const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles,
                                            hooksFor (exchange, [&] (const juce::String& s) { return s != juce::String (failing); }));
            // On the exchange road only "finish" follows the commit; on the two-rename road
            // "remove backup Grumbot.vst3" and "finish" do.
            committed = committed || failing == "remove backup Grumbot.vst3" || failing == "finish";
            if (! committed)
            {
                EXPECT_FALSE (r.ok);
                EXPECT_EQ (r.message, juce::String (BundleSwap::keptOldMessage));
                // The detail names the failing step first, so the message says where the swap
                // stopped.
                EXPECT_TRUE (r.detail.startsWith (failing)) << r.detail;
                rig.expectOld();
            }
            else
            {
                // After the commit the new build is installed; only tidying is left.
                EXPECT_TRUE (r.ok) << r.message;
                // A failed tidy step leaves work folders behind, so only the intact check holds
                // until cleanUp removes them.
                rig.expectIntact (false);
                BundleSwap::cleanUp (rig.plugins);
                rig.expectNew();
            }
        }
    }
}

TEST (BundleSwap, ARollbackThatFailsTooIsFinishedAtTheNextStart)
{
    struct Case { bool exchange; const char* failing; const char* rollbackFailing; };
    // Each case fails "move Helper.vst3" and then also one rollback step, so the rollback cannot
    // finish in this run.
    const Case cases[] = {
        { true,  "move Helper.vst3", "undo Grumbot.vst3" },
        { false, "move Helper.vst3", "restore Grumbot.vst3" },
        { false, "move Helper.vst3", "drop staging" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.exchange ? "exchange, " : "two renames, ") + c.rollbackFailing);
        Rig rig;
        const auto tag = rig.stage ("update-pair");
        const auto r = BundleSwap::run (rig.plugins, tag, rig.bundles,
                                        hooksFor (c.exchange, [&] (const juce::String& s)
                                                  { return s != c.failing && s != c.rollbackFailing; }));
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.message, juce::String (BundleSwap::repairLaterMessage));
        // On the two-rename road a failed restore, or the later staging drop, can leave Grumbot's
        // name empty; the exchange road always keeps a bundle under it.
        rig.expectIntact (! c.exchange);

        const auto report = BundleSwap::cleanUp (rig.plugins);
        // cleanUp must finish every interrupted rollback, leaving nothing for a later start and
        // the folder exactly as before.
        EXPECT_EQ (report.leftForLater, 0);
        rig.expectOld();
    }
}

TEST (BundleSwap, AKillAtAnyStepLeavesAWholeBundleAndTheNextStartMakesThePackageWhole)
{
    for (bool exchange : { true, false })
    {
        const std::vector<std::string> mode = exchange ? std::vector<std::string> {} : std::vector<std::string> { "--two-renames" };
        Rig dry;
        // A dry run without a kill gives the probe's step order, which must match the in-process
        // list so that n indexes the same steps.
        const auto all = runProbe (dry, mode);
        ASSERT_EQ (all.status, 0) << (all.lines.empty() ? "" : all.lines.back());
        const auto steps = all.steps();
        ASSERT_EQ (steps, exchange ? exchangeSteps : twoRenameSteps);
        // 1-based position of "commit": 5 on the exchange road, 6 on the two-rename road.
        const auto commit = (size_t) (std::find (steps.begin(), steps.end(), "commit") - steps.begin()) + 1;

        for (size_t n = 1; n <= steps.size(); ++n)
        {
            SCOPED_TRACE ((exchange ? "exchange, killed before " : "two renames, killed before ") + steps[n - 1]);
            Rig rig;
            auto args = mode;
            // "--kill-at n" kills the probe before the nth step; for n = 1 that is before "flush".
            args.insert (args.end(), { "--kill-at", std::to_string (n) });
            const auto p = runProbe (rig, args);
            ASSERT_TRUE (p.killed()) << p.status;

            // Only the two-rename road has a moment with the name empty: after the backup.
            rig.expectIntact (steps[n - 1] == "move Grumbot.vst3");

            const auto report = BundleSwap::cleanUp (rig.plugins);
            EXPECT_EQ (report.leftForLater, 0);
            // Killed before the commit or at it, the next start restores the old build; after it,
            // e.g. n = 6 before "finish" on the exchange road, it completes the new one.
            if (n <= commit)
                rig.expectOld();
            else
                rig.expectNew();
        }
    }
}

TEST (BundleSwap, AKillWhileRollingBackIsUndoneAtTheNextStart)
{
    for (bool exchange : { true, false })
    {
        std::vector<std::string> mode = exchange ? std::vector<std::string> {} : std::vector<std::string> { "--two-renames" };
        // "--fail" injects a fault at "move Helper.vst3", so the dry run's step list continues
        // with the rollback steps.
        mode.insert (mode.end(), { "--fail", "move Helper.vst3" });
        Rig dry;
        const auto all = runProbe (dry, mode);
        // The probe's last line reports the result message, which must be the kept-old one.
        ASSERT_EQ (all.lines.back(), std::string ("result ") + BundleSwap::keptOldMessage);
        dry.expectOld();

        const auto steps = all.steps();
        const auto failed = (size_t) (std::find (steps.begin(), steps.end(), "move Helper.vst3") - steps.begin()) + 1;
        // There must be rollback steps after the failing one, otherwise the loop below tests
        // nothing.
        ASSERT_LT (failed, steps.size());
        // Kills at each rollback step in turn, starting with the first one after the injected
        // failure.
        for (size_t n = failed + 1; n <= steps.size(); ++n)
        {
            SCOPED_TRACE ((exchange ? "exchange, killed before " : "two renames, killed before ") + steps[n - 1]);
            Rig rig;
            auto args = mode;
            args.insert (args.end(), { "--kill-at", std::to_string (n) });
            const auto p = runProbe (rig, args);
            ASSERT_TRUE (p.killed()) << p.status;
            // Only the two-rename road's restore step can find Grumbot's name empty, since the
            // backup has not yet been renamed back.
            rig.expectIntact (! exchange && steps[n - 1] == "restore Grumbot.vst3");
            BundleSwap::cleanUp (rig.plugins);
            rig.expectOld();
        }
    }
}

TEST (BundleSwap, AKillWhileUnpackingLeavesOnlyAStagingFolderThatTheNextStartRemoves)
{
    Rig rig;
    // The probe is killed while the package is still being extracted, before any swap step.
    const auto p = runProbe (rig, { "--kill-unpacking", "5" });
    ASSERT_TRUE (p.killed());
    // The staging folder survives the kill, so the folder has the three old names plus that one.
    EXPECT_EQ (test::names (rig.plugins).size(), 4u);   // the three of before and the staging folder
    rig.expectIntact (false);
    BundleSwap::cleanUp (rig.plugins);
    rig.expectOld();
}

TEST (BundleSwap, TheFolderScanNeverTakesTheSwapsOwnFoldersForBundles)
{
    test::TempFolder tmp ("fernhall-worknames");
    const auto plugins = tmp / "vst3";
    // A tag naming no running process, so cleanUp would treat these folders as leftovers.
    const juce::String tag = "p999999999t1";
    test::makeBundle (plugins, "Grumbot.vst3", "de.tarvo.grumbot", "1.1.0");

    // Every kind of name the swap makes, each holding a real bundle of the maker,
    // with the extension in both cases.
    const juce::File work[] = {
        BundleSwap::stagingFolder (plugins, tag),
        BundleSwap::finishedFolder (plugins, tag),
        BundleSwap::backupOf (plugins, "Grumbot.vst3", tag),
        BundleSwap::backupOf (plugins, "Loud.VST3", tag),
    };
    for (const auto& w : work)
    {
        EXPECT_TRUE (BundleSwap::isWorkName (w.getFileName())) << w.getFileName();
        // The check ignores case, so even the "Loud.VST3" backup name must not end in ".vst3".
        EXPECT_FALSE (w.getFileName().matchesWildcard ("*.vst3", true)) << w.getFileName();
        // Each work folder is itself made into a maker's bundle and given another inside, so the
        // scan must skip it by name, not by its contents.
        test::makeBundle (w.getParentDirectory(), w.getFileName(), "de.tarvo.grumbot", "1.0.0");
        test::makeBundle (w, "Grumbot.vst3", "de.tarvo.grumbot", "1.0.0");
    }
    EXPECT_FALSE (BundleSwap::isWorkName ("Grumbot.vst3"));
    // The bare staging prefix with no tag after it is not taken as a work name.
    EXPECT_FALSE (BundleSwap::isWorkName (".fernhall-staging-"));

    const auto found = hub::InstallScan::scan ({ { plugins, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User } }, {});
    // Only the real Grumbot 1.1.0 is found; none of the 1.0.0 copies in the work folders is.
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].path, plugins.getChildFile ("Grumbot.vst3").getFullPathName());
    EXPECT_EQ (found[0].version, "1.1.0");
}

TEST (BundleSwap, CleanUpLeavesTheSwapsOfRunningProcessesAlone)
{
    test::TempFolder tmp ("fernhall-live");
    const auto plugins = tmp / "vst3";
    // A tag from newTag names this running process, so its staging folder must survive cleanUp.
    const auto mine = BundleSwap::stagingFolder (plugins, BundleSwap::newTag());           // this process: running
    const auto dead = BundleSwap::stagingFolder (plugins, "p999999999t1");                 // no such process
    test::makeBundle (mine, "Grumbot.vst3", "de.tarvo.grumbot", "1.1.0");
    test::makeBundle (dead, "Grumbot.vst3", "de.tarvo.grumbot", "1.1.0");

    const auto report = BundleSwap::cleanUp (plugins);
    // The live swap counts as left for later and the dead one as removed, leaving only this
    // process's folder.
    EXPECT_EQ (report.leftForLater, 1);
    EXPECT_EQ (report.removed, 1);
    EXPECT_EQ (test::names (plugins), (std::vector<std::string> { mine.getFileName().toStdString() }));
}

TEST (BundleSwap, BackupsLeftWithoutTheirSwapAreRestoredOrRemoved)
{
    test::TempFolder tmp ("fernhall-orphans");
    const auto plugins = tmp / "vst3";
    const juce::String tag = "p999999999t2";
    test::makeBundle (plugins, "Grumbot.vst3", "de.tarvo.grumbot", "1.1.0");
    // Grumbot's backup sits beside a current Grumbot bundle, while Loud's backup has nothing under
    // Loud.vst3.
    test::makeBundle (plugins, BundleSwap::backupOf (plugins, "Grumbot.vst3", tag).getFileName(), "de.tarvo.grumbot", "1.0.0");
    test::makeBundle (plugins, BundleSwap::backupOf (plugins, "Loud.vst3", tag).getFileName(), "de.tarvo.loud", "1.0.0");

    const auto report = BundleSwap::cleanUp (plugins);
    // The Loud backup is renamed back to Loud.vst3 (restored); Grumbot's backup is deleted
    // (removed) because a bundle already holds its name.
    EXPECT_EQ (report.restored, 1);
    EXPECT_EQ (report.removed, 1);
    EXPECT_EQ (test::names (plugins), (std::vector<std::string> { "Grumbot.vst3", "Loud.vst3" }));
    hub::InstalledArtifact a;
    ASSERT_TRUE (hub::InstallScan::readBundle (plugins.getChildFile ("Grumbot.vst3"), hub::InstalledArtifact::VST3,
                                               hub::InstalledArtifact::User, a));
    // The current 1.1.0 bundle is kept rather than the 1.0.0 backup.
    EXPECT_EQ (a.version, "1.1.0");
}

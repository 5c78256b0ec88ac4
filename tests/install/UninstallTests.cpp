/*
 * Tests for planning and carrying out the removal of one product's plug-in bundles. Each test
 * builds four plug-in folders under a temporary root (system and user, VST3 and AU) and fills them
 * with bundles, links and decoys. It then checks Uninstall::plan, skipReason, removeNow and
 * runAsync against what is left on disk. Removals in user folders run directly. Those in system
 * folders go as a single quoted rm command to a test::FakeAdmin, whose answer and kind the tests
 * set and whose recorded commands they read. Symbolic links are expected to be skipped and never
 * followed.
 */
#include "install/Uninstall.h"
#include "support/TempFolder.h"
#include "support/PlatformDoubles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using hub::InstallScan;
using hub::InstalledArtifact;
using hub::Uninstall;

namespace
{
    // Every bundle gets this id unless a test passes another, and plan and removeNow are asked to
    // remove this id.
    const juce::String grumbotId = "de.tarvo.grumbot";

    // Four plug-in folders under a temporary root, laid out like the real ones.
    struct PluginFolders
    {
        // Each PluginFolders has its own TempFolder, so every loop iteration that builds one
        // starts from empty folders.
        test::TempFolder tmp { "fernhall-uninstall" };
        // The user folders sit below "home" and the system folders directly under the root, so
        // both scopes live inside the temporary root.
        juce::File sysVst3 = tmp / "Library/Audio/Plug-Ins/VST3";
        juce::File sysAu = tmp / "Library/Audio/Plug-Ins/Components";
        juce::File userVst3 = tmp / "home/Library/Audio/Plug-Ins/VST3";
        juce::File userAu = tmp / "home/Library/Audio/Plug-Ins/Components";

        PluginFolders()
        {
            // All four folders must exist before bundles or links are put in them;
            // createSymbolicLink into userVst3 relies on this.
            for (auto& f : { sysVst3, sysAu, userVst3, userAu })
                f.createDirectory();
        }

        std::vector<InstallScan::SearchPath> paths() const
        {
            // The order is system VST3, system AU, user VST3, user AU; SkipReasons indexes element
            // 2 to get the user VST3 folder.
            return { { sysVst3, InstalledArtifact::VST3, InstalledArtifact::System },
                     { sysAu, InstalledArtifact::AU, InstalledArtifact::System },
                     { userVst3, InstalledArtifact::VST3, InstalledArtifact::User },
                     { userAu, InstalledArtifact::AU, InstalledArtifact::User } };
        }

        juce::File bundle (const juce::File& folder, const juce::String& name, const juce::String& id = grumbotId)
        {
            // The version is fixed at "1.0.0"; passing another id makes a bundle of a different
            // product in the same folder.
            return test::makeBundle (folder, name, id, "1.0.0");
        }

        // Every file and folder under the root, as relative paths.
        juce::StringArray everything() const
        {
            juce::StringArray all;
            // The recursive walk lists each file inside a bundle too, so a removed bundle drops
            // all of its entries from the listing.
            for (auto& e : juce::RangedDirectoryIterator (tmp.dir, true, "*", juce::File::findFilesAndDirectories))
                all.add (e.getFile().getRelativePathFrom (tmp.dir));
            // Sorted so two listings compare equal whenever they hold the same entries, whatever
            // order the walk gave.
            all.sort (false);
            return all;
        }
    };

    juce::StringArray without (juce::StringArray all, const juce::File& root, const juce::File& removedBundle)
    {
        // An entry is dropped if it equals the bundle's relative path or starts with that path
        // plus "/". For example, removing "…/VST3/it's.vst3" keeps the decoy "…/VST3/it", which
        // neither equals nor lies under it.
        auto rel = removedBundle.getRelativePathFrom (root);
        juce::StringArray kept;
        for (auto& s : all)
            if (s != rel && ! s.startsWith (rel + "/"))
                kept.add (s);
        return kept;
    }
}

TEST (RemovalPlan, SortsCandidatesAndSkipsWhatMustNotBeDeleted)
{
    PluginFolders f;
    auto sys = f.bundle (f.sysVst3, "Grumbot.vst3");
    auto user = f.bundle (f.userAu, "Grumbot.component");
    auto elsewhere = f.bundle (f.tmp / "elsewhere", "Real.vst3");
    // The link target is a real bundle with the product's id, so being a link is the only reason
    // it can be refused.
    ASSERT_TRUE (elsewhere.createSymbolicLink (f.userVst3.getChildFile ("Linked.vst3"), true));
    // Bundles in a subfolder of a plug-in folder are expected in neither scope nor the skipped
    // list.
    f.bundle (f.userVst3.getChildFile ("TARVO"), "Nested.vst3");   // vendor subfolder: never a candidate
    f.bundle (f.userVst3, "Other.vst3", "de.tarvo.other");          // another product

    auto plan = Uninstall::plan (grumbotId, f.paths());
    EXPECT_EQ (plan.systemScope, juce::Array<juce::File> { sys });
    EXPECT_EQ (plan.userScope, juce::Array<juce::File> { user });
    // Skipped entries are the full path followed by the reason in parentheses; the nested bundle
    // and the other product's bundle are not listed at all.
    EXPECT_EQ (plan.skipped, juce::StringArray { f.userVst3.getChildFile ("Linked.vst3").getFullPathName() + " (is a link, not a plug-in)" });

    EXPECT_EQ (plan.count(), 2);
    // The one candidate in a system folder is what makes the plan need a password here.
    EXPECT_TRUE (plan.needsPassword());
}

TEST (RemovalPlan, SkipReasons)
{
    PluginFolders f;
    auto good = f.bundle (f.userVst3, "Good.vst3");
    auto foreign = f.bundle (f.userVst3, "Foreign.vst3", "com.example.foreign");
    // An empty directory with a plug-in extension exists but holds no bundle contents, giving the
    // "cannot be read" case.
    auto unreadable = f.userVst3.getChildFile ("Empty.vst3");
    unreadable.createDirectory();
    auto notBundle = f.userVst3.getChildFile ("Thing.bundle");
    notBundle.createDirectory();
    auto nested = f.bundle (f.userVst3.getChildFile ("TARVO"), "Nested.vst3");
    auto link = f.userVst3.getChildFile ("Link.vst3");
    ASSERT_TRUE (good.createSymbolicLink (link, true));

    auto artifact = [] (const juce::File& file)
    {
        // Only path and scope are set, so skipReason has to decide from the path and the disk
        // alone.
        InstalledArtifact a;
        a.path = file.getFullPathName();
        a.scope = InstalledArtifact::User;
        return a;
    };

    // An empty reason means the artifact may be removed. The default artifact with an empty path
    // counts as gone. The "VST3x" sibling folder does not exist, so it is reported as gone rather
    // than as outside a plug-in folder.
    const std::vector<std::pair<InstalledArtifact, juce::String>> cases {
        { artifact (good), "" },
        { artifact (f.userVst3.getChildFile ("Gone.vst3")), "not there any more" },
        { InstalledArtifact(), "not there any more" },
        { artifact (link), "is a link, not a plug-in" },
        { artifact (notBundle), "not a plug-in bundle" },
        { artifact (nested), "not in a plug-in folder" },
        { artifact (f.tmp.dir.getChildFile ("home/Library/Audio/Plug-Ins/VST3x/Good.vst3")), "not there any more" },
        { artifact (unreadable), "cannot be read" },
        { artifact (foreign), "not a TARVO plug-in" },
    };
    for (auto& [candidate, reason] : cases)
        EXPECT_EQ (Uninstall::skipReason (candidate, f.paths()), reason) << candidate.path;

    // The folder comparison ignores letter case (the macOS file system does too).
    auto upper = f.paths();
    // Element 2 is the user VST3 folder, and the whole path including the temporary root is
    // uppercased, so the folder match must ignore case.
    upper[2].directory = juce::File (f.userVst3.getFullPathName().toUpperCase());
    EXPECT_EQ (Uninstall::skipReason (artifact (good), upper), "");

    // A product whose id is not the vendor's is found by the scan but never planned.
    auto plan = Uninstall::plan ("com.example.foreign", f.paths());
    EXPECT_EQ (plan.count(), 0);
    EXPECT_EQ (plan.skipped, juce::StringArray { foreign.getFullPathName() + " (not a TARVO plug-in)" });
}

TEST (Uninstall, UserFolderRemovals)
{
    // The message chooses "copy" for one bundle and "copies" for more, e.g. 2 gives "(2 copies)".
    struct Case { const char* what; int bundles; juce::String message; };
    const std::vector<Case> cases {
        { "one", 1, "Grumbot removed (1 copy)" },
        { "two", 2, "Grumbot removed (2 copies)" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginFolders f;
        auto admin = std::make_shared<test::FakeAdmin>();
        f.bundle (f.userVst3, "Grumbot.vst3");
        if (c.bundles > 1)
            f.bundle (f.userAu, "Grumbot.component");
        auto keep = f.bundle (f.userVst3, "Other.vst3", "de.tarvo.other");

        Uninstall u (admin, f.paths());
        auto r = u.removeNow (grumbotId, "Grumbot");
        EXPECT_TRUE (r.ok);
        EXPECT_FALSE (r.cancelled);
        EXPECT_EQ (r.removed, c.bundles);
        EXPECT_EQ (r.message, c.message);
        EXPECT_TRUE (r.failed.isEmpty());
        // No system-folder candidate exists here, so the admin must never receive a command.
        EXPECT_TRUE (admin->commands.empty()) << "no password prompt for user folders";
        EXPECT_TRUE (keep.isDirectory());
        // Planning again finds nothing, which shows the bundles are gone from disk rather than
        // only reported as removed.
        EXPECT_EQ (Uninstall::plan (grumbotId, f.paths()).count(), 0);
    }
}

TEST (Uninstall, LinksAreNeverFollowed)
{
    PluginFolders f;
    // A link in place of a bundle, and a real bundle holding a link to precious data.
    auto precious = f.tmp / "precious";
    test::writeFile (precious.getChildFile ("keep.txt"), "data");
    auto elsewhere = f.bundle (f.tmp / "elsewhere", "Grumbot.vst3");
    // The only entry in the user folders is a link, so there is no candidate and the result fails
    // with "Nothing to remove".
    ASSERT_TRUE (elsewhere.createSymbolicLink (f.userVst3.getChildFile ("Grumbot.vst3"), true));

    Uninstall u (std::make_shared<test::FakeAdmin>(), f.paths());
    auto r = u.removeNow (grumbotId, "Grumbot");
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "Nothing to remove");
    EXPECT_EQ (r.failed, juce::StringArray { f.userVst3.getChildFile ("Grumbot.vst3").getFullPathName() + " (is a link, not a plug-in)" });
    // The link's target bundle must still be intact after the failed removal.
    EXPECT_TRUE (elsewhere.getChildFile ("Contents/Info.plist").existsAsFile());

    // The link is taken away before the second run so that the real bundle is the only candidate;
    // the same Uninstall object plans again on each removeNow.
    f.userVst3.getChildFile ("Grumbot.vst3").deleteFile();
    auto real = f.bundle (f.userAu, "Grumbot.component");
    real.getChildFile ("Contents/Resources").createDirectory();
    // The link inside the bundle points outside it, so a removal that followed links would delete
    // keep.txt.
    ASSERT_TRUE (precious.createSymbolicLink (real.getChildFile ("Contents/Resources/data"), true));
    auto r2 = u.removeNow (grumbotId, "Grumbot");
    EXPECT_TRUE (r2.ok);
    EXPECT_FALSE (real.exists());
    EXPECT_EQ (precious.getChildFile ("keep.txt").loadFileAsString(), "data");
}

TEST (Uninstall, PermissionOutcomes)
{
    struct Case
    {
        const char* what;
        hub::AdminCommand::Outcome answer;
        bool ok, cancelled;
        int removed;
        juce::String message;
        bool systemPathsFailed;
        bool skippedListed;
    };
    // Every case has one user bundle, which is removed without asking, so removed is 1 unless the
    // prompt is granted and the system bundle goes too. Cancellation is recognised from the "-128"
    // text and from "user canceled" in any letter case, whatever the exit code. An rm error still
    // leaves ok true but lists the system bundle as failed. When the prompt cannot be started, the
    // skipped link is not listed.
    const std::vector<Case> cases {
        { "granted", { true, "", 0 }, true, false, 2, "Grumbot removed (2 copies)", false, true },
        { "refused, AppleScript code", { true, "0:1: execution error: User canceled. (-128)", 1 }, false, true, 1,
          "Cancelled - nothing was removed from the system folder", false, true },
        { "refused, other case", { true, "USER CANCELED", 126 }, false, true, 1,
          "Cancelled - nothing was removed from the system folder", false, true },
        { "command failed", { true, "rm: Operation not permitted", 1 }, true, false, 1,
          "The system folder could not be cleaned up", true, true },
        { "prompt not started", { false, "", 0 }, false, false, 1, "Could not ask for permission", false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginFolders f;
        f.bundle (f.userVst3, "Grumbot.vst3");
        auto sys = f.bundle (f.sysVst3, "Grumbot.vst3");
        auto link = f.sysAu.getChildFile ("Grumbot.component");
        // The system AU entry is a link to a bundle elsewhere, so it is skipped and the single
        // command names only the system VST3 bundle.
        ASSERT_TRUE (f.bundle (f.tmp / "x", "G.component").createSymbolicLink (link, true));

        auto admin = std::make_shared<test::FakeAdmin>();
        admin->answer = c.answer;
        Uninstall u (admin, f.paths());
        auto r = u.removeNow (grumbotId, "Grumbot");

        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.cancelled, c.cancelled);
        EXPECT_EQ (r.removed, c.removed);
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (r.failed.contains (sys.getFullPathName()), c.systemPathsFailed);
        EXPECT_EQ (r.failed.contains (link.getFullPathName() + " (is a link, not a plug-in)"), c.skippedListed);
        ASSERT_EQ (admin->commands.size(), 1u);
        // Exactly one command goes to the admin: /bin/rm with "--" ending its options, then the
        // single-quoted path.
        EXPECT_EQ (admin->commands[0], "/bin/rm -rf -- '" + sys.getFullPathName() + "'");
    }
}

TEST (Uninstall, ElevatedCommandDeletesExactlyThePlannedPaths)
{
    // Names that a shell or AppleScript would read differently if quoting went wrong;
    // their siblings are what a mis-quoted command would hit instead.
    const juce::StringArray hostile {
        "it's.vst3",
        "say \"hi\".vst3",
        "back\\slash.vst3",
        "$HOME and $(touch pwned).vst3",
        "tick `touch pwned2`.vst3",
        "two  spaces '' x.vst3",
        "'; rm -rf .. ; '.vst3",
        "\\\"'\\''.vst3",
    };

    // Each kind is run in full, named in the trace as a plain shell command or an AppleScript
    // line.
    for (auto kind : { test::FakeAdmin::shell, test::FakeAdmin::appleScriptThenShell })
    {
        SCOPED_TRACE (kind == test::FakeAdmin::shell ? "shell command" : "AppleScript line");
        PluginFolders f;
        juce::Array<juce::File> planned;
        for (auto& name : hostile)
            planned.add (f.bundle (f.sysVst3, name));

        // Decoys: the pieces a broken quoting would split the names into.
        for (auto& decoy : { "it", "s.vst3", "say", "hi", "back", "slash.vst3", "HOME", "and", "tick", "x.vst3", "two", "spaces" })
            test::writeFile (f.sysVst3.getChildFile (decoy), "decoy");
        // Another product in the same system folder, where the command runs, must survive along
        // with the user-folder bundle.
        auto other = f.bundle (f.sysVst3, "Other.vst3", "de.tarvo.other");
        auto userBundle = f.bundle (f.userVst3, "Keep in user.vst3", "de.tarvo.other");

        auto before = f.everything();
        auto admin = std::make_shared<test::FakeAdmin>();
        admin->kind = kind;
        Uninstall u (admin, f.paths());

        // The shell runs in the system plug-in folder, where relative names would land.
        auto previous = juce::File::getCurrentWorkingDirectory();
        // The working directory is changed only around removeNow and restored right after, so
        // relative words from a broken command would land among the decoys.
        f.sysVst3.setAsCurrentWorkingDirectory();
        auto r = u.removeNow (grumbotId, "Grumbot");
        previous.setAsCurrentWorkingDirectory();

        EXPECT_TRUE (r.ok) << r.message;
        // Each hostile name is one bundle, so all of them must be counted as removed.
        EXPECT_EQ (r.removed, hostile.size());
        EXPECT_TRUE (r.failed.isEmpty()) << r.failed.joinIntoString ("\n");

        auto expected = before;
        for (auto& p : planned)
            expected = without (expected, f.tmp.dir, p);
        // The full listing after removal must equal the earlier one minus exactly the planned
        // bundles and their contents.
        EXPECT_EQ (f.everything(), expected);
        EXPECT_TRUE (other.isDirectory());
        EXPECT_TRUE (userBundle.isDirectory());
        EXPECT_FALSE (f.sysVst3.getChildFile ("pwned").exists());
        EXPECT_FALSE (f.sysVst3.getChildFile ("pwned2").exists());
    }
}

TEST (Uninstall, AppleScriptEscaping)
{
    // Inside the AppleScript string, each backslash is doubled and each double quote gets a
    // backslash; the shell text '\'' thus becomes '\\'' and "q" becomes \"q\", then the whole is
    // wrapped in do shell script with administrator privileges.
    EXPECT_EQ (hub::AdminCommand::appleScriptFor ("/bin/rm -rf -- '/a b/it'\\''s \"q\".vst3'"),
               "do shell script \"/bin/rm -rf -- '/a b/it'\\\\''s \\\"q\\\".vst3'\" with administrator privileges");
    // Each path is single-quoted, and a quote inside closes the quote, adds an escaped quote and
    // reopens, so it's becomes 'it'\''s'; paths follow in the given order, separated by spaces.
    EXPECT_EQ (Uninstall::removalCommand ({ juce::File ("/L/it's.vst3"), juce::File ("/L/b.vst3") }),
               "/bin/rm -rf -- '/L/it'\\''s.vst3' '/L/b.vst3'");
}

TEST (Uninstall, UnknownProductResult)
{
    // The result for an unknown product is a failure that is not a cancellation, removes nothing
    // and lists no failed paths.
    const auto unknown = Uninstall::Result::unknownProduct();
    EXPECT_FALSE (unknown.ok);
    EXPECT_FALSE (unknown.cancelled);
    EXPECT_EQ (unknown.removed, 0);
    EXPECT_EQ (unknown.message, "This product is not known to the app");
    EXPECT_TRUE (unknown.failed.isEmpty());
}

TEST (Uninstall, RunAsyncDeliversOnceOnTheMessageThread)
{
    PluginFolders f;
    f.bundle (f.userVst3, "Grumbot.vst3");
    auto admin = std::make_shared<test::FakeAdmin>();
    std::vector<Uninstall::Result> results;
    // Starts true and is only ever ANDed, so a single delivery off the message thread turns it
    // false for good.
    bool onMessageThread = true;
    {
        Uninstall u (admin, f.paths());
        // Both requests are made while the object is alive. The second must see the first's
        // removal, so they have to run one after the other.
        for (int i = 0; i < 2; ++i)
            u.runAsync (grumbotId, "Grumbot", [&] (Uninstall::Result r)
            {
                onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                results.push_back (r);
            });
        ASSERT_TRUE (test::pumpUntil ([&] { return results.size() == 2; }));
    }
    // After the Uninstall is destroyed, messages are pumped until the limit runs out, which checks
    // that no third delivery arrives.
    test::pumpUntil ([] { return false; }, 100);
    ASSERT_EQ (results.size(), 2u);
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (results[0].message, "Grumbot removed (1 copy)");
    EXPECT_EQ (results[1].message, "Nothing to remove") << "the second removal plans again";
}

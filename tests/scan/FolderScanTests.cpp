/*
 * Tests InstallScan::scan over a temp tree of four search folders, one for each pairing of VST3 or
 * AU with System or User scope. The scan visits the paths in the order given. It reports only
 * bundle folders directly inside each path whose extension matches that path's format, and only if
 * their identifier passes the id list. It reports a linked bundle under the link's own path.
 * ProductInstall::group then gathers the scan's artifacts by identifier. The last test checks that
 * defaultSearchPaths puts every system folder before the user's home folders.
 */
#include "scan/InstallScan.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using hub::InstallScan;
using hub::InstalledArtifact;

namespace
{
    // The product table's identifiers, as the manager hands them to the scan.
    const juce::StringArray tableIds { "de.tarvo.grumbot2", "de.tarvo.grumbotlite", "de.tarvo.hissmoth" };

    // Each test builds its own tree. paths() lists the folders in a fixed order, and the scan
    // output in SearchPathOrderAndGrouping follows that order.
    struct Folders
    {
        test::TempFolder tmp;
        juce::File sysVst3 = tmp / "sys/VST3", sysAu = tmp / "sys/Components";
        juce::File userVst3 = tmp / "user/VST3", userAu = tmp / "user/Components";

        Folders()
        {
            for (auto f : { sysVst3, sysAu, userVst3, userAu })
                f.createDirectory();
        }

        std::vector<InstallScan::SearchPath> paths() const
        {
            return { { sysVst3, InstalledArtifact::VST3, InstalledArtifact::System },
                     { sysAu, InstalledArtifact::AU, InstalledArtifact::System },
                     { userVst3, InstalledArtifact::VST3, InstalledArtifact::User },
                     { userAu, InstalledArtifact::AU, InstalledArtifact::User } };
        }
    };

    // Describes each artifact as one row: format, scope, path relative to root, identifier and
    // version. Comparing the joined rows checks both the order and the values in one assertion.
    juce::String describe (const std::vector<InstalledArtifact>& found, const juce::File& root)
    {
        juce::StringArray rows;
        for (auto& a : found)
            rows.add (InstalledArtifact::formatText (a.format) + "/" + InstalledArtifact::scopeText (a.scope) + " "
                      + juce::File (a.path).getRelativePathFrom (root) + " " + a.bundleId + " " + a.version);
        return rows.joinIntoString ("\n");
    }
}

TEST (FolderScan, FindsOnlyBundleFoldersDirectlyInsideWithTheRightExtension)
{
    Folders f;
    // The upper-case extension is still found, and so is the folder whose name starts with a dot.
    // The file, the folder with the wrong extension, the bundle one level down and the bundle with
    // no identifier are not.
    test::makeBundle (f.sysVst3, "Upper.VST3", "de.tarvo.grumbot2", "2.0.0");
    test::makeBundle (f.sysVst3, ".Hidden.vst3", "de.tarvo.hissmoth", "1.0");
    test::writeFile (f.sysVst3.getChildFile ("File.vst3"), "not a folder");
    test::makeBundle (f.sysVst3, "Wrong.component", "de.tarvo.grumbotlite", "1.0");
    test::makeBundle (f.sysVst3.getChildFile ("TARVO"), "Nested.vst3", "de.tarvo.grumbotlite", "1.0");
    test::makeBundle (f.sysVst3, "NoId.vst3", "", "1.0", R"({"Classes":[{"CID":"AB"}]})");

    auto found = InstallScan::scan (f.paths(), tableIds);
    juce::StringArray names;
    for (auto& a : found)
        names.add (juce::File (a.path).getFileName());
    // Sorting makes the check independent of directory listing order. Case-sensitive sorting puts
    // "." before "U".
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), ".Hidden.vst3,Upper.VST3");
}

TEST (FolderScan, LinkedBundleIsFoundUnderTheLinkPath)
{
    Folders f;
    auto elsewhere = test::makeBundle (f.tmp / "elsewhere", "Real.vst3", "de.tarvo.hissmoth", "1.2");
    auto link = f.userVst3.getChildFile ("Link.vst3");
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

    auto found = InstallScan::scan (f.paths(), {});
    ASSERT_EQ (found.size(), 1u);
    // The path is the link inside userVst3, not the target, and the scope is that search path's
    // User scope.
    EXPECT_EQ (found[0].path, link.getFullPathName());
    EXPECT_EQ (found[0].scope, InstalledArtifact::User);
}

TEST (FolderScan, AcceptanceByIdListOrPrefix)
{
    Folders f;
    test::makeBundle (f.sysVst3, "G2.vst3", "de.tarvo.grumbot2", "2.0");
    test::makeBundle (f.sysVst3, "Other.vst3", "de.tarvo.unlisted", "1.0");
    test::makeBundle (f.sysVst3, "Caps.vst3", "DE.TARVO.grumbot2", "1.0");
    test::makeBundle (f.sysVst3, "Foreign.vst3", "com.other.thing", "1.0");

    auto ids = [] (const std::vector<InstalledArtifact>& found) {
        juce::StringArray s;
        for (auto& a : found) s.add (a.bundleId);
        s.sort (false);
        return s.joinIntoString (",");
    };
    // With the table's ids, only listed identifiers pass. "DE.TARVO.grumbot2" is rejected, so
    // matching is case-sensitive.
    EXPECT_EQ (ids (InstallScan::scan (f.paths(), tableIds)), "de.tarvo.grumbot2");
    // An empty list accepts the lower-case "de.tarvo." prefix, but not the capitalised one or the
    // foreign identifier.
    EXPECT_EQ (ids (InstallScan::scan (f.paths(), {})), "de.tarvo.grumbot2,de.tarvo.unlisted");
    // A non-empty list is used as it stands, so the prefix alone no longer lets grumbot2 in.
    EXPECT_EQ (ids (InstallScan::scan (f.paths(), { "de.tarvo.unlisted" })), "de.tarvo.unlisted");
}

TEST (FolderScan, SearchPathOrderAndGrouping)
{
    Folders f;
    test::makeBundle (f.userAu, "Hiss.component", "de.tarvo.hissmoth", "1.0");
    test::makeBundle (f.userVst3, "Grumbot 2 (user).vst3", "de.tarvo.grumbot2", "1.10");
    test::makeBundle (f.sysVst3, "Grumbot 2.vst3", "de.tarvo.grumbot2", "1.2.0");
    test::makeBundle (f.sysAu, "Grumbot 2.component", "de.tarvo.grumbot2", "1.10.0");

    auto found = InstallScan::scan (f.paths(), tableIds);
    EXPECT_EQ (describe (found, f.tmp.dir),
               "VST3/System sys/VST3/Grumbot 2.vst3 de.tarvo.grumbot2 1.2.0\n"
               "AU/System sys/Components/Grumbot 2.component de.tarvo.grumbot2 1.10.0\n"
               "VST3/User user/VST3/Grumbot 2 (user).vst3 de.tarvo.grumbot2 1.10\n"
               "AU/User user/Components/Hiss.component de.tarvo.hissmoth 1.0");

    auto products = hub::ProductInstall::group (found);
    ASSERT_EQ (products.size(), 2u);
    EXPECT_EQ (products[0].bundleId, "de.tarvo.grumbot2");
    EXPECT_EQ (products[0].name, "Grumbot 2");
    EXPECT_EQ (products[0].artifacts.size(), 3u);
    // "1.10.0" beats "1.2.0", so the parts are compared as numbers, since 10 > 2, where a text
    // comparison would have picked "1.2.0".
    EXPECT_EQ (products[0].highestVersion(), "1.10.0");
    EXPECT_EQ (products[1].bundleId, "de.tarvo.hissmoth");

    // The same folder twice yields its bundles twice; missing folders are skipped.
    auto twice = f.paths();
    twice.push_back (twice[0]);
    twice.push_back ({ f.tmp / "missing", InstalledArtifact::VST3, InstalledArtifact::User });
    twice.push_back ({ juce::File(), InstalledArtifact::VST3, InstalledArtifact::User });
    // The four bundles plus sysVst3's one bundle found a second time make 5. The missing folder
    // and the default juce::File add nothing.
    EXPECT_EQ (InstallScan::scan (twice, tableIds).size(), 5u);

    // No folder there at all: nothing, with or without an id list.
    const std::vector<InstallScan::SearchPath> none { { f.tmp / "gone/VST3", InstalledArtifact::VST3, InstalledArtifact::System },
                                                      { f.tmp / "gone/Components", InstalledArtifact::AU, InstalledArtifact::User } };
    EXPECT_TRUE (InstallScan::scan (none, {}).empty());
    EXPECT_TRUE (InstallScan::scan (none, tableIds).empty());
}

TEST (FolderScan, DefaultFoldersSystemFirstThenTheUsersHome)
{
    // The paths come from the running system, so the test checks only their order and where they
    // sit relative to the home folder.
    const auto paths = InstallScan::defaultSearchPaths();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_FALSE (paths.empty());
    bool userSeen = false;
    for (auto& p : paths)
    {
        SCOPED_TRACE (p.directory.getFullPathName());
        if (p.scope == InstalledArtifact::User)
        {
            userSeen = true;
            EXPECT_TRUE (p.directory.isAChildOf (home));
        }
        else
        {
            EXPECT_FALSE (userSeen);   // every system folder comes before the user's
            EXPECT_FALSE (p.directory.isAChildOf (home));
        }
    }
    EXPECT_TRUE (userSeen);
}

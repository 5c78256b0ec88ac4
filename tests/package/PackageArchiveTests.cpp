// The package reader against real archives written by tests/support/make_packages.py:
// every hostile one refused with its own message and nothing left behind, the good ones
// unpacked as they are meant to be.

#include "install/PackageArchive.h"
#include "scan/InstallScan.h"

#include "package/PackageFixtures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <set>

using hub::PackageArchive;

namespace
{
    // Pairs a generated package with the exact refusal message that both `check` and `extract`
    // must give for it.
    struct Refusal
    {
        // Base name only: `test::package` appends ".package" and looks in the folder that
        // make_packages.py filled.
        const char* package;
        // One of PackageArchive's message constants. Several packages share one, for example the
        // five link cases that all end in `linkOutMessage`.
        const char* message;
    };

    // Every row here must exist as a generated package. The existence check in the loop asserts,
    // so a missing one ends the test at that row.
    const Refusal refusals[] = {
        { "dotdot",             PackageArchive::parentMessage },
        { "dotdot-top",         PackageArchive::parentMessage },
        { "absolute",           PackageArchive::absoluteMessage },
        { "link-climbs",        PackageArchive::linkOutMessage },
        { "link-absolute",      PackageArchive::linkOutMessage },
        { "link-other-bundle",  PackageArchive::linkOutMessage },
        { "link-through-link",  PackageArchive::linkOutMessage },
        { "top-level-link",     PackageArchive::linkOutMessage },
        { "write-through-link", PackageArchive::throughMessage },
        { "file-then-child",    PackageArchive::throughMessage },
        { "hard-link",          PackageArchive::hardLinkMessage },
        { "fifo",               PackageArchive::specialMessage },
        { "char-device",        PackageArchive::specialMessage },
        { "block-device",       PackageArchive::specialMessage },
        { "top-level-file",     PackageArchive::outsideMessage },
        { "other-top-folder",   PackageArchive::outsideMessage },
        { "bundle-is-file",     PackageArchive::outsideMessage },
        { "hidden-bundle",      PackageArchive::outsideMessage },
        { "too-many",           PackageArchive::tooManyMessage },
        { "bomb",               PackageArchive::tooLargeMessage },
        { "sparse-lie",         PackageArchive::tooLargeMessage },
        { "size-lie",           PackageArchive::tooLargeMessage },
        { "truncated",          PackageArchive::damagedMessage },
        { "garbage",            PackageArchive::damagedMessage },
        { "zero-bytes",         PackageArchive::damagedMessage },
        { "empty",              PackageArchive::emptyMessage },
        { "uncompressed",       PackageArchive::notTarMessage },
        { "double-gzip",        PackageArchive::notTarMessage },
        { "bad-utf8",           PackageArchive::badNameMessage },
        { "bad-utf8-pax",       PackageArchive::badNameMessage },
        { "control-char",       PackageArchive::badNameMessage },
        { "link-bad-utf8",      PackageArchive::badNameMessage },
        { "long-name",          PackageArchive::longNameMessage },
        { "long-bundle-name",   PackageArchive::longNameMessage },
        { "duplicate",          PackageArchive::duplicateMessage },
        { "duplicate-dotted",   PackageArchive::duplicateMessage },
    };

    // A plug-in folder as a user has it: an installed bundle and a file of their own.
    void fillPluginFolder (const juce::File& folder)
    {
        // The installed bundle is at version 1.0.0 with a marker saying "old". The good packages
        // carry 1.1.0 and "new", so stale content would show.
        test::makeBundle (folder, "Grumbot.vst3", "de.tarvo.grumbot", "1.0.0");
        test::writeFile (folder.getChildFile ("Grumbot.vst3/Contents/Resources/marker.txt"), "old");
        // A user's own file outside any bundle; the before/after listings cover it as well.
        test::writeFile (folder.getChildFile ("notes.txt"), "mine");
    }

    juce::String text (const juce::File& f) { return f.loadFileAsString(); }

    // Uses `lstat`, so a link's own mode is read rather than its target's. The 07777 mask keeps
    // the setuid, setgid and sticky bits, so a kept setuid bit reads 04755 rather than 0755. If
    // `lstat` fails, `st` stays zeroed and the result is 0.
    unsigned modeOf (const juce::File& f)
    {
        struct stat st {};
        ::lstat (f.getFullPathName().toRawUTF8(), &st);
        return (unsigned) (st.st_mode & 07777);
    }
}

// Each hostile package goes through both the read-only `check` and the writing `extract`, which
// must agree on the message.
TEST (PackageArchive, EveryHostilePackageIsRefusedWithItsOwnMessageAndLeavesTheFoldersAsTheyWere)
{
    test::TempFolder tmp ("fernhall-refusals");
    const auto plugins = tmp / "vst3";
    fillPluginFolder (plugins);
    // Taken over the whole temporary folder, so a leftover staging folder or stray file next to
    // the plug-ins would show up as a difference.
    const auto before = test::listing (tmp.dir);

    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.package);
        const auto source = PackageArchive::Source::fromFile (test::package (r.package));
        // An `ASSERT` inside the loop leaves the whole test, so a missing fixture stops the run
        // instead of reporting a misleading message.
        ASSERT_TRUE (source.file.existsAsFile());

        const auto checked = PackageArchive::check (source);
        EXPECT_FALSE (checked.ok);
        EXPECT_EQ (checked.message, juce::String (r.message)) << checked.detail;

        // The staging folder sits inside the plug-in folder, as in a real install. The listing
        // comparison below requires that it is gone again after each refusal.
        const auto staging = plugins.getChildFile (".fernhall-staging-p1t1");
        int progressCalls = 0;
        const auto extracted = PackageArchive::extract (source, staging, [&] (int, int) { ++progressCalls; });
        EXPECT_FALSE (extracted.ok);
        EXPECT_EQ (extracted.message, juce::String (r.message)) << extracted.detail;
        EXPECT_TRUE (extracted.bundles.isEmpty());
        // A zero count means `extract` judged every entry before writing the first one, rather
        // than stopping partway through the write.
        EXPECT_EQ (progressCalls, 0) << "nothing may be unpacked before the whole package was judged";
        EXPECT_EQ (test::listing (tmp.dir), before);
    }
}

// Each refusal message must differ from the others and end in the same suffix, so a user can tell
// the causes apart.
TEST (PackageArchive, RefusalMessagesAreDistinctSentences)
{
    const char* all[] = { PackageArchive::absoluteMessage, PackageArchive::parentMessage, PackageArchive::linkOutMessage,
                          PackageArchive::hardLinkMessage, PackageArchive::specialMessage, PackageArchive::outsideMessage,
                          PackageArchive::tooManyMessage, PackageArchive::tooLargeMessage, PackageArchive::badNameMessage,
                          PackageArchive::longNameMessage, PackageArchive::duplicateMessage, PackageArchive::throughMessage,
                          PackageArchive::damagedMessage, PackageArchive::notTarMessage, PackageArchive::emptyMessage,
                          PackageArchive::writeFailedMessage };
    std::set<std::string> seen;
    for (const char* m : all)
    {
        // `insert` returns false in `second` when the text is already in the set, which flags a
        // repeated message.
        EXPECT_TRUE (seen.insert (m).second) << m;
        EXPECT_TRUE (juce::String (m).endsWith (" - installation stopped")) << m;
    }
}

TEST (PackageArchive, GoodPackagesUnpackTheirBundlesWhateverTheCompression)
{
    // The bundle names are listed in the order `extract` reports them; the order is compared
    // exactly.
    struct Good { const char* package; juce::StringArray bundles; };
    // One good package per compression, plus one whose bundle name has a non-ASCII character given
    // as raw UTF-8 bytes.
    const Good goods[] = {
        { "good-one",       { "Grumbot.vst3" } },
        { "good-two-gz",    { "Grumbot.vst3", "Helper.vst3" } },
        { "good-two-xz",    { "Grumbot.vst3", "Helper.vst3" } },
        { "good-utf8-name", { juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbcmbot.vst3")) } },
    };

    for (const auto& g : goods)
    {
        SCOPED_TRACE (g.package);
        // A fresh temporary folder for each package, so the staging folder never exists
        // beforehand; the existing-folder test shows that `extract` refuses one.
        test::TempFolder tmp ("fernhall-good");
        const auto staging = tmp / ".fernhall-staging-p1t1";
        std::vector<std::pair<int, int>> progress;
        const auto r = PackageArchive::extract (PackageArchive::Source::fromFile (test::package (g.package)), staging,
                                                [&] (int done, int total) { progress.emplace_back (done, total); });
        ASSERT_TRUE (r.ok) << r.message << " / " << r.detail;
        EXPECT_EQ (r.bundles, g.bundles);

        std::vector<std::string> expectedNames;
        for (const auto& b : g.bundles)
            expectedNames.push_back (b.toStdString());
        // Sorted because `test::names` returns the folder's names sorted, whatever order the
        // bundles were reported in.
        std::sort (expectedNames.begin(), expectedNames.end());
        EXPECT_EQ (test::names (staging), expectedNames);

        for (const auto& b : g.bundles)
        {
            const auto bundle = staging.getChildFile (b);
            hub::InstalledArtifact a;
            ASSERT_TRUE (hub::InstallScan::readBundle (bundle, hub::InstalledArtifact::VST3,
                                                       hub::InstalledArtifact::User, a));
            EXPECT_TRUE (a.bundleId.startsWith ("de.tarvo."));
            EXPECT_EQ (a.version, "1.1.0");
            EXPECT_EQ (text (bundle.getChildFile ("Contents/Resources/marker.txt")), "new");
            // `dropLastCharacters (5)` strips ".vst3", so "Grumbot.vst3" looks for
            // "Contents/x86_64-linux/Grumbot.so". The binary must come out 0755 and the plist
            // 0644.
            EXPECT_EQ (modeOf (bundle.getChildFile ("Contents/x86_64-linux/" + b.dropLastCharacters (5) + ".so")), 0755u);
            EXPECT_EQ (modeOf (bundle.getChildFile ("Contents/Info.plist")), 0644u);
        }

        // Every entry counted once, in order, ending at the total.
        ASSERT_FALSE (progress.empty());
        // Call i must report (i + 1, total) with one total throughout. With five entries that is
        // (1,5), (2,5) … (5,5); a skipped, repeated or reordered entry breaks the sequence.
        for (size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ (progress[i], std::make_pair ((int) i + 1, progress.back().second));
        // The last count must equal the number of entries the result reports.
        EXPECT_EQ (progress.back().first, r.entries);
    }
}

TEST (PackageArchive, NestedFoldersLinksInsideTheBundleAndModesComeOutSafe)
{
    test::TempFolder tmp ("fernhall-nested");
    const auto staging = tmp / ".fernhall-staging-p1t1";
    // Defaults for progress, stop and limits.
    const auto r = PackageArchive::extract (PackageArchive::Source::fromFile (test::package ("good-nested")), staging);
    ASSERT_TRUE (r.ok) << r.message << " / " << r.detail;
    EXPECT_EQ (r.bundles, juce::StringArray ("Grumbot.vst3"));

    auto l = test::listing (staging);
    // The plist's size is not pinned, so only its kind and mode are checked before it is erased
    // from the map.
    EXPECT_TRUE (juce::String (l["Grumbot.vst3/Contents/Info.plist"]).startsWith ("f644 "));   // was 0666
    l.erase ("Grumbot.vst3/Contents/Info.plist");
    // Directories come out 0755 and files with any exec bit 0755. Other files come out 0644, and
    // setuid is dropped. "Contents" is created though the archive only implies it. Link targets
    // are kept exactly as written.
    const std::map<std::string, std::string> expected {
        { "Grumbot.vst3",                                              "d755" },   // was 0777
        { "Grumbot.vst3/Contents",                                     "d755" },   // implied
        { "Grumbot.vst3/Contents/x86_64-linux",                        "d755" },
        { "Grumbot.vst3/Contents/x86_64-linux/Grumbot.so",             "f755 4" }, // setuid dropped
        { "Grumbot.vst3/Contents/x86_64-linux/tool",                   "f755 12" },// any exec bit: 0755
        { "Grumbot.vst3/Contents/Resources",                           "d755" },
        { "Grumbot.vst3/Contents/Resources/deep",                      "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a",                    "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a/b",                  "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a/b/c",                "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a/b/c/d",              "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a/b/c/d/e",            "d755" },
        { "Grumbot.vst3/Contents/Resources/deep/a/b/c/d/e/leaf.txt",   "f644 4" }, // was 0600
        { "Grumbot.vst3/Contents/Resources/deep/a/b/up",               "l -> ../../../../x86_64-linux/./tool" },
        { "Grumbot.vst3/Contents/current",                             "l -> x86_64-linux" },
        { "Grumbot.vst3/Contents/Resources/binary",                    "l -> ../x86_64-linux/Grumbot.so" },
        { "Grumbot.vst3/Contents/bundle-root",                         "l -> .." },
    };
    // Whole-map equality, so any extra entry the extraction produced fails here.
    EXPECT_EQ (l, expected);

    // The links lead where they say, inside the bundle.
    const auto bundle = staging.getChildFile ("Grumbot.vst3");
    // "binary" resolves to Grumbot.so, whose four bytes "code" match the size of 4 in the listing.
    EXPECT_EQ (text (bundle.getChildFile ("Contents/Resources/binary")), "code");
    // From Contents/Resources/deep/a/b, the four ".." steps climb to Contents, then ./tool reaches
    // x86_64-linux/tool. Its 12 bytes match "f755 12".
    EXPECT_EQ (text (bundle.getChildFile ("Contents/Resources/deep/a/b/up")), "#!/bin/true\n");
    // "bundle-root" is ".." from Contents, i.e. the bundle folder, so Contents/current resolves
    // through it to the x86_64-linux directory.
    EXPECT_TRUE (bundle.getChildFile ("Contents/bundle-root/Contents/current").isDirectory());
}

TEST (PackageArchive, NamesReadTheSameUnderAnyLocale)
{
    // libarchive reads pax names through the thread's locale; under "C" a UTF-8 name
    // would not convert. The reader must not care which locale the thread has.
    locale_t c = ::newlocale (LC_ALL_MASK, "C", (locale_t) 0);
    ASSERT_NE (c, (locale_t) 0);
    // `uselocale` changes only this thread and returns the locale to restore.
    const locale_t previous = ::uselocale (c);

    const auto r = PackageArchive::check (PackageArchive::Source::fromFile (test::package ("good-utf8-name")));

    ::uselocale (previous);
    ::freelocale (c);
    // The asserts come after the locale is restored, so a failure cannot leave the thread in "C"
    // for later tests.
    ASSERT_TRUE (r.ok) << r.message << " / " << r.detail;
    EXPECT_EQ (r.bundles, juce::StringArray (juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbcmbot.vst3"))));
}

TEST (PackageArchive, LimitsHoldExactlyAtTheirBoundary)
{
    const auto source = PackageArchive::Source::fromFile (test::package ("good-one"));
    const auto plain = PackageArchive::check (source);
    ASSERT_TRUE (plain.ok);
    ASSERT_GT (plain.bytes, 0);

    PackageArchive::Limits limits;
    // The entry limit is inclusive: exactly the package's count passes, and one fewer gives
    // `tooManyMessage`.
    limits.maxEntries = plain.entries;
    EXPECT_TRUE (PackageArchive::check (source, limits).ok);
    limits.maxEntries = plain.entries - 1;
    EXPECT_EQ (PackageArchive::check (source, limits).message, juce::String (PackageArchive::tooManyMessage));

    // Back to defaults so the lowered entry limit does not carry into the size checks.
    limits = {};
    // With `expansionFactor` zeroed, an allowance equal to the unpacked byte count passes and one
    // byte less is refused.
    limits.expansionFactor = 0;
    limits.allowanceBytes = plain.bytes;
    EXPECT_TRUE (PackageArchive::check (source, limits).ok);
    limits.allowanceBytes = plain.bytes - 1;
    EXPECT_EQ (PackageArchive::check (source, limits).message, juce::String (PackageArchive::tooLargeMessage));

    // The unpacking counts what it writes, too.
    test::TempFolder tmp ("fernhall-limits");
    // Restores the allowance after the failing `bytes - 1` case; the zero expansion factor stays
    // in place.
    limits.allowanceBytes = plain.bytes;
    // No progress or stop callbacks; only the limits matter here.
    const auto r = PackageArchive::extract (source, tmp / "staging", {}, {}, limits);
    EXPECT_TRUE (r.ok) << r.message;
    // `extract` counts the bytes it writes and must reach the same total `check` computed.
    EXPECT_EQ (r.bytes, plain.bytes);
}

TEST (PackageArchive, MemoryAndFileSourcesAreJudgedAlike)
{
    // One good xz package, one link refusal and one damaged stream cover success, a content
    // refusal and a decoding failure.
    for (const char* name : { "good-two-xz", "link-through-link", "truncated" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (test::package (name).loadFileAsData (bytes));
        const auto fromFile = PackageArchive::check (PackageArchive::Source::fromFile (test::package (name)));
        // `bytes` stays alive for the whole loop body, covering the call that reads from its
        // memory.
        const auto fromMemory = PackageArchive::check (PackageArchive::Source::fromMemory (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (fromFile.ok, fromMemory.ok);
        EXPECT_EQ (fromFile.message, fromMemory.message);
        EXPECT_EQ (fromFile.bundles, fromMemory.bundles);
    }
}

TEST (PackageArchive, AStopRequestEndsTheUnpackingAndRemovesWhatWasWritten)
{
    test::TempFolder tmp ("fernhall-stop");
    const auto staging = tmp / ".fernhall-staging-p1t1";
    int seen = 0;
    // Progress records the count after each entry, and the stop request is answered true once
    // three entries are done.
    const auto r = PackageArchive::extract (PackageArchive::Source::fromFile (test::package ("good-two-gz")), staging,
                                            [&] (int done, int) { seen = done; },
                                            [&] { return seen >= 3; });
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (r.cancelled);
    EXPECT_EQ (r.message, juce::String (PackageArchive::cancelledMessage));
    // A count of exactly three shows the stop request is checked after each entry and nothing
    // further was unpacked.
    EXPECT_EQ (seen, 3);
    // The temporary folder is empty, so the staging folder itself was removed along with what was
    // written into it.
    EXPECT_TRUE (test::names (tmp.dir).empty());
}

TEST (PackageArchive, AnExistingStagingFolderIsNeverUsedNorRemoved)
{
    test::TempFolder tmp ("fernhall-existing");
    const auto staging = tmp / ".fernhall-staging-p1t1";
    // Someone else's staging folder already holds a bundle of the same name.
    test::writeFile (staging.getChildFile ("Grumbot.vst3/keep.txt"), "someone else's");
    const auto before = test::listing (tmp.dir);

    const auto r = PackageArchive::extract (PackageArchive::Source::fromFile (test::package ("good-one")), staging);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, juce::String (PackageArchive::writeFailedMessage));
    // The folder and keep.txt are untouched: `extract` neither wrote into nor removed a staging
    // folder it did not create.
    EXPECT_EQ (test::listing (tmp.dir), before);
}

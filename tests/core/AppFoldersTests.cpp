// The application-data folder's one map of names, and the one JSON file writer.
#include "core/AppFolders.h"
#include "core/JsonFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

// Building the map creates the five folders under the root but neither JSON file, and every name
// is a direct child of that root.
TEST (AppFolders, NamesEverythingInsideTheRootAndCreatesOnlyTheFolders)
{
    test::TempFolder tmp;
    const hub::AppFolders folders (tmp / "Fern Hall");
    EXPECT_EQ (folders.root(), tmp / "Fern Hall");

    struct Case { juce::File file; const char* name; bool folder; };
    const Case cases[] = {
        { folders.logs(), "logs", true },
        { folders.mascots(), "mascots", true },
        { folders.banners(), "banners", true },
        { folders.downloads(), "downloads", true },
        { folders.update(), "update", true },
        { folders.registryCache(), "registry-cache.json", false },
        { folders.dismissedNotices(), "dismissed-notices.json", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.file, folders.root().getChildFile (c.name));
        EXPECT_EQ (c.file.isDirectory(), c.folder);
        EXPECT_FALSE (c.file.existsAsFile());
    }
    // A second map over the same root, built after the folders already exist, compares equal to
    // the first.
    EXPECT_EQ (hub::AppFolders (tmp / "Fern Hall"), folders);
}

TEST (JsonFile, WholeFileWithCrLfLineEndsMovedOverTheTarget)
{
    test::TempFolder tmp;
    const auto target = tmp / "list.json";
    // The target holds "old" text beforehand, so the check below shows it is replaced whole, not
    // appended to.
    test::writeFile (target, "old");

    auto* o = new juce::DynamicObject();
    o->setProperty ("dismissed", juce::Array<juce::var> { "a", "b" });
    const juce::var list (o);
    ASSERT_TRUE (hub::JsonFile::write (target, list).wasOk());
    const auto text = target.loadFileAsString();
    // The output uses two-space indents and CRLF line ends, with no line end after the closing
    // brace.
    EXPECT_EQ (text, "{\r\n  \"dismissed\": [\r\n    \"a\",\r\n    \"b\"\r\n  ]\r\n}");
    // Only the target remains in the folder, so the write leaves no other file behind.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";

    // A folder that does not exist: the target stays as it was, and the failure says so.
    EXPECT_TRUE (hub::JsonFile::write (tmp / "missing/list.json", list).failed());
}


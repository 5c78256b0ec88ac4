/*
 * Tests three parts of the application shell: the logger that createLogger builds over an app-data
 * folder, the trimming of an oversized manager.log when that logger starts, and cleanLeftovers on
 * the update and downloads folders. Each test works inside its own temporary folder. It writes the
 * files it needs, calls the code under test and then judges only by what is left on disk.
 */
#include "core/Identity.h"
#include "app/ManagerWindow.h"
#include "app/TarvoFernhallApp.h"

#include <gtest/gtest.h>

namespace
{
    // Owns a temporary folder for the length of one test or loop pass. The destructor deletes it
    // with everything inside, so each case starts empty.
    struct TempDir
    {
        // createTempFile only picks a fresh name in the system temp folder; the constructor then
        // creates it as a directory.
        juce::File dir = juce::File::createTempFile ("fernhall-app-test");
        TempDir() { dir.createDirectory(); }
        ~TempDir() { dir.deleteRecursively(); }
    };

    juce::String readAll (const juce::File& f)
    {
        return f.loadFileAsString();
    }
}

TEST (AppLog, StartsWithWelcomeLineAndCreatesLogsFolder)
{
    TempDir tmp;
    auto appData = tmp.dir.getChildFile ("TARVO").getChildFile ("Fern Hall");
    appData.createDirectory();

    {
        // The inner block destroys the logger before the file is read, so the test sees the file
        // as the logger leaves it.
        auto logger = TarvoFernhallApp::createLogger (hub::AppFolders (appData));
        logger->logMessage ("[install] grumbot-2 1.2.0 downloading started");
    }

    auto log = appData.getChildFile ("logs").getChildFile ("manager.log");
    ASSERT_TRUE (log.existsAsFile());
    auto text = readAll (log);
    const auto welcome = "TARVO Fernhall 1.0.0 (" + hub::identity::buildStamp() + ")";
    auto lines = juce::StringArray::fromLines (text);
    // Blank lines are dropped so the asterisk row of the welcome block comes first and the version
    // line second.
    lines.removeEmptyStrings();
    ASSERT_GE (lines.size(), 2);
    EXPECT_TRUE (lines[0].containsOnly ("*")) << text;   // the framework's welcome block
    EXPECT_EQ (lines[1], welcome);
    EXPECT_TRUE (text.contains ("[install] grumbot-2 1.2.0 downloading started"));
}

TEST (AppLog, TrimsOnlyLogsLongerThan256KiB)
{
    // The sizes sit either side of 256 KiB (262144 bytes). Exactly 262144 stays untouched, one
    // byte more is trimmed, 600000 is trimmed too, and 1000 is well under.
    struct Case { juce::int64 size; bool trimmed; };
    for (auto c : { Case { 262144, false }, Case { 262145, true }, Case { 600000, true }, Case { 1000, false } })
    {
        TempDir tmp;
        auto logs = tmp.dir.getChildFile ("logs");
        logs.createDirectory();
        auto log = logs.getChildFile ("manager.log");

        // Lines of 64 bytes with a marker at the start, so the kept part can be recognised.
        juce::MemoryOutputStream old;
        old << "FIRST-LINE-OF-OLD-LOG\n";
        while (old.getDataSize() < (size_t) c.size)
            old << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n";
        // Only the first c.size bytes are kept, so the file is exactly that long even when the
        // last 64-byte line is cut short.
        juce::MemoryBlock block (old.getData(), (size_t) c.size);
        ASSERT_TRUE (log.replaceWithData (block.getData(), block.getSize()));

        // Creating and at once destroying the logger is enough to run the size check and write the
        // welcome line.
        TarvoFernhallApp::createLogger (hub::AppFolders (tmp.dir)).reset();

        auto text = readAll (log);
        SCOPED_TRACE (c.size);
        // A trimmed log has lost its start and with it the marker line; an untrimmed one still
        // begins with it.
        EXPECT_EQ (c.trimmed, ! text.startsWith ("FIRST-LINE-OF-OLD-LOG"));
        EXPECT_TRUE (text.contains ("TARVO Fernhall 1.0.0 ("));
        // A trimmed log may exceed the limit by at most 512 bytes, room for the new welcome text;
        // an untrimmed one only grows.
        if (c.trimmed)
            EXPECT_LE (log.getSize(), 262144 + 512);
        else
            EXPECT_GT (log.getSize(), c.size);
    }
}

TEST (AppStart, CleanUpDeletesPackagesAndDownloadsButKeepsScriptsAndFolders)
{
    TempDir tmp;
    auto update = tmp.dir.getChildFile ("update");
    auto downloads = tmp.dir.getChildFile ("downloads");
    update.createDirectory();
    downloads.createDirectory();

    // The mixed-case names check that the extension match ignores case: OLD.PKG and Setup.Exe are
    // removed along with the .pkg file.
    for (auto name : { "TarvoFernhall-1.1.0.pkg", "OLD.PKG", "Setup.Exe", "relaunch.sh", "relaunch.log", "notes.txt" })
        update.getChildFile (name).replaceWithText ("x");
    update.getChildFile ("kept.pkg").createDirectory();   // a folder named like a package stays
    for (auto name : { "a.pkg.part", "b.pkg", "README" })
        downloads.getChildFile (name).replaceWithText ("x");
    // Only files directly inside downloads are removed, whatever their names, so this subfolder
    // and the package inside it survive.
    downloads.getChildFile ("sub").createDirectory();
    downloads.getChildFile ("sub").getChildFile ("inner.pkg").replaceWithText ("x");

    ManagerWindow::cleanLeftovers (update, downloads);

    juce::StringArray left;
    for (auto& f : update.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        left.add ("update/" + f.getFileName());
    // Downloads is listed recursively, so anything removed inside sub would be missing from the
    // result.
    for (auto& f : downloads.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        left.add ("downloads/" + f.getRelativePathFrom (downloads));
    // A case-sensitive sort gives the joined string one fixed order to compare against.
    left.sort (false);

    EXPECT_EQ (left.joinIntoString (","),
               "downloads/sub,downloads/sub/inner.pkg,update/kept.pkg,update/notes.txt,update/relaunch.log,update/relaunch.sh");
}

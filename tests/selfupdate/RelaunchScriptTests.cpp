// The relaunch script: quoting, its text, and a real run under /bin/sh with the
// commands it calls replaced by recording stubs. Also the start-up clean-up of the
// update folder and the update state of a manager entry.
#include "SelfUpdateDoubles.h"

#include <gtest/gtest.h>

using hub::SelfUpdater;

namespace
{
    // A package name that holds every character the shell still treats specially inside double
    // quotes ($, backtick, double quote, backslash), plus a single quote, spaces and a command
    // substitution. Tests use it to show that quoting keeps such text literal.
    const juce::String nasty = "Fern hall $HOME `id` \"q\" back\\slash it's $(touch x).pkg";

    // Runs the script with /bin/sh -c by way of /usr/bin/env, so each extraEnv entry of the form
    // NAME=value sets that variable for the shell only. It returns the child's standard output, or
    // "<not started>" when the launch fails. Standard error is not captured.
    juce::String sh (const juce::String& script, const juce::StringArray& extraEnv = {})
    {
        juce::StringArray args { "/usr/bin/env" };
        args.addArray (extraEnv);
        args.addArray ({ "/bin/sh", "-c", script });
        juce::ChildProcess p;
        if (! p.start (args, juce::ChildProcess::wantStdOut))
            return "<not started>";
        // The output is read until the pipe closes before the wait, so the child cannot block on a
        // full pipe. The wait afterwards is capped at 60000 ms.
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (60000);
        return out;
    }

    // Commands in the macOS form. open -W blocks until the opened installer closes, the presence
    // test is -d because an .app is a folder, and rm -f stays quiet when the package is already
    // gone.
    SelfUpdater::ScriptCommands macCommands()
    {
        SelfUpdater::ScriptCommands c;
        c.openPackage = { "/usr/bin/open", "-W" };
        c.appPresent = "-d";
        c.startApp = { "/usr/bin/open" };
        c.removeFile = { "/bin/rm", "-f" };
        return c;
    }

    using test::WatchedProcess;
}

// Every expected output wraps the input in double quotes and puts a backslash before $, backtick,
// double quote and backslash only. Single quotes, newlines and non-ASCII letters pass through
// unchanged. An empty input becomes "" so that it still counts as one argument.
TEST (RelaunchScript, ShellQuote)
{
    struct Case { juce::String in, out; };
    const std::vector<Case> cases {
        { "", "\"\"" },
        { "/Applications/TARVO Fernhall.app", "\"/Applications/TARVO Fernhall.app\"" },
        { "a$b", "\"a\\$b\"" },
        { "a`b`", "\"a\\`b\\`\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "it's", "\"it's\"" },
        { "two\nlines", "\"two\nlines\"" },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f $x"), juce::String::fromUTF8 ("\"Gr\xc3\xbc\xc3\x9f \\$x\"") },
    };
    for (auto& c : cases)
        EXPECT_EQ (SelfUpdater::shellQuote (c.in), c.out) << c.in;
}

// A round trip through a real shell. The quoted text is assigned to V and printed with printf
// '%s', which adds no newline and expands no escapes. The output must equal the input, including
// glob characters, operators and runs of backslashes.
TEST (RelaunchScript, ShellReadsQuotedValuesBackUnchanged)
{
    for (auto text : { nasty, juce::String ("a\nb\\\n$"), juce::String ("!*?[x] ~ #; & | > <"),
                       juce::String::fromUTF8 ("\xe2\x82\xac \\\\ \\\" \\$") })
    {
        auto out = sh ("V=" + SelfUpdater::shellQuote (text) + "\nprintf '%s' \"$V\"");
        EXPECT_EQ (out, text);
    }
}

TEST (RelaunchScript, PathsThatAreNotWellFormedUtf8KeepEveryByte)
{
    // The system hands over paths as bytes; the framework keeps them in its strings
    // without checking. Quoting must not drop or change any of them (an overlong NUL
    // decoded as a character would end the text there).
    test::TempFolder tmp;
    // Each case mixes bytes that are not valid UTF-8 with characters the quoter must escape.
    const std::string cases[] = { std::string ("A\xC0\x80" "B"), std::string ("/x/\xFF$y/\xE2\x82"), std::string ("\xED\xA0\x80`id`") };
    for (auto& bytes : cases)
    {
        // The string is built from the raw byte range, so no byte is checked or replaced on the
        // way in.
        const juce::String text (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
        const std::string quoted = SelfUpdater::shellQuote (text).toRawUTF8();
        // The expectation is built byte by byte with the same rule as ShellQuote: a backslash
        // before $, backtick, double quote and backslash, and quotes around the whole.
        std::string expected = "\"";
        for (char c : bytes)
        {
            if (c == '$' || c == '`' || c == '"' || c == '\\')
                expected += '\\';
            expected += c;
        }
        expected += '"';
        EXPECT_EQ (quoted, expected);

        const auto out = tmp / "out";
        // The shell writes the value to a file, and the file is read back as raw bytes, so the
        // comparison does not pass through a text conversion of the captured output.
        sh ("V=" + SelfUpdater::shellQuote (text) + "\nprintf '%s' \"$V\" > " + SelfUpdater::shellQuote (out.getFullPathName()));
        juce::MemoryBlock back;
        ASSERT_TRUE (out.loadFileAsData (back));
        EXPECT_EQ (std::string (static_cast<const char*> (back.getData()), back.getSize()), bytes);
    }
}

TEST (RelaunchScript, TextLineByLine)
{
    SelfUpdater::ScriptValues v;
    v.processId = 4711;
    v.package = juce::File ("/Users/me/Library/Application Support/TARVO/Fern Hall/update/" + nasty);
    v.app = juce::File ("/Users/me/Desktop/TARVO Fernhall.app");
    v.installed = juce::File ("/Applications/TARVO Fernhall.app");
    v.log = juce::File ("/Users/me/Library/Application Support/TARVO/Fern Hall/update/relaunch.log");

    auto text = SelfUpdater::relaunchScript (v, macCommands());
    ASSERT_TRUE (text.endsWith ("\n"));
    EXPECT_FALSE (text.contains ("\r"));
    juce::StringArray lines;
    lines.addTokens (text.dropLastCharacters (1), "\n", {});
    ASSERT_EQ (lines.size(), 33);

    // Line numbers are 1-based. The wait loop uses kill -0, which only tests whether the process
    // exists. It gives up after 100 rounds of 0.2 s, so the wait is capped at about 20 seconds
    // (100 × 0.2 s) before the installer opens anyway.
    const std::map<int, juce::String> fixed {
        { 1, "#!/bin/sh" },
        { 4, "PID=4711" },
        { 5, "PKG=\"/Users/me/Library/Application Support/TARVO/Fern Hall/update/Fern hall \\$HOME \\`id\\` \\\"q\\\" back\\\\slash it's \\$(touch x).pkg\"" },
        { 6, "APP=\"/Users/me/Desktop/TARVO Fernhall.app\"" },
        { 7, "INSTALLED=\"/Applications/TARVO Fernhall.app\"" },
        { 8, "LOG=\"/Users/me/Library/Application Support/TARVO/Fern Hall/update/relaunch.log\"" },
        { 9, "exec >>\"$LOG\" 2>&1" },
        { 10, "echo \"$(date '+%H:%M:%S') start pid $$ ppid $PPID, waiting for $PID\"" },
        { 11, "" },
        { 14, "i=0" },
        { 15, "while kill -0 \"$PID\" 2>/dev/null && [ $i -lt 100 ]; do" },
        { 16, "  sleep 0.2" },
        { 17, "  i=$((i+1))" },
        { 18, "done" },
        { 19, "echo \"$(date '+%H:%M:%S') app gone after $i steps, opening installer\"" },
        { 20, "" },
        { 22, "/usr/bin/open -W \"$PKG\"" },
        { 23, "rc=$?" },
        { 24, "echo \"$(date '+%H:%M:%S') installer closed, rc=$rc, relaunching\"" },
        { 25, "" },
        { 26, "if [ -d \"$INSTALLED\" ]; then" },
        { 27, "  /usr/bin/open \"$INSTALLED\"" },
        { 28, "else" },
        { 29, "  /usr/bin/open \"$APP\"" },
        { 30, "fi" },
        { 31, "" },
        { 32, "/bin/rm -f \"$PKG\"" },
        { 33, "echo \"$(date '+%H:%M:%S') done\"" },
    };
    for (auto& [n, expected] : fixed)
        EXPECT_EQ (lines[n - 1], expected) << "line " << n;
    // These lines are only required to be comments, so their wording can change without breaking
    // this test.
    for (int n : { 2, 3, 12, 13, 21 })
        EXPECT_TRUE (lines[n - 1].startsWith ("#")) << "line " << n << " is a comment";
}

TEST (RelaunchScript, CommandsThatTakeTheVendorSignatureGetItQuoted)
{
    // Where the vendor's signature is the proof, the installer command gets the
    // release's version and the signature after the path, each from a line of its own.
    // The texts come from the catalog: whatever they hold reaches the command as one
    // argument each, unchanged.
    auto c = macCommands();
    c.openPackage = { "/usr/bin/pkexec", "/opt/tarvo-fernhall/fernhall-apply-update" };
    c.vendorSignature = true;
    SelfUpdater::ScriptValues v;
    v.processId = 4711;
    v.package = juce::File ("/home/me/.config/TARVO/Fern Hall/update/tarvo-fernhall-update.deb");
    v.app = v.installed = juce::File ("/opt/tarvo-fernhall/TARVO Fernhall");
    v.log = juce::File ("/home/me/.config/TARVO/Fern Hall/update/relaunch.log");
    // Both values carry command substitutions, a quote or a newline, so they must reach the script
    // only through shellQuote.
    v.version = "1.1.0 $(reboot)";
    v.signature = "AAAA\" $(id) `id` $HOME\nline";

    const auto text = SelfUpdater::relaunchScript (v, c);
    EXPECT_TRUE (text.contains ("\nLOG=\"/home/me/.config/TARVO/Fern Hall/update/relaunch.log\"\nVERSION=" + SelfUpdater::shellQuote (v.version)
                                + "\nSIG=" + SelfUpdater::shellQuote (v.signature) + "\nexec >>\"$LOG\" 2>&1\n")) << text;
    EXPECT_TRUE (text.contains ("\n/usr/bin/pkexec /opt/tarvo-fernhall/fernhall-apply-update \"$PKG\" \"$VERSION\" \"$SIG\"\nrc=$?\n")) << text;
    EXPECT_TRUE (text.endsWith ("\necho \"$(date '+%H:%M:%S') done\"\n"));

    // A real shell must read both quoted values back unchanged, joined by '|'.
    auto out = sh ("VERSION=" + SelfUpdater::shellQuote (v.version) + "\nSIG=" + SelfUpdater::shellQuote (v.signature)
                   + "\nprintf '%s|%s' \"$VERSION\" \"$SIG\"");
    EXPECT_EQ (out, v.version + "|" + v.signature);
}

TEST (RelaunchScript, RunsUnderShWithRecordingStubs)
{
    struct Case
    {
        const char* what;
        const char* appLives;       // seconds the watched process lives
        bool installedExists;
        bool fastSleep;             // a sleep stub on PATH, so the 100 steps pass quickly
        bool waitsForAll;           // the wait ends only after 100 steps
    };
    // The first two cases use a process that lives 0.6 s, so the loop ends after a few rounds. In
    // the third the process outlives the 100 rounds, and the sleep script on PATH lets the loop
    // finish at once instead of taking 20 s.
    const std::vector<Case> cases {
        { "app exits, installed copy present", "0.6", true, false, false },
        { "app exits, no installed copy", "0.6", false, false, false },
        { "app hangs", "60", true, true, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder tmp { "fernhall-relaunch" };
        auto calls = tmp / "calls.log";
        auto stubs = tmp / "stub bin";   // a space: the command words get quoted

        // This process is reaped as soon as it ends, so kill -0 in the script fails for it.
        WatchedProcess app (c.appLives);
        ASSERT_GT (app.pid, 0);

        // Each recording script appends one "name:argument" line per argument to calls.log and
        // then runs body. The shared file therefore holds the order of calls across all scripts.
        auto stub = [&] (const juce::String& name, const juce::String& body) {
            auto f = test::writeFile (stubs.getChildFile (name),
                                      "#!/bin/sh\nfor a in \"$@\"; do printf '" + name + ":%s\\n' \"$a\"; done >> "
                                          + SelfUpdater::shellQuote (calls.getFullPathName()) + "\n" + body);
            f.setExecutePermission (true);
            return f;
        };
        // The installer records whether the watched process still exists when it runs. It exits
        // with 3, which must appear as rc=3 in the log.
        auto installer = stub ("installer", "if kill -0 " + juce::String (app.pid) + " 2>/dev/null; then echo 'installer:app alive'; "
                                            "else echo 'installer:app gone'; fi >> " + SelfUpdater::shellQuote (calls.getFullPathName())
                                            + "\nexit 3\n");
        auto starter = stub ("start", "echo 'output of the started app'\n");
        auto remover = stub ("rm", "exec /bin/rm \"$@\"\n");
        auto pathDir = tmp / "path";
        // The script calls sleep by name. Only in the hang case does a sleep that returns at once
        // come first on PATH.
        if (c.fastSleep)
            test::writeFile (pathDir.getChildFile ("sleep"), "#!/bin/sh\nexit 0\n").setExecutePermission (true);

        SelfUpdater::ScriptCommands cmds;
        cmds.openPackage = { installer.getFullPathName(), "-W" };
        cmds.appPresent = "-d";
        cmds.startApp = { starter.getFullPathName() };
        // The redirect is taken from this system's real command set, so the log check at 261
        // follows whatever this platform's script does with the started application's output.
        cmds.startAppRedirect = SelfUpdater::ScriptCommands::forThisSystem().startAppRedirect;
        cmds.removeFile = { remover.getFullPathName(), "-f" };

        SelfUpdater::ScriptValues v;
        v.processId = app.pid;
        // The package sits under update/ with the nasty name, and the log is its sibling. Both $
        // in the app paths below must also stay literal.
        v.package = test::writeFile (tmp.dir.getChildFile ("update").getChildFile (nasty), "pkg");
        v.app = tmp / "Desktop/TARVO $Fernhall.app";
        v.app.createDirectory();
        v.installed = tmp / "Applications/TARVO $Fernhall.app";
        if (c.installedExists)
            v.installed.createDirectory();
        v.log = v.package.getSiblingFile ("relaunch.log");
        // A line that already exists shows that the script appends to its log (exec >>) rather
        // than truncating it.
        test::writeFile (v.log, "earlier run\n");

        auto script = test::writeFile (tmp.dir.getChildFile ("update/relaunch.sh"), SelfUpdater::relaunchScript (v, cmds));
        auto started = juce::Time::getMillisecondCounter();
        // The script runs as a file under a narrowed PATH: the optional sleep folder first, then
        // /usr/bin and /bin.
        sh ("/bin/sh " + SelfUpdater::shellQuote (script.getFullPathName()),
            { "PATH=" + pathDir.getFullPathName() + ":/usr/bin:/bin" });
        // took shows that the wait really waited. A process that lives 0.6 s must hold the script
        // up at least 300 ms.
        auto took = juce::Time::getMillisecondCounter() - started;

        // The start script receives INSTALLED when the -d test finds that folder, and APP
        // otherwise.
        const auto relaunched = (c.installedExists ? v.installed : v.app).getFullPathName();
        // The expected call order is the installer's arguments, its liveness note, then the start
        // and rm arguments. In the hang case the installer still runs, while the process is alive,
        // once the 100 rounds run out.
        juce::StringArray expected {
            "installer:-W",
            "installer:" + v.package.getFullPathName(),
            c.waitsForAll ? "installer:app alive" : "installer:app gone",
            "start:" + relaunched,
            "rm:-f",
            "rm:" + v.package.getFullPathName(),
        };
        EXPECT_EQ (calls.loadFileAsString(), expected.joinIntoString ("\n") + "\n");
        EXPECT_FALSE (v.package.exists()) << "the package is deleted";

        juce::StringArray log;
        // trimEnd drops the final newline so that addLines does not add an empty last entry.
        log.addLines (v.log.loadFileAsString().trimEnd());
        // Where the start line sends the started application's output elsewhere,
        // none of it lands in the script's log.
        const int lines = log.size();
        log.removeString ("output of the started app");
        // With a redirect, nothing is removed and the count stays the same. Without one, the start
        // script's echo line was in the log and has just been taken out.
        EXPECT_EQ (log.size() == lines, cmds.startAppRedirect.isNotEmpty());
        // The five remaining lines are the earlier run, the start note, the wait result, the
        // installer result and done.
        ASSERT_EQ (log.size(), 5) << log.joinIntoString ("\n");
        EXPECT_EQ (log[0], "earlier run") << "the log is appended to";
        EXPECT_TRUE (log[1].matchesWildcard ("??:??:?? start pid * ppid *, waiting for " + juce::String (app.pid), false)) << log[1];
        // steps is the number between "after " and the next space, for example 3 in "app gone
        // after 3 steps".
        auto steps = log[2].fromFirstOccurrenceOf ("after ", false, false).upToFirstOccurrenceOf (" ", false, false).getIntValue();
        EXPECT_TRUE (log[2].endsWith (" steps, opening installer")) << log[2];
        if (c.waitsForAll)
        {
            EXPECT_EQ (steps, 100);
        }
        else
        {
            EXPECT_GE (steps, 1) << "waited for the process";
            EXPECT_LT (steps, 100);
            EXPECT_GE (took, 300u);
        }
        EXPECT_TRUE (log[3].endsWith (" installer closed, rc=3, relaunching")) << log[3];
        EXPECT_TRUE (log[4].endsWith (" done")) << log[4];
    }
}

TEST (RelaunchScript, PlatformCommandsAreAbsolute)
{
    auto c = SelfUpdater::ScriptCommands::forThisSystem();
    for (auto* list : { &c.openPackage, &c.startApp, &c.removeFile })
    {
        ASSERT_FALSE (list->isEmpty());
        EXPECT_TRUE (juce::File::isAbsolutePath ((*list)[0])) << (*list)[0];
    }
    // appPresent is the test operator applied to INSTALLED: -d for an application that is a
    // folder, -f for one that is a single file.
    EXPECT_TRUE (c.appPresent == "-d" || c.appPresent == "-f");
    // The script as this platform writes it is valid shell.
    SelfUpdater::ScriptValues v;
    v.processId = 1;
    v.package = juce::File ("/tmp/" + nasty);
    v.app = v.installed = v.log = juce::File ("/tmp/x");
    test::TempFolder tmp;
    auto f = test::writeFile (tmp / "s.sh", SelfUpdater::relaunchScript (v, c));
    // sh -n parses the file without running it, so "ok" is printed only when the whole script is
    // valid syntax.
    EXPECT_EQ (sh ("/bin/sh -n " + SelfUpdater::shellQuote (f.getFullPathName()) + " && echo ok"), "ok\n");
}

TEST (UpdateFolder, StartUpCleanUpRemovesOnlyPackages)
{
    test::TempFolder tmp;
    // update() must create the folder and place it at update/ under the base folder.
    auto dir = hub::AppFolders (tmp.dir).update();
    EXPECT_TRUE (dir.isDirectory());
    EXPECT_EQ (dir, tmp.dir.getChildFile ("update"));

    // Exactly four are removed: old.pkg, OLD2.PKG, setup.Exe and the updater's own package name,
    // whatever this system's kind is. The extension test ignores letter case. Names that merely
    // contain pkg, folders, and files in subfolders all stay.
    for (auto name : { juce::String ("old.pkg"), juce::String ("OLD2.PKG"), juce::String ("setup.Exe"), juce::String ("relaunch.sh"),
                       juce::String ("relaunch.log"), juce::String ("notes.pkg.txt"), juce::String ("pkg"), SelfUpdater::packageFileName() })
        test::writeFile (dir.getChildFile (name), "x");
    dir.getChildFile ("folder.pkg").createDirectory();
    test::writeFile (dir.getChildFile ("sub/inner.pkg"), "x");

    EXPECT_EQ (SelfUpdater::cleanUpdateFolder (dir), 4);

    juce::StringArray left;
    for (auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, true))
        left.add (f.getRelativePathFrom (dir));
    // A case-sensitive sort keeps the expected order stable.
    left.sort (false);
    EXPECT_EQ (left.joinIntoString (","), "folder.pkg,notes.pkg.txt,pkg,relaunch.log,relaunch.sh,sub,sub/inner.pkg");
}

TEST (UpdateState, ManagerEntryAgainstOwnVersion)
{
    struct Case { juce::String version, minSupported, url, sha256, state; };
    // The own version is "1.0.0". A minSupported above it gives "required" even when the offered
    // version is not newer (0.9.0). A missing version, url or digest gives "unknown" first, even
    // with minSupported 1.1.0. 1.0.10 counts as newer than 1.0.0.
    const std::vector<Case> cases {
        { "1.0.1", "", "https://x/y.pkg", "ab", "available" },
        { "1.0.0", "", "https://x/y.pkg", "ab", "upToDate" },
        { "0.9.0", "", "https://x/y.pkg", "ab", "upToDate" },
        { "1.0.0", "1.1.0", "https://x/y.pkg", "ab", "required" },
        { "0.9.0", "1.1.0", "https://x/y.pkg", "ab", "required" },
        { "1.2.0", "1.0.0", "https://x/y.pkg", "ab", "available" },
        { "1.0.10", "", "https://x/y.pkg", "ab", "available" },
        { "1.0.1", "", "", "ab", "unknown" },
        { "1.0.1", "1.1.0", "https://x/y.pkg", "", "unknown" },
        { "", "", "https://x/y.pkg", "ab", "unknown" },
    };
    for (auto& c : cases)
    {
        test::ManagerEntry m;
        m.version = c.version;
        m.minSupported = c.minSupported;
        m.url = c.url;
        m.sha256 = c.sha256;
        EXPECT_EQ (SelfUpdater::updateState (m, "1.0.0"), c.state) << c.version << " / " << c.minSupported;
    }
}

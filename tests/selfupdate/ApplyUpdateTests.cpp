// The manager's own update on Linux, from the privileged side: the update program
// (its test build, which runs as this user and takes a test key, a stand-in package
// manager, a work folder and a stand-in for the installed version's query as options)
// against a table of what the user's side could hand it, on real Debian packages made
// here, and the whole road from a ready package to the new version running, with
// stand-ins for pkexec and apt-get that log their arguments.
#include "SelfUpdateDoubles.h"

#include "platform/SpawnArguments.h"
#include "support/SignedStatement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using hub::SelfUpdater;

namespace
{
    struct Run
    {
        int code = -1;
        juce::String out;
    };

    // Runs a program with exactly these arguments, empty ones included (the
    // framework's child process drops those), its output and errors together.
    Run runProgram (const juce::StringArray& args)
    {
        Run r;
        const auto out = juce::File::createTempFile ("out");
        const hub::SpawnArguments argv (args);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        pid_t pid = 0;
        const int started = ::posix_spawnp (&pid, argv.first(), &actions, nullptr, argv.list(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (started == 0)
        {
            int status = 0;
            if (::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
                r.code = WEXITSTATUS (status);
        }
        r.out = out.loadFileAsString();
        out.deleteFile();
        return r;
    }

    juce::File executable (const juce::File& f, const juce::String& text)
    {
        test::writeFile (f, text);
        f.setExecutePermission (true);
        return f;
    }

    juce::String quoted (const juce::File& f)
    {
        return SelfUpdater::shellQuote (f.getFullPathName());
    }

    // A stand-in for apt-get: logs each argument on a line of its own, and the mode
    // of the file it was handed and of that file's folder, keeps a copy of the file's
    // bytes, records its environment, and ends with `status`.
    juce::File packageManager (const juce::File& dir, int status = 0, const juce::String& extra = {})
    {
        const auto log = dir.getChildFile ("apt-get.log");
        return executable (dir.getChildFile ("bin/apt-get"),
                           "#!/bin/sh\n"
                           "for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done >> " + quoted (log) + "\n"
                           "for last in \"$@\"; do :; done\n"
                           "stat -c 'mode:%a %n' \"$last\" \"$(dirname \"$last\")\" >> " + quoted (log) + "\n"
                           "cp \"$last\" " + quoted (dir.getChildFile ("apt-get.saw")) + "\n"
                           "env | sort > " + quoted (dir.getChildFile ("apt-get.env")) + "\n"
                           + extra + "exit " + juce::String (status) + "\n");
    }

    juce::StringArray lines (const juce::File& f)
    {
        juce::StringArray out;
        out.addLines (f.loadFileAsString().trimEnd());
        out.removeEmptyStrings();
        return out;
    }

    // A stand-in for the query of the installed package's version.
    juce::File installedVersion (const juce::File& dir, const juce::String& version = "1.0.0")
    {
        return executable (dir.getChildFile ("bin/installed-version"), "#!/bin/sh\necho '" + version + "'\n");
    }

    juce::StringArray probe (const juce::File& work, const juce::File& tool, const juce::StringArray& keys)
    {
        juce::StringArray args { FERNHALL_APPLY_UPDATE_PROBE, "--tool", tool.getFullPathName(), "--work", work.getFullPathName(),
                                 "--installed", installedVersion (work.getParentDirectory()).getFullPathName() };
        for (auto& k : keys)
            args.addArray ({ "--key", k });
        return args;
    }

    const juce::StringArray expectedToolArguments { "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120" };

    juce::String machineArchitecture()
    {
        static const juce::String arch = runProgram ({ "dpkg", "--print-architecture" }).out.trim();
        return arch;
    }

    // A real Debian package with these control fields (dpkg-deb), its bytes.
    juce::MemoryBlock makeDeb (const juce::File& dir, const juce::String& package, const juce::String& version,
                               const juce::String& architecture, const juce::String& appText = "new")
    {
        const auto tree = dir.getChildFile ("deb-tree-" + package + "-" + version + "-" + architecture);
        executable (tree.getChildFile ("opt/tarvo-fernhall/TARVO Fernhall"), appText);
        test::writeFile (tree.getChildFile ("DEBIAN/control"),
                         "Package: " + package + "\nVersion: " + version + "\nArchitecture: " + architecture
                             + "\nMaintainer: TARVO <support@tarvo.de>\nDescription: test\n");
        const auto built = dir.getChildFile (tree.getFileName() + ".deb");
        const auto made = runProgram ({ "dpkg-deb", "--root-owner-group", "--build", tree.getFullPathName(), built.getFullPathName() });
        EXPECT_EQ (made.code, 0) << made.out;
        juce::MemoryBlock bytes;
        built.loadFileAsData (bytes);
        return bytes;
    }

    juce::String statementSignature (const juce::MemoryBlock& bytes, const juce::String& version,
                                     hub::ReleaseStatement::Kind kind = hub::ReleaseStatement::Kind::managerPackage,
                                     const test::TestKey& key = test::updateKey())
    {
        return test::signStatement (key, test::statementOf (bytes, hub::ReleaseStatement::managerProduct, version, kind));
    }
}

TEST (ApplyUpdateProgram, InstallsOnlyAVerifiedPrivateCopyOfTheNextManager)
{
    using Kind = hub::ReleaseStatement::Kind;
    const test::TestKey stranger;
    enum Shape { plain, link, linkOnTheWay, fifo, folder };
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock (const juce::File& dir)> deb;   // the package's bytes
        // The signature the caller hands over, for the package's bytes as they were made.
        std::function<juce::String (const juce::MemoryBlock& bytes)> sign;
        juce::String version = "1.1.0";   // what the caller says the package is
        juce::String name = "tarvo-fernhall-update.deb";
        Shape shape = plain;
        bool swapAfterSigning = false;    // the user's side changes the file after its check
        int tool = 0;                     // the stand-in package manager's status
        int status = 0;                   // the program's exit status
    };
    const auto next = [] (const juce::File& d) { return makeDeb (d, "tarvo-fernhall", "1.1.0", machineArchitecture()); };
    const auto signedAs = [] (const juce::String& version, Kind kind = Kind::managerPackage)
    {
        return [version, kind] (const juce::MemoryBlock& b) { return statementSignature (b, version, kind); };
    };
    const auto good = signedAs ("1.1.0");
    const auto otherArchitecture = machineArchitecture() == "i386" ? "amd64" : "i386";

    const std::vector<Case> cases {
        { "the manager's next version, signed", next, good },
        { "the package manager fails", next, good, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 100, 6 },
        // Who signed it, and what the signature is of.
        { "no signature", next, [] (auto&) { return juce::String(); }, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "a malformed signature", next, [] (auto&) { return juce::String ("$(id)"); }, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "signed by an unknown key", next, [&] (auto& b) { return statementSignature (b, "1.1.0", Kind::managerPackage, stranger); },
          "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "the old signature of the bytes", next, [] (auto& b) { return test::updateKey().sign (b); },
          "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "a plug-in archive's signature", next, signedAs ("1.1.0", Kind::pluginArchive), "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "the catalog's signature as the package's", next, [] (auto&) { return test::signatureOf (R"({"serial":9,"products":[]})"); },
          "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "signed as 1.1.0, handed over as 1.2.0", next, good, "1.2.0", "tarvo-fernhall-update.deb", plain, false, 0, 4 },
        { "the file swapped after the user's check", next, good, "1.1.0", "tarvo-fernhall-update.deb", plain, true, 0, 4 },
        // Signed as the manager, but the package says otherwise.
        { "another package signed as the manager", [] (auto& d) { return makeDeb (d, "evil-tool", "1.1.0", machineArchitecture()); },
          good, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 7 },
        { "another architecture", [&] (auto& d) { return makeDeb (d, "tarvo-fernhall", "1.1.0", otherArchitecture); },
          good, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 7 },
        { "a package whose version is not the signed one", [] (auto& d) { return makeDeb (d, "tarvo-fernhall", "1.2.0", machineArchitecture()); },
          good, "1.1.0", "tarvo-fernhall-update.deb", plain, false, 0, 7 },
        { "an older manager", [] (auto& d) { return makeDeb (d, "tarvo-fernhall", "0.9.0", machineArchitecture()); },
          signedAs ("0.9.0"), "0.9.0", "tarvo-fernhall-update.deb", plain, false, 0, 8 },
        { "the installed version again", [] (auto& d) { return makeDeb (d, "tarvo-fernhall", "1.0.0", machineArchitecture()); },
          signedAs ("1.0.0"), "1.0.0", "tarvo-fernhall-update.deb", plain, false, 0, 8 },
        // What the path is.
        { "a link to the signed package", next, good, "1.1.0", "tarvo-fernhall-update.deb", link, false, 0, 3 },
        { "a link in the middle of the path", next, good, "1.1.0", "tarvo-fernhall-update.deb", linkOnTheWay, false, 0, 3 },
        { "a fifo (must not hang)", next, good, "1.1.0", "tarvo-fernhall-update.deb", fifo, false, 0, 3 },
        { "a folder", next, good, "1.1.0", "tarvo-fernhall-update.deb", folder, false, 0, 3 },
        { "not a .deb", next, good, "1.1.0", "tarvo-fernhall-update.pkg", plain, false, 0, 3 },
        { "a relative path", next, good, "1.1.0", "relative", plain, false, 0, 3 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder tmp { "fernhall-apply-update" };
        const auto work = tmp / "root-work";
        work.createDirectory();
        const auto tool = packageManager (tmp.dir, c.tool);

        const auto bytes = c.deb (tmp / "made");
        ASSERT_GT (bytes.getSize(), 0u);
        const auto original = tmp / "signed/original.deb";
        original.getParentDirectory().createDirectory();
        ASSERT_TRUE (original.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto signature = c.sign (bytes);

        const auto update = tmp / "update";
        update.createDirectory();
        juce::String path = update.getChildFile (c.name).getFullPathName();
        switch (c.shape)
        {
            case plain: ASSERT_TRUE (juce::File (path).replaceWithData (bytes.getData(), bytes.getSize())); break;
            case link: ASSERT_EQ (::symlink (original.getFullPathName().toRawUTF8(), path.toRawUTF8()), 0); break;
            case linkOnTheWay:
                ASSERT_EQ (::symlink (original.getParentDirectory().getFullPathName().toRawUTF8(), (tmp / "via").getFullPathName().toRawUTF8()), 0);
                path = (tmp / "via").getFullPathName() + "/original.deb";
                break;
            case fifo: ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0); break;
            case folder: juce::File (path).createDirectory(); break;
        }
        if (c.swapAfterSigning)
        {
            const auto other = makeDeb (tmp / "made", "tarvo-fernhall", "1.1.0", machineArchitecture(), "swapped");
            ASSERT_TRUE (juce::File (path).replaceWithData (other.getData(), other.getSize()));
        }
        if (c.name == "relative")
            path = "update/relative";

        auto args = probe (work, tool, { test::updateKey().publicKey() });
        args.addArray ({ path, c.version, signature });
        const auto r = runProgram (args);
        EXPECT_EQ (r.code, c.status) << r.out;

        const auto log = tmp / "apt-get.log";
        if (c.status == 0 || c.tool != 0)
        {
            // Called with the fixed arguments and a copy of its own: not the user's
            // file, in a folder nobody else may write, with exactly the signed bytes.
            auto got = lines (log);
            ASSERT_EQ (got.size(), expectedToolArguments.size() + 3) << got.joinIntoString ("\n");
            for (int i = 0; i < expectedToolArguments.size(); ++i)
                EXPECT_EQ (got[i], "arg:" + expectedToolArguments[i]);
            const auto copy = got[expectedToolArguments.size()].fromFirstOccurrenceOf ("arg:", false, false);
            EXPECT_NE (copy, path);
            EXPECT_TRUE (juce::File (copy).isAChildOf (work)) << copy;
            EXPECT_EQ (got[expectedToolArguments.size() + 1], "mode:644 " + copy);
            EXPECT_EQ (got[expectedToolArguments.size() + 2], "mode:755 " + juce::File (copy).getParentDirectory().getFullPathName());
            juce::MemoryBlock saw;
            (tmp / "apt-get.saw").loadFileAsData (saw);
            EXPECT_TRUE (saw == bytes);
            // Nothing of the caller's environment (CTest gives this test FERNHALL_TLS_DIR).
            const auto env = lines (tmp / "apt-get.env");
            for (auto want : { "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin" })
                EXPECT_TRUE (env.contains (want)) << want;
            for (auto& e : env)
                EXPECT_FALSE (e.startsWith ("HOME=") || e.startsWith ("FERNHALL_") || e.startsWith ("LD_")) << e;
        }
        else
        {
            EXPECT_FALSE (log.exists()) << "the package manager is never started: " << log.loadFileAsString();
        }
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "the private copy is gone";
        juce::MemoryBlock still;
        original.loadFileAsData (still);
        EXPECT_TRUE (still == bytes) << "the user's files are only read";
    }
}

TEST (ApplyUpdateProgram, WrongUseAndTheShippedBuildsRules)
{
    test::TempFolder tmp { "fernhall-apply-update-use" };
    const auto tool = packageManager (tmp.dir);
    const auto package = test::writeFile (tmp / "x.deb", "bytes");
    auto base = probe (tmp / "work", tool, { test::updateKey().publicKey() });

    for (auto extra : { juce::StringArray {}, juce::StringArray { package.getFullPathName() },
                        juce::StringArray { package.getFullPathName(), "1.1.0" },
                        juce::StringArray { package.getFullPathName(), "1.1.0", "a", "b" },
                        juce::StringArray { package.getFullPathName(), "", "s" },
                        juce::StringArray { "--other", "x", package.getFullPathName(), "1.1.0", "s" } })
    {
        auto args = base;
        args.addArray (extra);
        EXPECT_EQ (runProgram (args).code, 2) << extra.joinIntoString (" ");
    }
    EXPECT_FALSE ((tmp / "apt-get.log").exists());

#ifdef FERNHALL_APPLY_UPDATE_SHIPPED
    // The shipped program takes no options and refuses to run as anyone but root. Root
    // would pass that check, so as root the test runs it as another user.
    juce::StringArray asUser;
    if (::geteuid() == 0)
        asUser = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    auto shipped = asUser;
    shipped.addArray ({ FERNHALL_APPLY_UPDATE_SHIPPED, package.getFullPathName(), "1.1.0", test::signatureOf ("bytes") });
    const auto r = runProgram (shipped);
    EXPECT_EQ (r.code, 2);
    EXPECT_TRUE (r.out.contains ("must run as root")) << r.out;
    auto withOptions = asUser;
    withOptions.addArray ({ FERNHALL_APPLY_UPDATE_SHIPPED, "--tool", tool.getFullPathName(), package.getFullPathName(), "1.1.0", "s" });
    EXPECT_EQ (runProgram (withOptions).code, 2);
    EXPECT_FALSE ((tmp / "apt-get.log").exists());
#endif
}

TEST (ApplyUpdateRoad, FromAReadyPackageToTheNewVersionRunning)
{
    // The updater writes and starts the real relaunch script (detached, as the
    // application does); the script waits for the "application" to end, runs the
    // pkexec stand-in, which logs and runs the update program's test build; that
    // verifies its copy and hands it to the apt-get stand-in, which unpacks the real
    // .deb into a root of the test's; the script then starts the installed program,
    // now the new one, which leaves a marker.
    test::TempFolder tmp { "fernhall-update-road" };
    const auto root = tmp / "root";
    const auto installed = root.getChildFile ("opt/tarvo-fernhall/TARVO Fernhall");
    const auto marker = tmp / "started.txt";
    const auto appScript = [&] (const juce::String& version) {
        return "#!/bin/sh\necho \"" + version + " $*\" >> " + quoted (marker) + "\n";
    };
    executable (installed, appScript ("1.0.0"));
    const auto running = executable (tmp / "build/TARVO Fernhall", appScript ("dev"));

    // The new version as a real Debian package.
    const auto debBytes = makeDeb (tmp.dir, "tarvo-fernhall", "1.1.0", machineArchitecture(), appScript ("1.1.0"));
    ASSERT_GT (debBytes.getSize(), 0u);

    const auto aptLog = tmp / "apt-get.log";
    const auto tool = packageManager (tmp.dir, 0, "dpkg-deb -x \"$last\" " + quoted (root) + "\n");
    const auto pkexecLog = tmp / "pkexec.log";
    const auto pkexec = executable (tmp / "bin/pkexec",
                                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + quoted (pkexecLog) + "\nexec \"$@\"\n");
    const auto work = tmp / "root-work";
    work.createDirectory();

    // A ready package, delivered by the replayed install job.
    test::ReplayedJob job;
    test::WatchedProcess app ("0.5");
    ASSERT_GT (app.pid, 0);
    int quits = 0;
    SelfUpdater::Setup s;
    s.folders = hub::AppFolders (tmp / "appdata");
    s.processId = [&] { return (int) app.pid; };
    s.location = [&] { return hub::AppLocation { running, installed }; };
    s.quit = [&] { ++quits; };
    s.signingKeys = juce::StringArray (test::updateKey().publicKey());
    s.commands = SelfUpdater::ScriptCommands::forThisSystem();
    ASSERT_TRUE (s.commands.vendorSignature);
    ASSERT_EQ (s.commands.openPackage, juce::StringArray ({ "/usr/bin/pkexec", "/opt/tarvo-fernhall/fernhall-apply-update" }));
    s.commands.openPackage = probe (work, tool, { test::updateKey().publicKey() });
    s.commands.openPackage.insert (0, pkexec.getFullPathName());
    SelfUpdater updater (job, s);

    test::ManagerEntry m;
    m.sha256 = test::sha256Of (debBytes);
    m.size = (juce::int64) debBytes.getSize();
    m.statementSignature = statementSignature (debBytes, m.version);
    ASSERT_TRUE (updater.startAppUpdate (m).wasOk());
    const auto package = updater.folder().getChildFile (SelfUpdater::packageFileName());
    ASSERT_TRUE (package.replaceWithData (debBytes.getData(), debBytes.getSize()));
    job.end (hub::InstallProgress::done, package.getFullPathName());
    updater.sync();
    ASSERT_TRUE (updater.isReady());

    auto applied = updater.applyAppUpdate();
    ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();
    EXPECT_EQ (quits, 1);

    const auto log = updater.folder().getChildFile ("relaunch.log");
    ASSERT_TRUE (test::pumpUntil ([&] { return log.loadFileAsString().contains (" done"); }, 30000)) << log.loadFileAsString();
    // The shell opens the marker before it writes the line: wait for the line.
    ASSERT_TRUE (test::pumpUntil ([&] { return marker.loadFileAsString().endsWith ("\n"); }, 10000));
    EXPECT_EQ (marker.loadFileAsString(), "1.1.0 \n") << "the new version started, once";

    // pkexec got the fixed program, the package's path, its version and the
    // signature, each as one argument.
    auto elevated = lines (pkexecLog);
    EXPECT_EQ (elevated.joinIntoString ("\n"),
               (probe (work, tool, { test::updateKey().publicKey() }).joinIntoString ("\n")) + "\n" + package.getFullPathName()
                   + "\n1.1.0\n" + m.statementSignature);
    auto installedWith = lines (aptLog);
    ASSERT_GE (installedWith.size(), expectedToolArguments.size() + 1);
    EXPECT_TRUE (installedWith[expectedToolArguments.size()].startsWith ("arg:" + work.getFullPathName() + "/"))
        << installedWith.joinIntoString ("\n");
    EXPECT_TRUE (log.loadFileAsString().contains ("installer closed, rc=0, relaunching")) << log.loadFileAsString();
    EXPECT_FALSE (package.exists()) << "the script deletes the package";
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (ApplyUpdateRoad, ARefusedPackageStartsTheOldVersionAgain)
{
    // The file in the update folder was changed after the updater's check (between
    // the check and the root side's copy): the root side refuses it, the package
    // manager never runs, and the application that is installed comes back.
    test::TempFolder tmp { "fernhall-update-refused" };
    const auto installed = executable (tmp / "root/opt/tarvo-fernhall/TARVO Fernhall",
                                       "#!/bin/sh\necho \"1.0.0\" >> " + quoted (tmp / "started.txt") + "\n");
    const auto tool = packageManager (tmp.dir);
    const auto work = tmp / "root-work";
    work.createDirectory();

    SelfUpdater::ScriptCommands c = SelfUpdater::ScriptCommands::forThisSystem();
    c.openPackage = probe (work, tool, { test::updateKey().publicKey() });
    SelfUpdater::ScriptValues v;
    test::WatchedProcess app ("0.2");
    v.processId = app.pid;
    v.package = test::writeFile (tmp / "update/tarvo-fernhall-update.deb", "swapped bytes");
    v.app = tmp / "build/TARVO Fernhall";
    v.installed = installed;
    v.log = tmp / "update/relaunch.log";
    v.version = "1.1.0";
    v.signature = statementSignature (juce::MemoryBlock ("the bytes that were checked", 27), "1.1.0");
    const auto script = test::writeFile (tmp / "update/relaunch.sh", SelfUpdater::relaunchScript (v, c));

    ASSERT_GT (hub::DetachedProcess::spawnNow ({ "/bin/sh", script.getFullPathName() }), 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return (tmp / "started.txt").loadFileAsString().endsWith ("\n") && v.log.loadFileAsString().contains (" done"); }, 30000))
        << v.log.loadFileAsString();
    EXPECT_EQ ((tmp / "started.txt").loadFileAsString(), "1.0.0\n");
    EXPECT_TRUE (v.log.loadFileAsString().contains ("This file is not from TARVO - installation stopped")) << v.log.loadFileAsString();
    EXPECT_TRUE (v.log.loadFileAsString().contains ("installer closed, rc=4, relaunching"));
    EXPECT_FALSE ((tmp / "apt-get.log").exists());
    EXPECT_FALSE (v.package.exists());
}

/*
 * Carries out the root side of the update check and install. run validates its arguments, makes a
 * private copy and verifies the vendor's signature over a statement built from that copy. It then
 * checks the copy's control fields, architecture and version before starting the package tool on
 * the copy. Every external program goes through runTool, which spawns it by full path with
 * toolEnvironment's fixed variables and standard input from /dev/null, capturing standard output
 * when asked. standard supplies the shipped paths and keys, and run reads them only from the Setup
 * it is given.
 */
#include "platform/applyupdate/RootUpdate.h"

#include "core/Identity.h"
#include "core/ReleaseStatement.h"
#include "install/PackageSignature.h"
#include "install/PrivateCopy.h"
#include "install/SignatureCheck.h"
#include "platform/PlatformWord.h"
#include "platform/SpawnArguments.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hub
{
    namespace
    {
        RootUpdate::Result fail (RootUpdate::Status s, const juce::String& text)
        {
            return { s, text };
        }

        struct ToolRun
        {
            int status = -1;       // exit status; -1 when it could not be started or waited for
            juce::String output;   // standard output (when asked for), at most 64 KiB
        };

        // Starts `args` with the fixed environment and no input; its standard output is
        // read when `capture` is set, else left to ours.
        ToolRun runTool (const juce::StringArray& args, bool capture)
        {
            ToolRun r;
            const SpawnArguments argv (args);
            const SpawnArguments envp (RootUpdate::toolEnvironment());

            int pipeEnds[2] = { -1, -1 };
            // The pipe is close-on-exec so the child keeps no stray copy of the read end; dup2
            // onto descriptor 1 gives the child a copy without that flag.
            if (capture && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
                return r;

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // The child reads from /dev/null, so a tool that prompts gets end of input instead of
            // waiting.
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            if (capture)
                posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);

            pid_t pid = 0;
            // posix_spawn does not search PATH, so the first argument must be a full path, as
            // every Setup entry is.
            const int started = ::posix_spawn (&pid, argv.first(), &actions, nullptr, argv.list(), envp.list());
            posix_spawn_file_actions_destroy (&actions);
            // The parent's write end is closed at once, so the read loop sees end of file when the
            // child exits.
            if (capture)
                ::close (pipeEnds[1]);
            if (started != 0)
            {
                if (capture)
                    ::close (pipeEnds[0]);
                return r;
            }

            if (capture)
            {
                juce::MemoryOutputStream out;
                char buffer[4096];
                for (;;)
                {
                    const auto n = ::read (pipeEnds[0], buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    // Output past 64 KiB is dropped but the pipe is still drained, so a talkative
                    // child never blocks on a full pipe and the waitpid below returns.
                    if (out.getDataSize() < 65536)
                        out.write (buffer, (size_t) n);
                }
                ::close (pipeEnds[0]);
                r.output = out.toUTF8();
            }

            int status = 0;
            // The wait is retried when a signal interrupts it; any other failure leaves status at
            // -1.
            while (::waitpid (pid, &status, 0) < 0)
                if (errno != EINTR)
                    return r;
            // A normal exit gives its code, and death by a signal gives 128 plus the signal's
            // number, e.g. 137 for signal 9; both count as failure.
            r.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
            return r;
        }

        // "Name: value" lines of dpkg-deb --field, by name.
        juce::StringPairArray controlFields (const juce::String& text)
        {
            juce::StringPairArray fields;
            // Lines starting with a space are continuation lines and are skipped, as are lines
            // without ':'. "Version: 1.2-3" maps Version to 1.2-3, splitting only at the first
            // colon.
            for (auto& line : juce::StringArray::fromLines (text))
                if (line.containsChar (':') && ! line.startsWithChar (' '))
                    fields.set (line.upToFirstOccurrenceOf (":", false, false),
                                line.fromFirstOccurrenceOf (":", false, false).trim());
            return fields;
        }
    }

    RootUpdate::Setup RootUpdate::standard()
    {
        Setup s;
        s.keys = PackageSignature::vendorKeys();
        s.packageTool = { "/usr/bin/apt-get", "install", "-y", "--no-install-recommends",
                          "-o", "DPkg::Lock::Timeout=120" };
        s.workParent = juce::File ("/var/tmp");
        s.packageName = "tarvo-fernhall";
        s.dpkg = "/usr/bin/dpkg";
        s.dpkgDeb = "/usr/bin/dpkg-deb";
        // Uses s.packageName, so that field must be set before this line.
        s.installedQuery = { "/usr/bin/dpkg-query", "--show", "--showformat=${Version}", s.packageName };
        s.ownVersion = identity::appVersion;
        return s;
    }

    juce::StringArray RootUpdate::toolEnvironment()
    {
        // Only these three variables reach a started program; PATH is fixed to system folders and
        // the locale to C.UTF-8.
        return { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8" };
    }

    RootUpdate::Result RootUpdate::run (const juce::String& packagePath, const juce::String& version,
                                        const juce::String& signature, const Setup& setup)
    {
        // These argument checks run before any file is touched.
        if (packagePath.isEmpty() || version.isEmpty() || setup.packageTool.isEmpty())
            return fail (wrongUse, "usage: fernhall-apply-update <package.deb> <version> <signature>");
        if (! packagePath.startsWithChar ('/') || ! packagePath.endsWith (".deb"))
            return fail (notAPackage, "not an absolute path to a .deb file: " + packagePath);
        if (signature.trim().isEmpty())
            return fail (notFromVendor, juce::String (SignatureCheck::notFromVendorMessage) + " (no signature)");

        const PrivateCopy copy (packagePath, setup.workParent, "tarvo-fernhall-update.deb", maxPackageBytes);
        // A failed copy is reported as copyFailed; every other PrivateCopy problem (a link, not a
        // regular file, too large) counts as notAPackage.
        if (! copy.ok())
            return fail (copy.failure() == PrivateCopy::Problem::copyFailed ? copyFailed : notAPackage, copy.detail());

        // What the vendor must have signed: the manager's package of this version, these bytes.
        ReleaseStatement statement;
        statement.kind = ReleaseStatement::Kind::managerPackage;
        statement.product = ReleaseStatement::managerProduct;
        statement.version = version;
        statement.platform = platformWord();
        // Size and hash come from the private copy, so the signature must cover the exact bytes
        // that will be installed.
        statement.size = copy.size();
        statement.sha256 = copy.sha256();
        const auto check = PackageSignature (setup.keys).checkStatement (statement, signature);
        if (! check.ok)
            return fail (notFromVendor, check.message + " (" + check.status + ")");

        // Signed, and still only what the control fields say it is: read them from the copy.
        const auto read = runTool ({ setup.dpkgDeb, "--field", copy.file().getFullPathName(), "Package", "Version", "Architecture" }, true);
        const auto fields = controlFields (read.output);
        // A failing dpkg-deb and a missing Package or Version field alike mean no readable
        // package.
        if (read.status != 0 || fields["Package"].isEmpty() || fields["Version"].isEmpty())
            return fail (notAPackage, "no control fields could be read from the package");
        if (fields["Package"] != setup.packageName)
            return fail (wrongPackage, "the package is " + fields["Package"] + ", not " + setup.packageName);
        const auto machine = runTool ({ setup.dpkg, "--print-architecture" }, true);
        // The architecture must equal dpkg's answer for this machine exactly; a failing dpkg also
        // refuses.
        if (machine.status != 0 || fields["Architecture"] != machine.output.trim())
            return fail (wrongPackage, "the package is for " + fields["Architecture"] + ", this system is " + machine.output.trim());
        if (fields["Version"] != version)
            return fail (wrongPackage, "the package is version " + fields["Version"] + ", the signature names " + version);

        auto installedVersion = juce::String();
        if (! setup.installedQuery.isEmpty())
        {
            const auto query = runTool (setup.installedQuery, true);
            if (query.status == 0)
                installedVersion = query.output.trim();
        }
        // When the query fails or prints nothing, this program's own version stands for the
        // installed one.
        if (installedVersion.isEmpty())
            installedVersion = setup.ownVersion;
        // A Debian version begins with a digit; nothing else reaches dpkg, where a
        // leading "-" could read as an option.
        if (! juce::CharacterFunctions::isDigit (version[0]) || ! juce::CharacterFunctions::isDigit (installedVersion[0]))
            return fail (wrongPackage, "not a Debian version: " + version + " or " + installedVersion);
        const auto order = runTool ({ setup.dpkg, "--compare-versions", version, "gt", installedVersion }, false);
        // dpkg --compare-versions exits 0 when the relation holds and 1 when it does not. Any
        // other status, including -1 for a tool that never started, means the comparison itself
        // failed.
        if (order.status == 1)
            return fail (notNewer, "version " + version + " is not newer than the installed " + installedVersion);
        if (order.status != 0)
            return fail (wrongPackage, "the versions " + version + " and " + installedVersion + " cannot be compared");

        // Readable now that it is known to be the vendor's: the package manager reads
        // local packages as an unprivileged user where it can.
        if (::chmod (copy.file().getFullPathName().toRawUTF8(), 0644) != 0
            || ::chmod (copy.folder().getFullPathName().toRawUTF8(), 0755) != 0)
            return fail (copyFailed, "cannot open the private copy for reading");

        auto args = setup.packageTool;
        args.add (copy.file().getFullPathName());
        // The tool's exit status decides: -1 means it could not be started or waited for, and any
        // other non-zero value is a failed install.
        const auto code = runTool (args, false).status;
        if (code < 0)
            return fail (toolFailed, "cannot start " + setup.packageTool[0]);
        if (code != 0)
            return fail (toolFailed, setup.packageTool[0] + " ended with status " + juce::String (code));
        return { installed, "installed " + version + " (key " + check.team + ")" };
    }
}

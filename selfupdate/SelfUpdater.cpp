#include "selfupdate/SelfUpdater.h"

#include "install/PackageSignature.h"
#include "install/SignatureCheck.h"
#include "platform/PlatformWord.h"
#include "platform/RunningProcess.h"
#include "platform/Sha256.h"
#include "scan/Versions.h"

#include <cstring>
#include <string>

namespace hub
{
    struct SelfUpdater::InstallerJob : SelfUpdater::Job
    {
        explicit InstallerJob (Installer& i) : target (i) {}

        juce::Result start (const Installer::Request& request) override { return target.start (request); }
        InstallProgress state() const override { return target.state(); }

        Installer& target;
    };

    bool SelfUpdater::Release::isComplete() const
    {
        return version.isNotEmpty() && url.isNotEmpty() && sha256.isNotEmpty();
    }

    juce::String SelfUpdater::Release::offeredName() const
    {
        if (filename.isNotEmpty())
            return filename;
        auto path = url.fromFirstOccurrenceOf ("://", false, false)
                       .upToFirstOccurrenceOf ("?", false, false)
                       .upToFirstOccurrenceOf ("#", false, false);
        return path.fromLastOccurrenceOf ("/", false, false);
    }

    //==============================================================================
    SelfUpdater::SelfUpdater (Installer& installerIn)
        : SelfUpdater (installerIn, Setup {})
    {
    }

    SelfUpdater::SelfUpdater (Installer& installerIn, Setup setupIn)
        : adapter (std::make_unique<InstallerJob> (installerIn)),
          installer (*adapter),
          setup (std::move (setupIn)),
          folders (setup.folders.has_value() ? *setup.folders : AppFolders::standard())
    {
    }

    SelfUpdater::SelfUpdater (Job& job, Setup setupIn)
        : installer (job),
          setup (std::move (setupIn)),
          folders (setup.folders.has_value() ? *setup.folders : AppFolders::standard())
    {
    }

    SelfUpdater::~SelfUpdater()
    {
        stopTimer();
    }

    juce::File SelfUpdater::folder() const
    {
        return folders.update();
    }

    //==============================================================================
    Outcome<juce::String> SelfUpdater::startAppUpdate (const Release& m)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (busy)
            return Outcome<juce::String>::failure ("The update is already running");
        if (! m.isComplete())
            return Outcome<juce::String>::failure ("No update available");

        // The installer on the other side of the relaunch takes one kind of package.
        // Another kind would only fail there, after the application has quit.
        const auto kind = juce::File (packageFileName()).getFileExtension();
        if (! m.offeredName().trim().endsWithIgnoreCase (kind))
            return Outcome<juce::String>::failure (wrongKindMessage);
        if (setup.commands.vendorSignature && m.statementSignature.trim().isEmpty())
            return Outcome<juce::String>::failure (SignatureCheck::notFromVendorMessage);

        Installer::Request request;
        request.product = productKey;
        request.version = m.version;
        request.url = m.url;
        request.sha256 = m.sha256;
        request.statementSignature = m.statementSignature.trim();
        request.fileName = packageFileName();
        request.size = m.size;
        request.mode = Installer::appUpdate;
        request.saveFolder = folder().getFullPathName();
        request.reveal = false;

        const auto started = installer.start (request);
        if (started.failed())
            return Outcome<juce::String>::failure (started.getErrorMessage());

        package = {};
        expectedDigest = m.sha256;
        expectedVersion = m.version;
        expectedSignature = m.statementSignature.trim();
        busy = true;
        ready = false;
        startTimer (followIntervalMs);
        return Outcome<juce::String>::success (m.version);
    }

    void SelfUpdater::sync()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (! busy)
            return;

        auto progress = installer.state();
        if (progress.product != productKey)
        {
            // Only one job runs at a time and ours reset the record when it started,
            // so another product in the record means our download has ended and a
            // new job has begun since. How ours ended is no longer known: stop
            // following it rather than wait for a record that will not come back.
            stopTimer();
            busy = false;
            return;
        }

        if (progress.stage == InstallProgress::done)
        {
            stopTimer();
            busy = false;
            package = progress.delivered;
            ready = package.isNotEmpty()
                 && juce::File::isAbsolutePath (package)
                 && juce::File (package) == folder().getChildFile (packageFileName())
                 && juce::File (package).existsAsFile();
        }
        else if (progress.stage == InstallProgress::failed || progress.stage == InstallProgress::cancelled)
        {
            stopTimer();
            busy = false;
        }
    }

    void SelfUpdater::timerCallback()
    {
        sync();
    }

    void SelfUpdater::skipAppUpdate()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        ready = false;
        package = {};
    }

    juce::Result SelfUpdater::applyAppUpdate()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (busy)
            return juce::Result::fail ("The download is still running");

        if (! ready || package.isEmpty() || ! juce::File::isAbsolutePath (package)
            || ! juce::File (package).existsAsFile())
        {
            ready = false;
            return juce::Result::fail ("No update ready");
        }

        ready = false;

        // The package was verified when the download ended; what the installer gets
        // must still be that file.
        const auto digest = Sha256::ofFile (juce::File (package));
        if (! digest.equalsIgnoreCase (expectedDigest.trim()))
            return juce::Result::fail ("The update package has changed since it was checked. Please download it again.");

        // Where no system checker vouches for the package, the vendor's signature of
        // its statement is the proof: this version of the manager's package, these bytes.
        if (setup.commands.vendorSignature)
        {
            ReleaseStatement statement;
            statement.kind = ReleaseStatement::Kind::managerPackage;
            statement.product = productKey;
            statement.version = expectedVersion;
            statement.platform = platformWord();
            statement.size = juce::File (package).getSize();
            statement.sha256 = digest;
            const PackageSignature keys (setup.signingKeys.has_value() ? *setup.signingKeys : PackageSignature::vendorKeys());
            const auto check = keys.checkStatement (statement, expectedSignature);
            if (! check.ok)
                return juce::Result::fail (check.message);
        }

        auto where = setup.location ? setup.location() : AppLocation::current();
        ScriptValues values;
        values.processId = setup.processId ? setup.processId() : RunningProcess::id();
        values.package = juce::File (package);
        values.app = where.running;
        values.installed = where.installed;
        values.log = values.package.getParentDirectory().getChildFile (logName);
        values.version = expectedVersion;
        values.signature = expectedSignature;

        auto script = folder().getChildFile (scriptName);
        if (! script.replaceWithText (relaunchScript (values, setup.commands), false, false, "\n"))
        {
            // Starting the shell anyway could run the script of an earlier update,
            // which would quit the application and bring it back unchanged.
            return juce::Result::fail ("Could not start the installer");
        }
        script.setExecutePermission (true);

        auto spawner = setup.spawner ? setup.spawner : DetachedProcess::createSystem();
        if (spawner->spawn ({ "/bin/sh", script.getFullPathName() }) <= 0)
            return juce::Result::fail ("Could not start the installer");

        if (setup.quit)
            setup.quit();
        else
            RunningProcess::requestQuit();
        return juce::Result::ok();
    }

    //==============================================================================
    juce::String SelfUpdater::packageFileName()
    {
        return RelaunchCommands::packageFileName();
    }

    juce::String SelfUpdater::shellQuote (const juce::String& text)
    {
        // Byte by byte: the four characters are ASCII, and no byte of a longer UTF-8
        // sequence is. Decoding characters instead would lose what a path that is not
        // well-formed UTF-8 holds (an overlong NUL reads back as the end of the text).
        const char* raw = text.toRawUTF8();
        std::string out ("\"");
        out.reserve (std::strlen (raw) + 8);
        for (auto* p = raw; *p != 0; ++p)
        {
            if (*p == '"' || *p == '$' || *p == '\\' || *p == '`')
                out += '\\';
            out += *p;
        }
        out += '"';
        return juce::String (juce::CharPointer_UTF8 (out.data()), juce::CharPointer_UTF8 (out.data() + out.size()));
    }

    namespace
    {
        // A command word as written in the script: bare when it holds only characters
        // the shell takes literally, quoted otherwise.
        juce::String word (const juce::String& w)
        {
            if (w.isNotEmpty() && w.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-=:,@%"))
                return w;
            return SelfUpdater::shellQuote (w);
        }

        juce::String command (const juce::StringArray& words)
        {
            juce::StringArray out;
            for (auto& w : words)
                out.add (word (w));
            return out.joinIntoString (" ");
        }
    }

    juce::String SelfUpdater::relaunchScript (const ScriptValues& v, const ScriptCommands& c)
    {
        const juce::String startApp = command (c.startApp);
        // The version and signature travel as quoted values of their own, like the paths.
        const juce::String installerArguments = c.vendorSignature ? " \"$PKG\" \"$VERSION\" \"$SIG\"" : " \"$PKG\"";
        juce::StringArray lines {
            "#!/bin/sh",
            "# Written by TARVO Fernhall to install its own update.",
            "# A running application cannot replace itself, so this waits for it to quit first.",
            "PID=" + juce::String (v.processId),
            "PKG=" + shellQuote (v.package.getFullPathName()),
            "APP=" + shellQuote (v.app.getFullPathName()),
            "INSTALLED=" + shellQuote (v.installed.getFullPathName()),
            "LOG=" + shellQuote (v.log.getFullPathName()),
        };
        // These lines exist only where the installer command takes them, so that the
        // script of a system with its own package checker stays as it was.
        if (c.vendorSignature)
        {
            lines.add ("VERSION=" + shellQuote (v.version));
            lines.add ("SIG=" + shellQuote (v.signature));
        }
        lines.addArray ({
            "exec >>\"$LOG\" 2>&1",
            "echo \"$(date '+%H:%M:%S') start pid $$ ppid $PPID, waiting for $PID\"",
            "",
            "# Wait until the application is really gone, but go on after 20 seconds:",
            "# if it hangs, waiting longer does not help the user.",
            "i=0",
            "while kill -0 \"$PID\" 2>/dev/null && [ $i -lt 100 ]; do",
            "  sleep 0.2",
            "  i=$((i+1))",
            "done",
            "echo \"$(date '+%H:%M:%S') app gone after $i steps, opening installer\"",
            "",
            "# The system's installer; it returns when the user has gone through it.",
            command (c.openPackage) + installerArguments,
            "rc=$?",
            "echo \"$(date '+%H:%M:%S') installer closed, rc=$rc, relaunching\"",
            "",
            "if [ " + c.appPresent + " \"$INSTALLED\" ]; then",
            "  " + startApp + " \"$INSTALLED\"" + c.startAppRedirect,
            "else",
            "  " + startApp + " \"$APP\"" + c.startAppRedirect,
            "fi",
            "",
            command (c.removeFile) + " \"$PKG\"",
            "echo \"$(date '+%H:%M:%S') done\"",
        });
        return lines.joinIntoString ("\n") + "\n";
    }

    //==============================================================================
    int SelfUpdater::cleanUpdateFolder (const juce::File& dir)
    {
        int deleted = 0;
        for (auto& f : dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if ((f.hasFileExtension (".pkg;.exe") || f.getFileName() == packageFileName()) && f.deleteFile())
                ++deleted;
        return deleted;
    }

    juce::String SelfUpdater::updateStateOf (const Release& m, const juce::String& ownVersion)
    {
        if (! m.isComplete())
            return "unknown";
        if (m.minSupported.isNotEmpty() && Versions::compare (ownVersion, m.minSupported) < 0)
            return "required";
        if (Versions::compare (ownVersion, m.version) < 0)
            return "available";
        return "upToDate";
    }
}

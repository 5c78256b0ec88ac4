/*
 * Runs one download-and-install job at a time on a background thread. start, on the message
 * thread, checks the request, resets the shared progress record and starts the thread; run fetches
 * the file into a ".part" file over up to maxAttempts attempts, checks size, SHA-256 and
 * signature, then copies it to a save folder, installs a plug-in archive (directly or through the
 * privileged helper) or launches the system installer. The progress record and stored request are
 * read and written only under lock, and each stage change is logged. cancel and the destructor
 * signal the thread and wake its waits and the HTTP client.
 */
#include "install/Installer.h"

#include "core/FileSink.h"
#include "core/ResumableDownload.h"
#include "core/Utf8Text.h"
#include "install/BundleInstall.h"
#include "install/PackageSignature.h"
#include "install/SignatureCheck.h"
#include "install/TreeRemoval.h"
#include "core/ReleaseStatement.h"
#include "platform/Letters.h"
#include "platform/PlatformWord.h"
#include "platform/Sha256.h"
#include "scan/ProductInstall.h"
#include "scan/Versions.h"

#include <juce_events/juce_events.h>

namespace hub
{
    namespace
    {
        bool isWhite (juce::juce_wchar c)
        {
            return juce::CharacterFunctions::isWhitespace (c);
        }

        // Strips white space from both ends in place. The tail goes first so that start still
        // points at the same character: for [' ', 'a', ' '] start is 1 and end 2, removing the
        // tail leaves [' ', 'a'], removing the head leaves ['a'].
        void trim (juce::Array<juce::juce_wchar>& chars)
        {
            int start = 0, end = chars.size();
            while (start < end && isWhite (chars.getUnchecked (start))) ++start;
            while (end > start && isWhite (chars.getUnchecked (end - 1))) --end;
            chars.removeRange (end, chars.size() - end);
            chars.removeRange (0, start);
        }

        // An empty measured digest never matches, not even an empty expected one; case is ignored,
        // so upper- and lower-case hex of the same digest agree.
        bool sameDigest (const juce::String& actual, const juce::String& expected)
        {
            return actual.isNotEmpty() && actual.equalsIgnoreCase (expected);
        }

        // An explicit packageKind wins; a supplied signature checker or system installer implies
        // the system-installer road; otherwise the build-wide packageKind() decides.
        PackageKind kindOf (const Installer::Setup& s)
        {
            if (s.packageKind.has_value())
                return *s.packageKind;
            if (s.signatureChecker != nullptr || s.systemInstaller != nullptr)
                return PackageKind::systemInstaller;
            return packageKind();
        }
    }

    //==============================================================================
    Installer::Installer() : Installer (Setup {}) {}

    // kind is worked out from the Setup as handed in, before the body fills missing services with
    // system ones, so those defaults never make kindOf choose the system-installer road. After the
    // body every service pointer is set, and later code dereferences them without checking.
    Installer::Installer (Setup s)
        : juce::Thread ("tarvo-installer"),
          setup (std::move (s)),
          kind (kindOf (setup)),
          folders (setup.folders.has_value() ? *setup.folders : AppFolders::standard())
    {
        if (setup.signatureChecker == nullptr)
            setup.signatureChecker = SignatureChecker::createSystem();
        if (setup.systemInstaller == nullptr)
            setup.systemInstaller = SystemInstaller::createSystem();
        if (setup.fileReveal == nullptr)
            setup.fileReveal = FileReveal::createSystem();
        if (setup.privilegedInstall == nullptr)
            setup.privilegedInstall = PrivilegedInstall::createSystem();
    }

    std::vector<FolderScan::SearchPath> Installer::searchPaths() const
    {
        return setup.searchPaths.has_value() ? *setup.searchPaths : FolderScan::defaultSearchPaths();
    }

    // notify ends a pending wait or pause and client.wakeUp breaks off a transfer in progress, so
    // the thread can notice the exit signal before stopThread gives up after stopWaitMs.
    Installer::~Installer()
    {
        signalThreadShouldExit();
        notify();
        client.wakeUp();
        stopThread (stopWaitMs);
    }

    //==============================================================================
    juce::String Installer::hostOf (const juce::String& url)
    {
        if (! url.startsWith ("https://"))
            return {};
        auto host = url.substring (8).upToFirstOccurrenceOf ("/", false, false);
        host = host.upToFirstOccurrenceOf ("?", false, false);
        return host.upToFirstOccurrenceOf (":", false, false);
    }

    bool Installer::isVendorAddress (const juce::String& url, const juce::String& host)
    {
        // The scheme is compared exactly, as the catalog's addresses are.
        if (! url.startsWith ("https://"))
            return false;

        // The whole authority, up to the path, query or fragment. A user part ("@")
        // would make the client connect to whatever follows it, even when the text
        // before a ":" names the vendor host, so any "@" (and any backslash, which
        // some clients treat as a path separator) refuses the address.
        auto rest = url.substring (8);
        int end = rest.length();
        for (auto sep : { '/', '?', '#' })
        {
            auto at = rest.indexOfChar (sep);
            if (at >= 0)
                end = juce::jmin (end, at);
        }
        auto authority = rest.substring (0, end);
        if (authority.containsChar ('@') || authority.containsChar ('\\'))
            return false;

        auto h = hostOf (url);
        // An empty host never matches; the comparison ignores case, as host names do.
        return h.isNotEmpty() && h.equalsIgnoreCase (host);
    }

    // Goes through the UTF-8 bytes so a String takes the same road as raw bytes; strlen ends the
    // name at its first zero byte.
    juce::String Installer::safeFileName (const juce::String& name)
    {
        auto* raw = name.toRawUTF8();
        return safeFileNameFromBytes (raw, std::strlen (raw));
    }

    juce::String Installer::safeFileNameFromBytes (const char* data, size_t size)
    {
        // Any Utf8Text::replacement code point in the decoded text is dropped by the filter below.
        auto chars = Utf8Text::decode (data, size);

        // Last part of a path, "\" counting as "/".
        int lastSlash = -1;
        for (int i = 0; i < chars.size(); ++i)
            if (chars.getUnchecked (i) == '/' || chars.getUnchecked (i) == '\\')
                lastSlash = i;
        // For "dir\sub/setup.zip" only "setup.zip" remains; with no separator lastSlash stays -1
        // and nothing is removed.
        chars.removeRange (0, lastSlash + 1);
        trim (chars);

        juce::Array<juce::juce_wchar> kept;
        // Only space, "-", ".", "_" and letters or digits survive, so "my:file?.zip" becomes
        // "myfile.zip"; dropping characters can expose spaces at either end, hence the second
        // trim.
        for (auto c : chars)
            if (c == ' ' || c == '-' || c == '.' || c == '_' || (c != Utf8Text::replacement && Letters::isLetterOrDigit (c)))
                kept.add (c);
        trim (kept);

        // At most 120 characters; trimmed again, since a cut can leave white space at the end.
        kept.removeRange (maxFileNameLength, kept.size());
        trim (kept);
        bool onlyDots = true;
        for (auto c : kept)
            onlyDots = onlyDots && c == '.';
        // Empty results and names of dots alone, such as "." or "..", give an empty name, which
        // start reports as no usable file name.
        if (kept.isEmpty() || onlyDots)
            return {};

        return Utf8Text::fromCodePoints (kept);
    }

    juce::File Installer::downloadFolder() const
    {
        return folders.downloads();
    }

    //==============================================================================
    juce::Result Installer::start (const Request& r)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // A job that has reached its final stage ends its thread right after; a start
        // that comes in between (the page saw the end and acts at once) waits for that.
        if (isThreadRunning() && (InstallProgress::isRunning (state().stage) || ! waitForThreadToExit (1000)))
            return juce::Result::fail ("Another installation is already running");
        // Checked against setup.downloadHost before anything is stored, so a refused request
        // leaves the previous job's record untouched for the page.
        if (! isVendorAddress (r.url, setup.downloadHost))
            return juce::Result::fail ("This download address is not from TARVO");
        // run derives the name again from the stored request with the same function, so both see
        // the same name.
        auto name = safeFileName (r.fileName);
        if (name.isEmpty())
            return juce::Result::fail ("The registry entry has no usable file name");
        // Copy modes need somewhere to put the file; runCopy also insists the folder is an
        // absolute path.
        if (r.mode != install && r.saveFolder.isEmpty())
            return juce::Result::fail ("No folder to save the download to");

        {
            // Request and record are replaced together under the lock before the thread starts, so
            // state() never pairs the old job's stage with the new request: stage downloading,
            // attempt 1, total from the registry size.
            const juce::ScopedLock sl (lock);
            storedRequest = r;
            progressRecord = InstallProgress();
            progressRecord.stage = InstallProgress::downloading;
            progressRecord.product = r.product;
            progressRecord.version = r.version;
            progressRecord.file = name;
            progressRecord.total = r.size;
            progressRecord.attempt = 1;
            progressRecord.message = "Starting";
        }

        startThread (juce::Thread::Priority::background);
        return juce::Result::ok();
    }

    // Returns a copy taken under the lock, so a reader sees one consistent record even while the
    // job thread writes.
    InstallProgress Installer::state() const
    {
        const juce::ScopedLock sl (lock);
        return progressRecord;
    }

    Installer::Request Installer::request() const
    {
        const juce::ScopedLock sl (lock);
        return storedRequest;
    }

    // Signals only a running thread; notify and client.wakeUp cut short a pause, wait or transfer,
    // so run notices threadShouldExit at its next check.
    void Installer::cancel()
    {
        if (isThreadRunning())
            signalThreadShouldExit();
        notify();
        client.wakeUp();
    }

    // Called on the job thread by the unpack and swap callbacks; with 3 of 10 the page reads
    // "Installing - 3 of 10 files".
    void Installer::onFiles (int done, int total)
    {
        const juce::ScopedLock sl (lock);
        progressRecord.filesDone = done;
        progressRecord.filesTotal = total;
        progressRecord.message = "Installing - " + juce::String (done) + " of " + juce::String (total) + " files";
    }

    // The client's total replaces the registry size set by start, so a reply without a length (-1)
    // makes fraction() report -1.
    void Installer::onProgress (juce::int64 bytes, juce::int64 total)
    {
        const juce::ScopedLock sl (lock);
        progressRecord.received = bytes;
        progressRecord.total = total;
    }

    //==============================================================================
    void Installer::writeLogLine (const InstallProgress& p, bool withExitCode)
    {
        // Gives for example "[install] demo 1.2.0 failed: Cancelled (exit 3)"; the exit part is
        // added only by finish and only once a code is known, since -1 means unknown.
        juce::String line = "[install] " + p.product + " " + p.version + " "
                          + InstallProgress::stageName (p.stage) + ": " + p.message;
        if (withExitCode && p.exitCode >= 0)
            line << " (exit " << p.exitCode << ")";
        juce::Logger::writeToLog (line);
    }

    // An attempt of 0 keeps the current attempt number. The log line is written from a copy after
    // the lock is released, so logging never holds up readers of state().
    void Installer::setStage (InstallProgress::Stage stage, const juce::String& message, int attempt)
    {
        InstallProgress copy;
        {
            const juce::ScopedLock sl (lock);
            progressRecord.stage = stage;
            progressRecord.message = message;
            if (attempt > 0)
                progressRecord.attempt = attempt;
            copy = progressRecord;
        }
        writeLogLine (copy, false);
    }

    // Stage, message and error change in one locked step, and the logged line includes the
    // installer's exit code when known.
    void Installer::finish (InstallProgress::Stage stage, const juce::String& message, const juce::String& error)
    {
        InstallProgress copy;
        {
            const juce::ScopedLock sl (lock);
            progressRecord.stage = stage;
            progressRecord.message = message;
            progressRecord.error = error;
            copy = progressRecord;
        }
        writeLogLine (copy, true);
    }

    // Sleeps in slices of at most 100 ms so a cancel is seen quickly; true when the full time
    // passed, false when the thread was asked to exit. A negative ms counts as 0.
    bool Installer::pause (int ms)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, ms);
        while (! threadShouldExit())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= until)
                return true;
            wait ((int) juce::jmin<juce::uint32> (100, until - now));
        }
        return false;
    }

    //==============================================================================
    juce::String Installer::downloadOnce (const Request& req, const juce::File& part, bool& fatal, int& retryAfterMs)
    {
        HttpClient::Request request;
        request.url = req.url;
        // Every connection, the first and any redirect, must be https on the download host; a
        // redirect elsewhere shows up as Outcome::refused below.
        request.allow = [host = setup.downloadHost] (const HttpAddress& a) { return a.isHttpsOn ({ host }); };
        request.connectTimeoutMs = setup.connectTimeoutMs;
        request.stallBytesPerSecond = setup.stallBytesPerSecond;
        request.stallWindowMs = setup.stallWindowMs;
        // The client polls this, so cancel can end a transfer in progress.
        request.shouldStop = [this] { return threadShouldExit(); };
        request.progress = [this] (juce::int64 bytes, juce::int64 total) { onProgress (bytes, total); };

        // A failed attempt's bytes are kept; this one asks for the rest (ResumableDownload).
        // The test hook opens fresh part files; appending is always to the real file.
        ResumableDownload::OpenSink open;
        if (setup.openSink != nullptr)
            open = [this] (const juce::File& f, bool append)
            {
                return append ? std::unique_ptr<HttpSink> (FileSink::append (f)) : setup.openSink (f);
            };
        // req.size tells ResumableDownload how long the file must be; tooLong reports bytes beyond
        // it.
        const auto result = ResumableDownload::run (client, request, part, req.size, open);
        const auto& response = result.response;

        if (result.tooLong)
        {
            // More than the registry says the file is: cut off, and not to be continued.
            ResumableDownload::discard (part);
            return "Download damaged (wrong size) - trying again";
        }
        if (result.notOpened)
            return "The download could not be started";
        // Only 429 and 503 replies give a usable pause, capped at one day: Retry-After of 120
        // seconds gives 120000 ms, anything over 86400 seconds gives 86400000.
        if ((response.status == 429 || response.status == 503) && response.retryAfterSeconds >= 0)
            retryAfterMs = (int) juce::jmin<juce::int64> ((juce::int64) response.retryAfterSeconds * 1000, 86400000);

        using Outcome = HttpClient::Outcome;
        switch (response.outcome)
        {
            case Outcome::complete:
                // A finished transfer with status 400 or above, or none at all, is reported with
                // its status like the failures below, e.g. "status 404".
                if (response.status >= 400 || response.status == 0)
                    break;
                return {};
            case Outcome::stopped:
                return "Cancelled";
            case Outcome::writeFailed:
                // The local disk, not the server: another attempt would fail the same way.
                fatal = true;
                return response.error;
            case Outcome::stalled:
                return response.error;
            case Outcome::refused:
                // No redirect means the first address itself was refused; after redirects it was a
                // redirect target that left the download host.
                if (response.redirects == 0)
                    return "The download could not be started";
                return "The server sent the download to an address not from TARVO";
            case Outcome::tooManyRedirects:
                return "The server redirected the download too often";
            case Outcome::rejected:
            case Outcome::timedOut:
            case Outcome::transferFailed:
                break;
        }
        return "The server did not deliver the file (status " + juce::String (response.status) + ")";
    }

    void Installer::run()
    {
        Request req;
        {
            const juce::ScopedLock sl (lock);
            req = storedRequest;
        }

        // The same name start checked, derived again from the stored request; the part file sits
        // beside the target, e.g. "x.zip.part".
        const auto name = safeFileName (req.fileName);
        const auto folder = downloadFolder();
        const auto target = folder.getChildFile (name);
        const auto part = folder.getChildFile (name + ".part");

        // A release older than the installed one is refused before anything is fetched.
        if (const auto refusal = downgradeRefusal (req); refusal.isNotEmpty())
        {
            finish (InstallProgress::failed, refusal, refusal);
            return;
        }

        // The SHA-256 of the verified file, once measured: the signed statement names it.
        juce::String digest;
        bool ready = false;
        // A copy from an earlier job is reused only when the registry gives a SHA-256 and the file
        // matches it; the measured digest is kept for the signed statement, so the file is not
        // hashed twice.
        if (target.existsAsFile() && req.sha256.isNotEmpty() && sameDigest (digest = Sha256::ofFile (target), req.sha256))
        {
            {
                const juce::ScopedLock sl (lock);
                progressRecord.received = progressRecord.total = target.getSize();
            }
            setStage (InstallProgress::verifying, "Already downloaded", 0);
            ready = true;
        }

        juce::String lastError;
        // Up to maxAttempts tries; the loop also stops once the copy was reused or a cancel came
        // in.
        for (int attempt = 1; ! ready && attempt <= maxAttempts && ! threadShouldExit(); ++attempt)
        {
            // The counts first: a reader must never see this attempt's number with the
            // last attempt's bytes.
            {
                const juce::ScopedLock sl (lock);
                progressRecord.received = 0;
                progressRecord.total = req.size;
            }
            setStage (InstallProgress::downloading, "Downloading " + name, attempt);

            bool fatal = false;
            int retryAfterMs = -1;
            auto failure = downloadOnce (req, part, fatal, retryAfterMs);
            // A transfer that broke off keeps its bytes for the next attempt; a file that
            // arrived whole but fails its checks does not.
            const bool arrived = failure.isEmpty();

            // A cancel outranks whatever the attempt returned; the part file is discarded after
            // the loop.
            if (threadShouldExit())
                break;

            // Only a local write failure is fatal: the partial file goes and no further attempt is
            // made.
            if (fatal)
            {
                ResumableDownload::discard (part);
                finish (InstallProgress::failed, failure, failure);
                return;
            }

            if (failure.isEmpty())
            {
                setStage (InstallProgress::verifying, "Checking the download", 0);
                // The size is checked only when the registry gives one above 0, the digest only
                // when it gives one; digest keeps the measured value for the statement.
                if (req.size > 0 && part.getSize() != req.size)
                    failure = "Download damaged (wrong size) - trying again";
                else if (req.sha256.isNotEmpty() && ! sameDigest (digest = Sha256::ofFile (part), req.sha256))
                    failure = "Download damaged (checksum mismatch) - trying again";
                else
                {
                    // The old target goes first so the rename can take its name; discard runs
                    // whether or not the move succeeded, clearing anything left under the part
                    // name.
                    target.deleteFile();
                    const bool moved = part.moveFileTo (target);
                    ResumableDownload::discard (part);
                    if (! moved)
                    {
                        finish (InstallProgress::failed, "Could not store the download", "Could not store the download");
                        return;
                    }
                    ready = true;
                    break;
                }
            }

            // A whole file that failed its checks is thrown away so the next attempt starts from
            // byte 0; a broken transfer keeps its bytes for resuming unless this was the last
            // attempt.
            lastError = failure;
            if (arrived || attempt == maxAttempts)
                ResumableDownload::discard (part);
            if (attempt == maxAttempts)
                break;

            // The stage goes back to downloading with the failure as its message, so the page
            // shows why the job waits.
            setStage (InstallProgress::downloading, lastError, attempt);
            // A server that asks for a pause (Retry-After) gets it, as far as the longest
            // of our own pauses goes.
            auto pauseMs = attempt == 1 ? setup.pausesMs[0] : setup.pausesMs[1];
            if (retryAfterMs > pauseMs)
                pauseMs = juce::jmin (retryAfterMs, juce::jmax (setup.pausesMs[0], setup.pausesMs[1]));
            // A cancel that cuts the pause short is caught by the loop condition.
            pause (pauseMs);
        }

        // A cancel before the file was ready ends as cancelled, not failed, and leaves no part
        // file.
        if (threadShouldExit() && ! ready)
        {
            ResumableDownload::discard (part);
            finish (InstallProgress::cancelled, "Cancelled", {});
            return;
        }
        if (! ready)
        {
            auto text = lastError.isNotEmpty() ? lastError : juce::String ("Download failed");
            finish (InstallProgress::failed, text, text);
            return;
        }

        setStage (InstallProgress::checking, "Checking the signature", 0);
        const auto check = checkSignature (req, target, digest);
        if (! check.ok)
        {
            // A refused file is deleted so no later job can take it as already downloaded.
            target.deleteFile();
            finish (InstallProgress::failed, check.message, check.message);
            return;
        }

        // A cancel during the signature check stops here, before anything is installed or copied.
        if (threadShouldExit())
        {
            finish (InstallProgress::cancelled, "Cancelled", {});
            return;
        }

        // Copy modes save the file; install mode unpacks bundle archives itself and hands anything
        // else to the system installer.
        if (req.mode != install)
            runCopy (req, name, target);
        else if (kind == PackageKind::bundleArchive)
            runBundleInstall (req, target);
        else
            runInstall (target);
    }

    // Only bundle-archive installs are checked: the release version is set against what
    // BundleInstall::installedVersion finds for req.bundleIds in the search paths, with
    // req.allowDowngrade passed along.
    juce::String Installer::downgradeRefusal (const Request& req) const
    {
        if (req.mode != install || kind != PackageKind::bundleArchive)
            return {};
        return BundleInstall::downgradeRefusal (req.version, BundleInstall::installedVersion (searchPaths(), req.bundleIds),
                                                req.allowDowngrade);
    }

    SignatureCheck Installer::checkSignature (const Request& req, const juce::File& target, const juce::String& digest) const
    {
        // System-installer packages are judged by the platform's signature checker against
        // setup.teamId; everything else needs the vendor's signed statement built below.
        if (kind == PackageKind::systemInstaller)
            return SignatureCheck::run (target, *setup.signatureChecker, setup.teamId);

        // What the vendor must have signed: this job's file, as it is here. No
        // signature, no install: an empty one is refused like a wrong one.
        ReleaseStatement statement;
        statement.kind = req.mode == appUpdate ? ReleaseStatement::Kind::managerPackage
                                               : ReleaseStatement::Kind::pluginArchive;
        statement.product = req.product;
        statement.version = req.version;
        statement.platform = platformWord();
        statement.size = target.getSize();
        // The digest measured during download is reused; when the registry gave none, the file is
        // hashed here. Lower case, since sameDigest accepted either case.
        statement.sha256 = digest.isNotEmpty() ? digest.toLowerCase() : Sha256::ofFile (target);

        // Keys given in the Setup replace the built-in vendor keys.
        const PackageSignature verifier (setup.signingKeys.has_value() ? *setup.signingKeys
                                                                       : PackageSignature::vendorKeys());
        auto check = verifier.checkStatement (statement, req.statementSignature);
        // The log names the key's team on success and the checker's status on refusal.
        juce::Logger::writeToLog ("[install] " + req.product + " " + req.version + " checking: "
                                  + check.message + (check.ok ? " (key " + check.team + ")" : " (" + check.status + ")"));
        return check;
    }

    void Installer::runBundleInstall (const Request& req, const juce::File& target)
    {
        setStage (InstallProgress::installing, "Installing", 0);

        const auto paths = searchPaths();
        // A default-constructed File means no plug-in folder could be chosen.
        const auto where = BundleInstall::targetFor (paths, req.bundleIds);
        if (where.directory == juce::File())
        {
            finish (InstallProgress::failed, BundleInstall::noFolderMessage, BundleInstall::noFolderMessage);
            return;
        }
        // Asked again after the download: the folders may have changed meanwhile.
        if (const auto refusal = downgradeRefusal (req); refusal.isNotEmpty())
        {
            finish (InstallProgress::failed, refusal, refusal);
            return;
        }
        // A system folder goes through the privileged helper, which asks for the administrator
        // password.
        if (where.scope == InstalledArtifact::System)
        {
            runSystemFolderInstall (req, target, where.directory);
            return;
        }

        BundleInstall::Request job;
        job.package = target;
        job.folder = where.directory;
        job.bundleIds = req.bundleIds;
        job.version = req.version;

        // Files count first, then the bundles that follow them into place.
        int filesTotal = 0;
        // The first callback counts unpacked files and records their total; the second, for
        // bundles moved into place, reports all files done, so the count stays at its end while
        // bundles are swapped.
        const auto result = BundleInstall::run (
            job,
            [this, &filesTotal] (int done, int total) { filesTotal = total; onFiles (done, total); },
            [this, &filesTotal] (int, int) { onFiles (filesTotal, filesTotal); },
            [this] { return threadShouldExit(); },
            setup.swapFaultPoint);

        if (! result.ok)
        {
            // The technical detail goes only to the log; the page gets the message.
            if (result.detail.isNotEmpty())
                juce::Logger::writeToLog ("[install] " + req.product + " " + req.version + " installing: " + result.detail);
            if (result.cancelled)
                finish (InstallProgress::cancelled, "Cancelled", {});
            else
                finish (InstallProgress::failed, result.message, result.message);
            return;
        }
        finishWithScan (req, result.ids);
    }

    void Installer::runSystemFolderInstall (const Request& req, const juce::File& target, const juce::File& folder)
    {
        // Unpacked and checked here first, in a folder of our own, so that a package the
        // helper would refuse does not ask for the password. The helper trusts none of
        // it: it is handed the archive and its signed statement and does everything
        // again on a copy of its own.
        const auto staging = folders.downloads().getChildFile ("staging-" + BundleSwap::newTag());
        TreeRemoval::remove (staging);
        const auto unpacked = BundleInstall::unpackAndCheck (target, staging, req.bundleIds, req.version,
                                                             [this] (int done, int total) { onFiles (done, total); },
                                                             [this] { return threadShouldExit(); });
        TreeRemoval::remove (staging);
        if (! unpacked.ok)
        {
            if (unpacked.detail.isNotEmpty())
                juce::Logger::writeToLog ("[install] " + req.product + " " + req.version + " installing: " + unpacked.detail);
            if (unpacked.cancelled)
                finish (InstallProgress::cancelled, "Cancelled", {});
            else
                finish (InstallProgress::failed, unpacked.message, unpacked.message);
            return;
        }

        setStage (InstallProgress::installing, "Waiting for the administrator password", 0);
        PrivilegedInstall::Package package;
        package.archive = target;
        package.product = req.product;
        package.version = req.version;
        package.statementSignature = req.statementSignature;
        package.allowDowngrade = req.allowDowngrade;
        // Blocks until the helper has ended or failed to start.
        const auto outcome = setup.privilegedInstall->run (package, folder);

        if (! outcome.started || outcome.exitCode != 0)
        {
            juce::Logger::writeToLog ("[install] " + req.product + " " + req.version + " installing: helper "
                                      + (outcome.started ? "ended with " + juce::String (outcome.exitCode) : juce::String ("did not start"))
                                      + ": " + outcome.output.trim().replace ("\n", " "));
            juce::String text = systemFolderFailedMessage;
            // A refused password prompt gets its own message; otherwise the helper's last output
            // line replaces systemFolderFailedMessage, so output "a\nb" gives "b".
            if (PrivilegedInstall::wasRefused (outcome))
                text = "Installation cancelled - no administrator permission";
            else if (outcome.started && outcome.output.trim().isNotEmpty())
                text = outcome.output.trim().fromLastOccurrenceOf ("\n", false, false).trim();   // the helper's verdict comes last
            finish (InstallProgress::failed, text, text);
            return;
        }
        finishWithScan (req, unpacked.ids);
    }

    // ids are the request's bundle ids, or, when it names none, the ids the install reported.
    void Installer::finishWithScan (const Request& req, const juce::StringArray& installedIds)
    {
        // The folders as the page will see them: "done" only when they show the
        // release's version, so that the row never claims what is not on disk.
        const auto ids = req.bundleIds.isEmpty() ? installedIds : req.bundleIds;
        juce::String found;
        // Keeps the highest version over all product groups the scan finds.
        for (auto& p : ProductInstall::group (FolderScan::scan (searchPaths(), ids)))
            if (found.isEmpty() || Versions::compare (p.highestVersion(), found) > 0)
                found = p.highestVersion();

        // The highest version found must equal the release exactly: finding 1.2.0 when 1.3.0 was
        // installed fails with text ending "1.2.0, expected 1.3.0", and finding none puts
        // "nothing" there.
        if (Versions::compare (found, req.version) != 0 || found.isEmpty())
        {
            const auto text = scanMismatchPrefix + (found.isNotEmpty() ? found : juce::String ("nothing"))
                            + ", expected " + req.version;
            finish (InstallProgress::failed, text, text);
            return;
        }
        finish (InstallProgress::done, "Installed " + found, {});
    }

    // Polls the launched installer every 200 ms until it exits, ends on a signal, or a cancel
    // comes in.
    void Installer::runInstall (const juce::File& target)
    {
        setStage (InstallProgress::installing, "The installer is running", 0);

        auto& launcher = *setup.systemInstaller;
        if (! launcher.open (target))
        {
            finish (InstallProgress::failed, "Could not start the installer", "Could not start the installer");
            return;
        }

        bool ended = false;
        int code = -1;
        for (;;)
        {
            auto st = launcher.poll();
            if (st == SystemInstaller::State::exited)
            {
                ended = true;
                code = launcher.exitCode();
                break;
            }
            // A signal leaves code at -1, which counts as a failure below.
            if (st == SystemInstaller::State::signalled)
            {
                ended = true;
                break;
            }
            // A cancel only stops the waiting; nothing here stops the installer.
            if (threadShouldExit())
                break;
            wait (200);
        }

        if (ended)
        {
            {
                const juce::ScopedLock sl (lock);
                // Stored so the final log line shows the exit code.
                progressRecord.exitCode = code;
            }
            if (code != 0)
            {
                const auto t = SystemInstaller::failedText (code);
                finish (InstallProgress::failed, t, t);
                return;
            }
        }

        finish (InstallProgress::done, "Installer closed - checking what is on disk", {});
    }

    void Installer::runCopy (const Request& req, const juce::String& name, const juce::File& target)
    {
        const juce::String failText = "Could not save to Downloads";
        // Only an absolute save folder is used, so the file never lands relative to the working
        // directory.
        if (req.saveFolder.isEmpty() || ! juce::File::isAbsolutePath (req.saveFolder))
        {
            finish (InstallProgress::failed, failText, failText);
            return;
        }

        const juce::File saveFolder (req.saveFolder);
        (void) saveFolder.createDirectory();
        const auto dest = saveFolder.getChildFile (name);

        // createDirectory's result is not needed: whether the folder exists is checked here, and a
        // directory already holding the name refuses the copy. Copied, not moved, so the verified
        // file stays in the downloads folder, where a later job can reuse it.
        if (! saveFolder.isDirectory() || dest.isDirectory() || ! target.copyFileTo (dest))
        {
            finish (InstallProgress::failed, failText, failText);
            return;
        }

        {
            const juce::ScopedLock sl (lock);
            // delivered tells the page and the self-update where the copy is.
            progressRecord.delivered = dest.getFullPathName();
        }
        finish (InstallProgress::done, req.mode == appUpdate ? "Update ready" : "Saved to Downloads", {});

        if (req.reveal)
        {
            auto reveal = setup.fileReveal;
            // Revealed on the message thread; the pointer is copied into the call, which needs
            // nothing of this Installer when it runs.
            juce::MessageManager::callAsync ([reveal, dest] { reveal->reveal (dest); });
        }
    }
}

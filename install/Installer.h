#pragma once

#include "core/AppFolders.h"
#include "core/HttpClient.h"
#include "core/Identity.h"
#include "core/HttpSink.h"
#include "install/InstallProgress.h"
#include "install/SignatureCheck.h"
#include "platform/FileReveal.h"
#include "platform/PackageKind.h"
#include "platform/PrivilegedInstall.h"
#include "platform/SignatureChecker.h"
#include "platform/SystemInstaller.h"
#include "scan/FolderScan.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace hub
{
    // The one download job of the application: fetches a release file from the
    // vendor's download host into the private "downloads" folder, verifies size and
    // SHA-256 (three attempts), checks the package signature, then installs it or
    // copies it into a folder. Runs on its own thread,
    // "tarvo-installer", which also runs the transfer (every redirect hop held to the
    // download host); the page follows it through state(). A cancel or the
    // installer's destruction ends a transfer in any phase within
    // HttpClient::pollSliceMs.
    class Installer : public juce::Thread
    {
    public:
        enum Mode
        {
            install = 0,    // open with the system installer and wait until it closes
            download = 1,   // copy into saveFolder (the user's Downloads), optionally reveal
            appUpdate = 2   // copy into saveFolder (the manager's update folder)
        };

        struct Request
        {
            juce::String product;      // product key (SelfUpdater::productKey for the manager itself)
            juce::String version;      // release version
            juce::String url;          // download address; must be https on the vendor host
            juce::String sha256;       // expected digest, hex, any case; empty: not checked
            juce::String statementSignature; // the vendor's signature (base64 Ed25519) of the file's
                                       // ReleaseStatement: plug-in archives, and the manager's own
                                       // package on Linux (the catalog's "statementSignature")
            juce::String fileName;     // untrusted; cleaned with safeFileName
            juce::int64 size = 0;      // expected size; 0 or less: not checked
            Mode mode = install;
            juce::String saveFolder;   // receives the copy in modes download and appUpdate
            bool reveal = false;       // show the copy in the file manager afterwards
            juce::StringArray bundleIds; // the product's bundle ids; empty: any of the vendor's
            bool allowDowngrade = false; // the user chose this release although a newer one is installed
        };

        // What the installer is wired to. Everything defaults to the product's own
        // folder, host, team and platform operations; tests point it elsewhere.
        //
        // How a verified file is judged and installed depends on the package kind:
        //   systemInstaller  the signature is the system checker's verdict
        //                    (SignatureCheck); mode install opens the package with the
        //                    system installer and waits until it closes.
        //   bundleArchive    the signature is the vendor's Ed25519 signature of the
        //                    file's ReleaseStatement (PackageSignature::checkStatement, the
        //                    request's `statementSignature`, checked against `signingKeys`):
        //                    kind (a manager package in mode appUpdate, else a plug-in
        //                    archive), the request's product and version, this system's
        //                    platform word and the size and SHA-256 of the file as it was
        //                    measured here, so a file signed as anything else is refused
        //                    as not from the vendor. Mode install then refuses a release
        //                    older than the product's installed version unless the request
        //                    allows it (before the download and again before the swap),
        //                    unpacks the archive into the plug-in folder that holds the
        //                    product (a new one goes to the user's folder) with
        //                    BundleInstall, whose bundles must carry the release's
        //                    version, the system folder through the privileged helper
        //                    (handed the archive, not what was unpacked here), then scans
        //                    the folders: done only when the scan shows the release's version.
        // Without `packageKind`, a Setup that brings its own signature checker or system
        // installer takes the systemInstaller road (what those stand-ins are for); any
        // other takes this system's kind (hub::packageKind()).
        struct Setup
        {
            std::optional<AppFolders> folders;                         // empty: AppFolders::standard()
            juce::String downloadHost = identity::vendorDownloadHost;  // host every url must name
            juce::String teamId = identity::vendorTeamId;              // expected signing team
            std::shared_ptr<SignatureChecker> signatureChecker;        // null: the system's
            std::shared_ptr<SystemInstaller> systemInstaller;          // null: the system's
            std::shared_ptr<FileReveal> fileReveal;                    // null: the system's
            std::array<int, 2> pausesMs { 2000, 5000 };                // after attempts 1 and 2
            int connectTimeoutMs = 30000;                              // name lookup, TCP and TLS
            int stallBytesPerSecond = 1024;                            // a transfer slower than this,
            int stallWindowMs = 30000;                                 //   over this window: "The download stalled"
            // Opens where one attempt's body goes (the ".part" file); null when it cannot.
            // Null: a FileSink on the part file.
            std::function<std::unique_ptr<HttpSink> (const juce::File& part)> openSink;

            std::optional<PackageKind> packageKind;                    // see above
            std::optional<juce::StringArray> signingKeys;              // empty: PackageSignature::vendorKeys()
            std::optional<std::vector<FolderScan::SearchPath>> searchPaths; // empty: the system's plug-in folders
            std::shared_ptr<PrivilegedInstall> privilegedInstall;      // null: the system's
            // Handed to the bundle swap before each of its steps (tests only).
            std::function<bool (const juce::String& step)> swapFaultPoint;
        };

        Installer();
        explicit Installer (Setup setup);

        // Stops the job and waits at most 15 s for its thread; a transfer in any phase
        // ends at once, so the wait is that of a signature check or a file copy at most.
        ~Installer() override;

        // Message thread. Checks and stores the request, resets the progress record and
        // starts the thread; a failure with the refusal in words (and nothing changed)
        // when the request is refused.
        juce::Result start (const Request& request);

        // A copy of the progress record; never blocks on the job.
        InstallProgress state() const;

        // The request of the current or last job.
        Request request() const;

        // Tells a running job to stop and wakes it from any wait, a transfer included.
        // Any thread.
        void cancel();

        // The file name cleaner: last path part, letters, digits, space, "-", "." and
        // "_" only, trimmed, at most 120 characters; empty when nothing usable (or only
        // dots) is left.
        static juce::String safeFileName (const juce::String& name);

        // The same for raw bytes, which need not be valid UTF-8 (invalid sequences
        // are dropped).
        static juce::String safeFileNameFromBytes (const char* data, size_t size);

        // The folder this installer downloads into: the application data's
        // "downloads", created if missing.
        juce::File downloadFolder() const;

        // The host part of an address as the start check reads it: after "https://" up
        // to the first "/", then up to the first "?", then up to the first ":". Empty when
        // the address does not begin with "https://".
        static juce::String hostOf (const juce::String& url);

        // True when `url` begins with "https://" (exactly, in lower case) and names
        // exactly `host` (any letter case; a port, path or query may follow). An address
        // with a user part is refused.
        static bool isVendorAddress (const juce::String& url, const juce::String& host);

        static constexpr int stopWaitMs = 15000;
        static constexpr int maxAttempts = 3;
        static constexpr int maxFileNameLength = 120;

        // The search paths this installer installs into and scans.
        std::vector<FolderScan::SearchPath> searchPaths() const;

        static constexpr const char* scanMismatchPrefix = "Installed ";
        static constexpr const char* systemFolderFailedMessage = "Could not install into the system plug-in folder";

        void run() override;

    private:
        void setStage (InstallProgress::Stage stage, const juce::String& message, int attempt);
        void finish (InstallProgress::Stage stage, const juce::String& message, const juce::String& error);
        void writeLogLine (const InstallProgress& snapshot, bool withExitCode);
        bool pause (int ms);
        void onProgress (juce::int64 bytes, juce::int64 total);

        void runInstall (const juce::File& target);
        void runBundleInstall (const Request& req, const juce::File& target);
        void runSystemFolderInstall (const Request& req, const juce::File& target, const juce::File& folder);
        void finishWithScan (const Request& req, const juce::StringArray& installedIds);
        // The refusal of a release older than what is installed (BundleInstall::downgradeRefusal),
        // for mode install of plug-in archives; empty otherwise.
        juce::String downgradeRefusal (const Request& req) const;
        SignatureCheck checkSignature (const Request& req, const juce::File& target, const juce::String& digest) const;
        void onFiles (int done, int total);
        void runCopy (const Request& req, const juce::String& name, const juce::File& target);

        // One download attempt into `part`, continuing an earlier attempt's bytes where
        // it can: an empty text when the file arrived, else the attempt's failure;
        // `fatal` when no further attempt can help; `retryAfterMs` when the server
        // asked for a pause (429, 503).
        juce::String downloadOnce (const Request& req, const juce::File& part, bool& fatal, int& retryAfterMs);

        Setup setup;
        PackageKind kind;
        AppFolders folders;
        HttpClient client;   // used by the job's thread; woken by cancel()
        juce::CriticalSection lock;
        InstallProgress progressRecord;
        Request storedRequest;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Installer)
    };
}

#pragma once

// A manager logic wired to temporary folders: its own application-data folder, the
// four plug-in folders, a Downloads folder, and recording stand-ins for the browser,
// the mail program, the package checker, the system installer and the file manager.

#include "manager/ManagerLogic.h"
#include "support/MessagePump.h"
#include "support/PlatformDoubles.h"
#include "support/SignedCatalog.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace test
{
    struct ManagerRig
    {
        TempFolder root { "fernhall-manager" };
        juce::File appData = root / "app";
        juce::File systemVst3 = root / "Library/VST3";
        juce::File systemAu = root / "Library/Components";
        juce::File userVst3 = root / "home/VST3";
        juce::File userAu = root / "home/Components";
        juce::File downloads = root / "home/Downloads";

        std::shared_ptr<HeldInstaller> systemInstaller = std::make_shared<HeldInstaller>();
        std::shared_ptr<NoReveal> reveal = std::make_shared<NoReveal>();
        std::shared_ptr<RefusingAdmin> admin = std::make_shared<RefusingAdmin>();
        juce::StringArray browserOpened, documentsOpened;
        bool documentOpens = true;
        juce::int64 nowMs = juce::Time (2026, 5, 15, 12, 0).toMilliseconds();   // 15 June 2026

        std::unique_ptr<ManagerLogic> logic;

        ManagerLogic::Config config (const juce::String& origin = "https://localhost:9")
        {
            ManagerLogic::Config c;
            c.folders = hub::AppFolders (appData);
            c.registryOrigin = origin;
            c.downloadHost = "localhost";
            c.searchPaths = std::vector<hub::InstallScan::SearchPath> {
                { systemVst3, hub::InstalledArtifact::VST3, hub::InstalledArtifact::System },
                { systemAu, hub::InstalledArtifact::AU, hub::InstalledArtifact::System },
                { userVst3, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User },
                { userAu, hub::InstalledArtifact::AU, hub::InstalledArtifact::User } };
            c.downloadsFolder = downloads;
            c.signatureChecker = std::make_shared<SignedChecker>();
            c.systemInstaller = systemInstaller;
            c.fileReveal = reveal;
            c.adminCommand = admin;
            c.quit = [] {};
            c.now = [this] { return nowMs; };
            c.openInBrowser = [this] (const juce::String& a) { browserOpened.add (a); return true; };
            c.openDocument = [this] (const juce::String& d) { documentsOpened.add (d); return documentOpens; };
            return c;
        }

        explicit ManagerRig (const juce::String& origin = "https://localhost:9")
        {
            for (auto f : { systemVst3, systemAu, userVst3, userAu, downloads })
                f.createDirectory();
            logic = std::make_unique<ManagerLogic> (config (origin));
        }

        ~ManagerRig()
        {
            if (logic != nullptr)
            {
                logic->cancelJob();
                pumpUntil ([this] { return ! hub::InstallProgress::isRunning (logic->jobState().stage); }, 20000);
            }
        }

        // A plug-in bundle in one of the folders; the extension follows the folder's format.
        juce::File bundle (const juce::File& folder, const juce::String& name, const juce::String& bundleId,
                           const juce::String& version)
        {
            const bool au = folder == systemAu || folder == userAu;
            return makeBundle (folder, name + (au ? ".component" : ".vst3"), bundleId, version);
        }

        // Writes the registry cache file with this catalog, signed with the sample key
        // that development builds accept (a serial and a far expiry added when it has no
        // serial), and loads it as the current catalog (the cache keeps no releases).
        void loadCatalog (const juce::String& catalogJson, const juce::String& fetchedAt = "2026-06-01T08:00:00.000Z")
        {
            writeFile (appData.getChildFile ("registry-cache.json"),
                       signedCacheText (withTrustFields (catalogJson), fetchedAt, CatalogKey::sample()));
            ASSERT_TRUE (logic->loadCachedCatalog());
        }
    };

    // Whole-document comparison: the expected text (with "@ROOT@" standing for the rig's
    // folder and "@BUILD@" for the build stamp) parsed and written out again, against
    // the document written out, so key order and types count.
    inline juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

    inline juce::String expectedJson (const juce::String& text, const juce::File& root)
    {
        const auto filled = text.replace ("@ROOT@", root.getFullPathName())
                                .replace ("@BUILD@", hub::identity::buildStamp());
        juce::var parsed;
        const auto r = juce::JSON::parse (filled, parsed);
        EXPECT_TRUE (r.wasOk()) << r.getErrorMessage() << "\n" << filled;
        return json (parsed);
    }
}

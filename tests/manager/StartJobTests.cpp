// Starting install and download jobs: the refusals in their order, which release and
// artifact are chosen, and the request handed to the install job, with the registry
// and the package served by the loopback HTTPS server.

#include "platform/PlatformWord.h"
#include "support/ManagerRig.h"
#include "support/VendorServer.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Body of the package the server hands out; every accepted request must carry its SHA-256 and
    // its UTF-8 byte count.
    const juce::String packageBytes = "package bytes of a plug-in installer";

    juce::String sha256Of (const juce::String& text)
    {
        // Hex digest of the text's UTF-8 bytes; artifact() and the request checks both use it, so
        // they agree for the same text.
        return juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
    }

    // One server for a whole test; the catalog can be rewritten and refreshed again.
    struct JobRig
    {
        // Document root of the loopback server. The constructor writes both packages into it
        // before the manager rig is built.
        test::TempFolder served { "fernhall-jobs" };
        test::VendorServer server { served.dir };
        std::unique_ptr<test::ManagerRig> rig;
        // Serial of the last publication. publish() raises it before each catalog, so the first
        // catalog carries 1 and every later one is higher than the one before.
        juce::int64 serial = 0;

        JobRig()
        {
            test::writeFile (served / "pkg/p.pkg", packageBytes);
            test::writeFile (served / "pkg/other.pkg", "another package");
            // The rig is made only after the server and its files exist, and it points the manager
            // at the server's origin.
            rig = std::make_unique<test::ManagerRig> (server.origin());
        }

        ManagerLogic& logic() { return *rig->logic; }

        // An artifact for this system unless another platform word is given.
        juce::String artifact (juce::String platform = hub::platformWord(), const char* kind = "installer", const char* file = "p.pkg")
        {
            // Digest and size follow the file named: p.pkg holds packageBytes, and any other name
            // is given the second package's text. Only the two files written in the constructor
            // line up with this.
            const juce::String body = juce::String (file) == "p.pkg" ? packageBytes : juce::String ("another package");
            // Every artifact carries the same filename member, whatever file its address names;
            // the download test finds the saved file under that name.
            return R"({"kind":")" + juce::String (kind) + R"(","platform":")" + platform + R"(","url":")" + server.origin()
                   + "/pkg/" + file + R"(","filename":"Grumbot Installer.pkg","sha256":")" + sha256Of (body)
                   + R"(","size":)" + juce::String (body.getNumBytesAsUTF8()) + "}";
        }

        juce::String release (const char* version, const char* channel, const juce::String& artifacts, bool yanked = false)
        {
            // The yanked member is written only when true, so releases that are not yanked leave
            // it out entirely.
            return R"({"version":")" + juce::String (version) + R"(","channel":")" + channel + "\""
                   + (yanked ? ",\"yanked\":true" : "") + ",\"artifacts\":[" + artifacts + "]}";
        }

        // Products with these release lists (a product with no list has no release
        // document at all), and the given manager entry; then one refresh.
        void publish (const std::vector<std::pair<juce::String, juce::String>>& products, const juce::String& manager = "{}",
                      const juce::String& expires = "2099-01-01T00:00:00Z")
        {
            juce::StringArray entries;
            for (auto& [id, releases] : products)
            {
                // Every product is listed in the catalog, even one whose release list is empty.
                entries.add ("{\"id\":\"" + id + "\"}");
                const auto doc = served / ("registry/v1/products/" + id + ".json");
                // An empty list deletes any document an earlier publish left, so the product stays
                // listed with no releases at all.
                if (releases.isNotEmpty())
                    test::writeFile (doc, "{\"releases\":[" + releases + "]}");
                else
                    doc.deleteFile();
            }
            // Each publication a new serial, signed with the key development builds accept.
            test::publishCatalog (served / "registry/v1/catalog.json",
                                  test::withTrustFields ("{\"products\":[" + entries.joinIntoString (",") + "],\"manager\":{\""
                                                             + hub::platformWord() + "\":" + manager + "}}",
                                                         ++serial, expires),
                                  test::CatalogKey::sample());

            // The refresh answers through a callback. The message loop is pumped for up to 30
            // seconds until the result arrives; a failed ASSERT here leaves only publish(), not
            // the test.
            std::optional<hub::ReleaseIndex::Result> result;
            logic().refresh ([&] (hub::ReleaseIndex::Result r) { result = r; });
            ASSERT_TRUE (test::pumpUntil ([&] { return result.has_value(); }, 30000));
            // The result must come from the server, not from the cache, so the checks that follow
            // see this publication.
            ASSERT_TRUE (result->ok && ! result->fromCache) << result->message;
        }

        // "fetching <version>" or "refused: <reason>".
        juce::String start (const juce::String& key, hub::Installer::Mode mode = hub::Installer::install)
        {
            // Turns the outcome into one text, so a case compares the accepted version or the
            // refusal message in a single EXPECT.
            const auto outcome = logic().startJob (key, mode);
            return outcome.wasOk() ? accepted (outcome.value()) : refused (outcome.getErrorMessage());
        }

        static juce::String refused (const juce::String& error) { return "refused: " + error; }
        static juce::String accepted (const juce::String& version) { return "fetching " + version; }

        bool waitForJobEnd()
        {
            // Pumps until the job stage leaves the running stages. Callers run each accepted job
            // to its end, because a second start while one runs is refused.
            return test::pumpUntil ([this] { return ! hub::InstallProgress::isRunning (logic().jobState().stage); }, 30000);
        }
    };

    // Free copies of the rig's formatters, so the tables of expected answers can be built without
    // a rig.
    juce::String refused (const juce::String& error) { return JobRig::refused (error); }
    juce::String accepted (const juce::String& version) { return JobRig::accepted (version); }
}

TEST (StartJob, RefusalsAndTheReleaseThatIsChosen)
{
    JobRig j;
    ASSERT_TRUE (j.server.running());
    const auto art = j.artifact();
    // A platform word that is certainly not this system's, for artifacts that must be passed over.
    const juce::String otherSystem = hub::platformWord() == "linux" ? "macos" : "linux";
    // Each product tests one selection rule. The order of the releases, and of the artifacts
    // inside a release, is part of what each case checks.
    j.publish ({
        { "stable-after-beta", j.release ("2.1-beta", "beta", art) + "," + j.release ("2.0", "stable", art) + "," + j.release ("2.5", "stable", art) },
        { "betas-only", j.release ("3-beta", "beta", art, true) + "," + j.release ("2-beta", "beta", art) },
        { "odd-channel-first", j.release ("5.0", "nightly", art) + "," + j.release ("1.0", "stable", art) },
        { "installer-for-this-system-later", j.release ("1.1", "stable", j.artifact ("windows", "installer", "other.pkg") + ","
                                                                          + j.artifact (otherSystem, "installer", "other.pkg") + ","
                                                                          + j.artifact (hub::platformWord(), "zip", "other.pkg") + "," + art) },
        { "installer-for-another-system-only", j.release ("1", "stable", j.artifact (otherSystem)) },
        { "all-yanked", j.release ("1", "stable", art, true) + "," + j.release ("2-beta", "beta", art, true) },
        { "channels-in-other-case", j.release ("1", "Stable", art) + "," + j.release ("2", "BETA", art) },
        { "no-release-document", {} },
        { "platform-in-other-case", j.release ("1", "stable", j.artifact (hub::platformWord().toUpperCase())) },
        { "kind-in-other-case", j.release ("1", "stable", j.artifact (hub::platformWord(), "Installer")) },
        { "first-stable-has-no-installer", j.release ("1.0", "stable", {}) + "," + j.release ("0.9", "stable", art) },
    });

    // url is the path of the artifact that should be chosen; it is null where the start is refused
    // and there is no request to inspect.
    struct Case { const char* key; juce::String answer; const char* url; };
    // The chosen release comes from the list order. In stable-after-beta the beta is skipped and
    // the first stable, 2.0, wins although 2.5 follows. In betas-only the yanked 3-beta is skipped
    // and 2-beta is taken because there is no stable. In first-stable-has-no-installer, 1.0 is
    // chosen and then refused; the installer of 0.9 is never looked at. Channel, platform and kind
    // all compare case-sensitively. A key found in the product table but not in the catalog is
    // refused, as are a key differing only in case and the empty key.
    const Case cases[] = {
        { "stable-after-beta", accepted ("2.0"), "/pkg/p.pkg" },   // list order, not the highest version
        { "betas-only", accepted ("2-beta"), "/pkg/p.pkg" },
        { "odd-channel-first", accepted ("1.0"), "/pkg/p.pkg" },
        { "installer-for-this-system-later", accepted ("1.1"), "/pkg/p.pkg" },
        { "installer-for-another-system-only", refused ("There is no installer for this system"), nullptr },
        { "all-yanked", refused ("There is no released version yet"), nullptr },
        { "channels-in-other-case", refused ("There is no released version yet"), nullptr },
        { "no-release-document", refused ("There is no released version yet"), nullptr },
        { "platform-in-other-case", refused ("There is no installer for this system"), nullptr },
        { "kind-in-other-case", refused ("There is no installer for this system"), nullptr },
        { "first-stable-has-no-installer", refused ("There is no installer for this system"), nullptr },
        { "Betas-Only", refused ("This product is not in the catalogue"), nullptr },
        { "grumbot-2", refused ("This product is not in the catalogue"), nullptr },
        { "", refused ("This product is not in the catalogue"), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (j.start (c.key), c.answer);
        if (c.url != nullptr)
        {
            // Only accepted starts have a request. It names the key, the chosen artifact's address
            // on this server, and the digest, size and file name taken from the artifact.
            const auto request = j.logic().jobRequest();
            EXPECT_EQ (request.product, c.key);
            EXPECT_EQ (request.url, j.server.origin() + c.url);
            EXPECT_EQ (request.sha256, sha256Of (packageBytes));
            EXPECT_EQ (request.size, (juce::int64) packageBytes.getNumBytesAsUTF8());
            EXPECT_EQ (request.fileName, "Grumbot Installer.pkg");
            // Every accepted job runs to done before the next case; otherwise the next start would
            // be refused as already running.
            EXPECT_TRUE (j.waitForJobEnd());
            EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "done");
        }
    }
}

TEST (StartJob, ManagerTooOldRefusesEveryKeyFirst)
{
    JobRig j;
    const auto art = j.artifact();
    // A catalog product with a valid installer. Whether it is accepted then depends only on the
    // manager entry.
    const auto product = std::make_pair (juce::String ("p"), j.release ("1.0", "stable", art));
    // An address and a digest that make a manager entry complete. An entry lacking either of them
    // demands no update, even with a higher minimum.
    const juce::String complete = R"("url":"https://localhost/m.pkg","sha256":"ab12")";

    struct Case { const char* title; juce::String manager; bool tooOld; };
    // A minimum of "1.1" is above this build's version and "1.0.0" equals it. The last two cases
    // have a higher minimum but no address or no digest, and refuse nothing.
    const Case cases[] = {
        { "minimum above this version", R"({"version":"2.0","minSupported":"1.1",)" + complete + "}", true },
        { "minimum equal to this version", R"({"version":"2.0","minSupported":"1.0.0",)" + complete + "}", false },
        { "no minimum", R"({"version":"2.0",)" + complete + "}", false },
        { "minimum above, but no address", R"({"version":"2.0","minSupported":"1.1","url":"","sha256":"ab12"})", false },
        { "minimum above, but no digest", R"({"version":"2.0","minSupported":"1.1","url":"https://localhost/m.pkg"})", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // Each case publishes again under a higher serial, replacing the previous manager entry.
        j.publish ({ product }, c.manager);
        const auto tooOld = refused ("This app is too old. Please update it first.");
        if (c.tooOld)
        {
            EXPECT_EQ (j.start ("p"), tooOld);
            // A key absent from the catalog, started as a download, still gets the too-old
            // refusal. So this check comes before the catalogue lookup and covers both modes.
            EXPECT_EQ (j.start ("not-listed", hub::Installer::download), tooOld);
            // idle shows that neither refused start began a job.
            EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "idle");
        }
        else
        {
            EXPECT_EQ (j.start ("p"), accepted ("1.0"));
            // The job runs to its end so the next case's start is not refused as already running.
            EXPECT_TRUE (j.waitForJobEnd());
        }
    }
}

TEST (StartJob, NothingStartsFromAnExpiredCatalog)
{
    // The rig's clock stands at 15 June 2026. A catalog that expired before is shown
    // (and says so) but starts no install, download or update of the manager; one that
    // expires while the application runs stops starting them from then on.
    JobRig j;
    const auto product = std::make_pair (juce::String ("p"), j.release ("1.0", "stable", j.artifact()));
    // A newer manager entry with address, digest, size and file name, so startAppUpdate has a
    // complete entry to refuse.
    const juce::String manager = R"({"version":"9.0","url":"https://localhost/m.deb","sha256":"ab12","size":1,"filename":"m.deb"})";
    const auto expired = refused ("The catalog has expired");

    // Publishing a catalog whose expiry lies before the rig's clock still succeeds, because
    // publish() asserts a good, fresh refresh.
    j.publish ({ product }, manager, "2026-06-01T00:00:00Z");
    EXPECT_EQ (j.start ("p"), expired);
    EXPECT_EQ (j.start ("p", hub::Installer::download), expired);
    const auto update = j.logic().startAppUpdate();
    EXPECT_FALSE (update.wasOk());
    EXPECT_EQ (update.getErrorMessage(), "The catalog has expired");
    EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "idle");
    // The expired catalog is still described: its products are listed, it stays verified, and
    // catalogTrust carries the same text as the refusal.
    auto state = j.logic().describeState();
    EXPECT_EQ (state["products"][0]["id"].toString(), "p");
    EXPECT_TRUE ((bool) state["catalogExpired"]);
    EXPECT_TRUE ((bool) state["catalogVerified"]);
    EXPECT_EQ (state["catalogExpires"].toString(), "2026-06-01T00:00:00Z");
    EXPECT_EQ (state["catalogTrust"].toString(), "The catalog has expired");

    // A new publication with a later expiry clears both the expired flag and the trust text.
    j.publish ({ product }, manager, "2026-06-20T00:00:00Z");
    state = j.logic().describeState();
    EXPECT_FALSE ((bool) state["catalogExpired"]);
    EXPECT_EQ (state["catalogTrust"].toString(), "");
    // Expiry is checked against the rig's clock at each start, not only at refresh. At the exact
    // expiry instant the start is refused; one second earlier it is accepted.
    j.rig->nowMs = juce::Time::fromISO8601 ("2026-06-20T00:00:00Z").toMilliseconds();
    EXPECT_EQ (j.start ("p"), expired);
    j.rig->nowMs = juce::Time::fromISO8601 ("2026-06-19T23:59:59Z").toMilliseconds();
    EXPECT_EQ (j.start ("p"), accepted ("1.0"));
    EXPECT_TRUE (j.waitForJobEnd());
}

TEST (StartJob, DownloadSavesIntoDownloadsAndShowsTheFileInstallHandsToTheSystem)
{
    JobRig j;
    j.publish ({ { "p", j.release ("1.0", "stable", j.artifact()) } });

    EXPECT_EQ (j.start ("p", hub::Installer::download), accepted ("1.0"));
    auto request = j.logic().jobRequest();
    EXPECT_EQ (request.mode, hub::Installer::download);
    // A download names the rig's downloads folder as its save folder and asks for the file to be
    // revealed.
    EXPECT_EQ (request.saveFolder, j.rig->downloads.getFullPathName());
    EXPECT_TRUE (request.reveal);
    ASSERT_TRUE (j.waitForJobEnd());
    // The file is saved under the artifact's filename member, not under the last segment of its
    // address (p.pkg).
    const auto saved = j.rig->downloads.getChildFile ("Grumbot Installer.pkg");
    EXPECT_EQ (saved.loadFileAsString(), packageBytes);
    // The reveal is awaited by pumping for up to 5 seconds; exactly one file is shown, and it is
    // the saved one.
    EXPECT_TRUE (test::pumpUntil ([&] { return j.rig->reveal->shown.size() == 1; }, 5000));
    EXPECT_EQ (j.rig->reveal->shown[0], saved);
    // A download never opens the system installer.
    EXPECT_EQ (j.rig->systemInstaller->opens.load(), 0);

    EXPECT_EQ (j.start ("p", hub::Installer::install), accepted ("1.0"));
    request = j.logic().jobRequest();
    EXPECT_EQ (request.mode, hub::Installer::install);
    // An install carries no save folder and no reveal. It opens the system installer once and
    // reveals nothing further.
    EXPECT_TRUE (request.saveFolder.isEmpty());
    EXPECT_FALSE (request.reveal);
    ASSERT_TRUE (j.waitForJobEnd());
    EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "done");
    EXPECT_EQ (j.rig->systemInstaller->opens.load(), 1);
    EXPECT_EQ (j.rig->reveal->shown.size(), 1u);
}

TEST (StartJob, SecondStartWhileAJobRunsIsRefusedAndChangesNothing)
{
    JobRig j;
    j.publish ({ { "p", j.release ("1.0", "stable", j.artifact()) },
                 { "q", j.release ("7.0", "beta", j.artifact()) } });
    j.rig->systemInstaller->hold = true;   // the system installer stays open

    EXPECT_EQ (j.start ("p"), accepted ("1.0"));
    // Waits until the installer has really been opened, so the first job is surely running when
    // the second product is tried.
    ASSERT_TRUE (test::pumpUntil ([&] { return j.rig->systemInstaller->opens.load() == 1; }, 20000));

    // Both modes, for another product, get the same refusal.
    for (auto mode : { hub::Installer::install, hub::Installer::download })
        EXPECT_EQ (j.start ("q", mode), refused ("Another installation is already running"));
    // The refused starts leave the running job's request and version untouched.
    EXPECT_EQ (j.logic().jobRequest().product, "p");
    EXPECT_EQ (j.logic().jobState().version, "1.0");

    // There is one job: a cancel stops it, whatever product it is for (the page's
    // cancel names no job; NativeFunctionTests shows that through the bridge).
    j.logic().cancelJob();
    ASSERT_TRUE (j.waitForJobEnd());
    // The system installer stays open; the job only stops waiting for it.
    EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "done");
    // After the cancel, the stopped wait ends in done with exit code -1.
    EXPECT_EQ (j.logic().jobState().exitCode, -1);
    j.rig->systemInstaller->hold = false;
    // With the first job over, the second product starts with its only release, even though that
    // release is a beta.
    EXPECT_EQ (j.start ("q"), accepted ("7.0"));
    EXPECT_TRUE (j.waitForJobEnd());
}

TEST (StartJob, RequestCarriesTheStatementSignatureAndTheProductsBundleId)
{
    // The archive road needs both: no statement signature, no install (the older
    // signature of the bytes alone is not taken); and the bundle ids the package may
    // hold, from the product table where it knows the product.
    JobRig j;
    // Inserts the signature member in front of "kind" in the artifact JSON. Its value is passed
    // through as opaque text.
    auto signedArtifact = [&] { return j.artifact().replace ("\"kind\"", "\"statementSignature\":\"c3RhdGVtZW50\",\"kind\""); };
    auto bytesSigned = [&] { return j.artifact().replace ("\"kind\"", "\"signature\":\"c2lnbmF0dXJl\",\"kind\""); };
    j.publish ({ { "grumbot-2", j.release ("2.1.0", "stable", signedArtifact()) },
                 { "p", j.release ("1.0", "stable", bytesSigned()) } });

    // This key is in the product table, so bundleIds holds that row's single id.
    EXPECT_EQ (j.start ("grumbot-2", hub::Installer::download), accepted ("2.1.0"));
    auto request = j.logic().jobRequest();
    EXPECT_EQ (request.statementSignature, "c3RhdGVtZW50");
    EXPECT_EQ (request.bundleIds, juce::StringArray { "de.tarvo.grumbot2" });
    ASSERT_TRUE (j.waitForJobEnd());

    EXPECT_EQ (j.start ("p", hub::Installer::download), accepted ("1.0"));
    request = j.logic().jobRequest();
    // A signature of the bytes alone does not fill statementSignature; the request carries empty
    // text.
    EXPECT_EQ (request.statementSignature, "");
    EXPECT_TRUE (request.bundleIds.isEmpty()) << "a product the table does not know: any of the vendor's ids";
    ASSERT_TRUE (j.waitForJobEnd());
}

TEST (StartJob, AnOlderReleaseThanInstalledNeedsTheUsersChoice)
{
    JobRig j;
    j.publish ({ { "grumbot-2", j.release ("2.1.0", "stable", j.artifact()) } });
    // The refusal quotes both versions: the release's and the highest one installed.
    const auto refusal = refused ("Version 2.1.0 is older than the installed version 2.5.0 - confirm the downgrade to install it");

    // The highest installed version counts, in any of the folders.
    j.rig->bundle (j.rig->userVst3, "Grumbot 2", "de.tarvo.grumbot2", "2.0.0");
    j.rig->bundle (j.rig->systemVst3, "Grumbot 2", "de.tarvo.grumbot2", "2.5.0");
    EXPECT_EQ (j.start ("grumbot-2"), refusal);
    EXPECT_EQ (hub::InstallProgress::stageName (j.logic().jobState().stage), "idle") << "nothing was started";

    // Chosen by the user; a download replaces nothing and needs no choice.
    ManagerLogic::JobOptions chosen;
    // With allowDowngrade set, the same start goes through and the flag is copied into the
    // request.
    chosen.allowDowngrade = true;
    auto outcome = j.logic().startJob ("grumbot-2", hub::Installer::install, chosen);
    ASSERT_TRUE (outcome.wasOk()) << outcome.getErrorMessage();
    EXPECT_TRUE (j.logic().jobRequest().allowDowngrade) << "the job asks again before the swap";
    ASSERT_TRUE (j.waitForJobEnd());
    // A download skips the downgrade check even with 2.5.0 installed, and its request has the flag
    // off.
    EXPECT_EQ (j.start ("grumbot-2", hub::Installer::download), accepted ("2.1.0"));
    EXPECT_FALSE (j.logic().jobRequest().allowDowngrade);
    ASSERT_TRUE (j.waitForJobEnd());

    // The same version is a reinstall.
    j.rig->systemVst3.getChildFile ("Grumbot 2.vst3").deleteRecursively();
    j.rig->bundle (j.rig->systemVst3, "Grumbot 2", "de.tarvo.grumbot2", "2.1.0");
    EXPECT_EQ (j.start ("grumbot-2"), accepted ("2.1.0"));
    EXPECT_FALSE (j.logic().jobRequest().allowDowngrade);
    ASSERT_TRUE (j.waitForJobEnd());
}

TEST (StartJob, StartRepairsWhatAnInterruptedInstallLeft)
{
    test::ManagerRig rig;
    // A swap's staging folder of a process that has ended, and a package unpacked for
    // the system folder's helper.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    // The staging folder's name embeds that ended process's pid.
    const auto staging = rig.userVst3.getChildFile (".fernhall-staging-p" + juce::String ((int) child) + "t1");
    test::writeFile (staging.getChildFile ("Grumbot.vst3/Contents/Info.plist"), "half a bundle");
    // A staging folder inside the downloads folder, of the kind the folder helper unpacks into.
    const auto helperStaging = rig.logic->folders().downloads().getChildFile ("staging-p1t1");
    test::writeFile (helperStaging.getChildFile ("Grumbot.vst3/x"), "x");
    rig.bundle (rig.userVst3, "Grumbot", "de.tarvo.grumbot2", "1.0.0");

    // repairPluginFolders is called directly on the logic. Both staging folders must go, while the
    // installed bundle beside them stays.
    rig.logic->repairPluginFolders();
    EXPECT_FALSE (staging.exists());
    EXPECT_FALSE (helperStaging.exists());
    EXPECT_TRUE (rig.userVst3.getChildFile ("Grumbot.vst3").isDirectory()) << "installed bundles stay";
}

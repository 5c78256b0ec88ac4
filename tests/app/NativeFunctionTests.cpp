// The native functions as the page meets them: called by name through the web view
// options, answers checked as the JSON the page receives.

#include "platform/PlatformWord.h"
#include "support/BridgeHost.h"
#include "support/ManagerRig.h"
#include "support/VendorServer.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
    juce::Array<juce::var> argsOf (const std::vector<juce::var>& list)
    {
        juce::Array<juce::var> args;
        for (auto& v : list)
            args.add (v);
        return args;
    }

    // Parses and re-serialises on one line, so expected answers written readably compare equal to
    // the JSON the page receives.
    juce::String oneLine (const juce::String& jsonText) { return juce::JSON::toString (juce::JSON::parse (jsonText), true); }
}

TEST (NativeFunctions, RegisteredInIndexOrderAndNothingElse)
{
    test::ManagerRig rig;
    test::BridgeHost page (*rig.logic);
    // The exact names registered on the web view options and their order; any other name, such as
    // setUiSetting, gets the host's no-function answer.
    EXPECT_EQ (page.options.getNativeFunctionNames().joinIntoString (","),
               "getState,openUrl,contactSupport,refreshCatalog,dismissNotice,startInstall,startAppUpdate,"
               "applyAppUpdate,skipAppUpdate,startDownload,cancelInstall,getInstallState,uninstallPlan,"
               "uninstallProduct,getPluginVersion,getUiSettings,setEditorSize");
    EXPECT_EQ (page.call ("setUiSetting", { "theme", "dark" }), "<no function>");
}

TEST (NativeFunctions, AnswersWithoutAndWithArguments)
{
    test::ManagerRig rig;
    test::BridgeHost page (*rig.logic);

    struct Case { const char* name; std::vector<juce::var> args; juce::String answer; };
    const Case cases[] = {
        // A missing key starts nothing and answers with no value.
        { "startInstall", {}, "<no value>" },
        { "startDownload", {}, "<no value>" },
        { "cancelInstall", {}, "<no value>" },
        { "uninstallPlan", {}, "<no value>" },
        { "uninstallProduct", {}, "<no value>" },
        // Other functions ignore what they are given.
        { "getPluginVersion", {}, "\"1.0.0\"" },
        { "getPluginVersion", { 1, "x", juce::var() }, "\"1.0.0\"" },
        { "getUiSettings", {}, oneLine (R"({"uiScale":1,"contrast":"high","theme":"white"})") },
        { "getUiSettings", { "theme" }, oneLine (R"({"uiScale":1,"contrast":"high","theme":"white"})") },
        { "dismissNotice", {}, "true" },
        { "dismissNotice", { "" }, "true" },
        { "skipAppUpdate", { 5 }, oneLine (R"({"ok":true})") },
        { "cancelInstall", { "anything" }, oneLine (R"({"ok":true})") },
        { "startInstall", { "grumbot-2", "extra" }, oneLine (R"({"ok":false,"error":"This product is not in the catalogue"})") },
        { "startDownload", { juce::var() }, oneLine (R"({"ok":false,"error":"This product is not in the catalogue"})") },
        { "startAppUpdate", {}, oneLine (R"({"ok":false,"error":"No update available"})") },
        { "applyAppUpdate", {}, oneLine (R"({"ok":false,"error":"No update ready"})") },
        { "uninstallPlan", { "no-such-product" }, oneLine (R"({"count":0})") },
        { "uninstallProduct", { "no-such-product" },
          oneLine (R"({"ok":false,"cancelled":false,"removed":0,"message":"This product is not known to the app","failed":[]})") },
        { "getInstallState", {}, test::json (NativeFunctions::installState (hub::InstallProgress())) },
    };
    // Every case runs on the same rig, so the checks after the loop show that none of them left a
    // trace.
    for (const auto& c : cases)
        EXPECT_EQ (page.call (c.name, argsOf (c.args)), c.answer) << c.name << " " << c.args.size();

    // Nothing above wrote the dismissed list or started a job.
    EXPECT_FALSE (rig.appData.getChildFile ("dismissed-notices.json").exists());
    // stageName of the job stage shows that no install was started.
    EXPECT_EQ (hub::InstallProgress::stageName (rig.logic->jobState().stage), "idle");
}

TEST (NativeFunctions, GetStateIsTheStateDocumentBuiltAtEachCall)
{
    test::ManagerRig rig;
    test::BridgeHost page (*rig.logic);
    const auto before = page.call ("getState");
    // The answer matches describeState serialised the same way.
    EXPECT_EQ (before, test::json (rig.logic->describeState()));

    // Adding a bundle after the first call changes the answer, so the state is rebuilt at each
    // call; with no catalog loaded, the new bundle is reported as an orphan.
    rig.bundle (rig.userVst3, "G2", "de.tarvo.grumbot2", "1.0");
    const auto after = page.call ("getState");
    EXPECT_NE (after, before);
    EXPECT_TRUE (after.contains ("\"orphan\": true"));
}

TEST (NativeFunctions, OpenUrlHandsOnlyHttpsAddressesToTheBrowser)
{
    struct Case { std::vector<juce::var> args; bool accepted; };
    const Case cases[] = {
        { { "https://www.tarvo.de/sale?x=1#top" }, true },
        { { "https://" }, true },
        { { "https://www.tarvo.de/", "ignored" }, true },
        { { "HTTPS://www.tarvo.de/" }, false },
        { { "Https://www.tarvo.de/" }, false },
        { { " https://www.tarvo.de/" }, false },
        { { "http://www.tarvo.de/" }, false },
        { { "https:/www.tarvo.de/" }, false },
        { { "mailto:support@tarvo.de" }, false },
        { { "file:///etc/passwd" }, false },
        { { "javascript:alert(1)" }, false },
        { { "/downloads" }, false },
        { { "" }, false },
        { { juce::var() }, false },
        { {}, false },
    };
    for (const auto& c : cases)
    {
        // A fresh rig for each case, so browserOpened holds at most this case's address.
        test::ManagerRig rig;
        test::BridgeHost page (*rig.logic);
        const auto address = c.args.empty() ? juce::String ("(none)") : c.args[0].toString();
        EXPECT_EQ (page.call ("openUrl", argsOf (c.args)), c.accepted ? "true" : "false") << address;
        // An accepted address reaches the browser hook exactly once; a refused one never reaches
        // it.
        EXPECT_EQ (rig.browserOpened, c.accepted ? juce::StringArray (address) : juce::StringArray()) << address;
    }
}

TEST (NativeFunctions, ContactSupportEncodesOnlySpaces)
{
    struct Case { const char* system; const char* subjectTail; };
    // Only spaces become %20. Parentheses, the ampersand and the question mark in the system name
    // pass unchanged, and the subject always ends with a closing parenthesis.
    const Case cases[] = {
        { "Mac OSX 14.5", "Mac%20OSX%2014.5)" },
        { "Linux", "Linux)" },
        { "Linux 6.1 (x86_64) & co?", "Linux%206.1%20(x86_64)%20&%20co?)" },
        { "  two  spaces ", "%20%20two%20%20spaces%20)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NativeFunctions::supportMailAddress (c.system),
                   juce::String ("mailto:") + hub::identity::supportMail + "?subject=TARVO%20Fernhall%201.0.0%20(" + c.subjectTail);

    // The call hands this system's address to the opener and answers with its verdict.
    for (bool opens : { true, false })
    {
        test::ManagerRig rig;
        // documentOpens sets what the document opener answers, and contactSupport hands that
        // verdict back to the page.
        rig.documentOpens = opens;
        test::BridgeHost page (*rig.logic);
        EXPECT_EQ (page.call ("contactSupport", { "ignored" }), opens ? "true" : "false");
        // The mail address goes to the document opener and never to the browser hook, whichever
        // verdict comes back.
        EXPECT_EQ (rig.documentsOpened,
                   juce::StringArray (NativeFunctions::supportMailAddress (juce::SystemStats::getOperatingSystemName())));
        EXPECT_TRUE (rig.browserOpened.isEmpty());
    }
}

TEST (NativeFunctions, EditorSizeIsClampedAndTheLastCallWins)
{
    // posted lists the sizes the page should see after the call; every call answers true, even one
    // that posts nothing.
    struct Case { std::vector<juce::var> args; std::vector<std::pair<int, int>> posted; };
    // Both values are clamped to 320..2400, with fractions cut (700.9 becomes 700; 319.99 clamps
    // to 320) and numeric strings parsed. Non-numbers, NaN and even infinity become 320, a third
    // argument is ignored, and fewer than two arguments resize nothing.
    const Case cases[] = {
        { { 100, 5000 }, { { 320, 2400 } } },
        { { 700.9, 800.2 }, { { 700, 800 } } },
        { { "700", "800" }, { { 700, 800 } } },
        { { 320, 2400 }, { { 320, 2400 } } },
        { { 319.99, 2400.5 }, { { 320, 2400 } } },
        { { -640, (juce::int64) 1 << 40 }, { { 320, 2400 } } },
        { { "wide", juce::var() }, { { 320, 320 } } },
        { { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }, { { 320, 320 } } },
        { { 560, 612, "extra" }, { { 560, 612 } } },
        { { 600 }, {} },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        test::ManagerRig rig;
        test::BridgeHost page (*rig.logic);
        const auto args = argsOf (c.args);
        EXPECT_EQ (page.call ("setEditorSize", args), "true");
        // Resizes are posted to the message thread, so the loop is pumped briefly before the sizes
        // are read.
        test::pumpFor (20);
        EXPECT_EQ (page.sizes, c.posted) << juce::JSON::toString (juce::var (args), true);
    }

    // Two quick calls: both answer at once, the resizes follow in order.
    test::ManagerRig rig;
    test::BridgeHost page (*rig.logic);
    std::vector<juce::String> answers;
    // invoke passes the answer to the callback; both answers arrive before any pumping.
    page.options.invoke ("setEditorSize", { 600, 700 }, [&] (juce::var v) { answers.push_back (juce::JSON::toString (v)); });
    page.options.invoke ("setEditorSize", { 640, 900 }, [&] (juce::var v) { answers.push_back (juce::JSON::toString (v)); });
    EXPECT_EQ (answers, (std::vector<juce::String> { "true", "true" }));
    EXPECT_TRUE (page.sizes.empty());   // nothing resized inside the calls
    // Once pumped, both resizes arrive in call order, so the second call's size is the one that
    // stays.
    test::pumpFor (20);
    EXPECT_EQ (page.sizes, (std::vector<std::pair<int, int>> { { 600, 700 }, { 640, 900 } }));
}

TEST (NativeFunctions, DismissNoticeWritesTheListAndHidesTheBanner)
{
    test::ManagerRig rig;
    rig.loadCatalog (R"({"products":[{"id":"hissmoth"}],"notices":[{"id":"sale","image":"https://localhost/s.svg"}]})");
    test::writeFile (rig.appData.getChildFile ("banners/sale.svg"), "<svg/>");
    test::BridgeHost page (*rig.logic);

    // Before dismissal the state carries the notice with id sale.
    EXPECT_TRUE (page.call ("getState").contains ("\"id\": \"sale\""));
    EXPECT_EQ (page.call ("dismissNotice", { "sale" }), "true");
    EXPECT_TRUE (page.call ("getState").contains ("\"notice\": null"));
    // The stored list is an object whose dismissed array holds the one dismissed id.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (rig.appData.getChildFile ("dismissed-notices.json")), true),
               "{\"dismissed\": [\"sale\"]}");
}

TEST (NativeFunctions, RefreshCatalogAnswersEachCallAfterItsOwnRefresh)
{
    test::TempFolder served { "fernhall-bridge" };
    test::VendorServer server (served.dir);
    ASSERT_TRUE (server.running());
    // The catalog is published with the sample key; the .sig requests checked below show a
    // signature file is served beside it.
    test::publishCatalog (served / "registry/v1/catalog.json", test::withTrustFields (R"({"products":[{"id":"hissmoth","latest":{"stable":"1.0"}}]})"),
                          test::CatalogKey::sample());

    test::ManagerRig rig (server.origin());
    test::BridgeHost page (*rig.logic);
    // Before any refresh, the state reports the catalog as not ready.
    EXPECT_TRUE (page.call ("getState").contains ("\"catalogReady\": false"));

    std::vector<juce::String> answers;
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (page.options.invoke ("refreshCatalog", {}, [&] (juce::var v) { answers.push_back (test::json (v)); }));
    EXPECT_TRUE (answers.empty());   // answered later, on the message thread
    ASSERT_TRUE (test::pumpUntil ([&] { return answers.size() == 2; }, 30000));
    // A little more pumping shows that no third answer arrives.
    test::pumpFor (50);
    ASSERT_EQ (answers.size(), 2u);
    for (auto& a : answers)
        EXPECT_EQ (a, oneLine (R"({"ok":true,"fromCache":false,"message":"Catalog updated"})"));
    // One refresh after the other on the registry's one thread (the catalog and its
    // signature asked for together, in either order).
    auto requests = server.requests();
    // Six requests make two rounds of three: the catalog and its signature, then the product's own
    // file.
    ASSERT_EQ (requests.size(), 6);
    for (int at : { 0, 3 })
    {
        // Sorting the pair makes the check independent of which of the two requests arrived first.
        juce::StringArray pair (requests.strings.begin() + at, 2);
        pair.sort (false);
        EXPECT_EQ (pair.joinIntoString (","), "/registry/v1/catalog.json,/registry/v1/catalog.json.sig");
        EXPECT_EQ (requests[at + 2], "/registry/v1/products/hissmoth.json");
    }
    // After the refreshes, the state reports the catalog as ready.
    EXPECT_TRUE (page.call ("getState").contains ("\"catalogReady\": true"));

    // Server gone: the catalog in hand stays and is reported as such.
    test::ManagerRig offline ("https://localhost:9");
    test::BridgeHost offlinePage (*offline.logic);
    EXPECT_EQ (offlinePage.call ("refreshCatalog"), oneLine (R"({"ok":false,"fromCache":false,"message":"Catalog unavailable"})"));
}

TEST (NativeFunctions, UninstallRemovesUserBundlesAndReportsARefusedPasswordPrompt)
{
    test::ManagerRig rig;
    test::BridgeHost page (*rig.logic);
    // A bundle in the user VST3 folder can be removed without a password: the plan counts one
    // bundle and needsPassword is false.
    const auto user = rig.bundle (rig.userVst3, "Hissmoth", "de.tarvo.hissmoth", "1.0");
    const auto plan = juce::JSON::parse (page.call ("uninstallPlan", { "hissmoth" }));
    EXPECT_EQ ((int) plan["count"], 1);
    EXPECT_FALSE ((bool) plan["needsPassword"]);

    const auto removed = juce::JSON::parse (page.call ("uninstallProduct", { "hissmoth" }));
    EXPECT_TRUE ((bool) removed["ok"]) << test::json (removed);
    EXPECT_FALSE (user.exists());
    // admin->calls counts password prompts; removing a user bundle asks for none.
    EXPECT_EQ (rig.admin->calls, 0);

    // A system bundle needs the password prompt; a refused prompt removes nothing.
    const auto system = rig.bundle (rig.systemAu, "Grumbot", "de.tarvo.grumbot2", "2.0");
    // A bundle in the system AU folder makes the plan need a password.
    EXPECT_TRUE ((bool) juce::JSON::parse (page.call ("uninstallPlan", { "grumbot-2" }))["needsPassword"]);
    // The rig's prompt is refused, so the answer marks the attempt as cancelled, not just failed,
    // and exactly one prompt was shown.
    const auto cancelled = juce::JSON::parse (page.call ("uninstallProduct", { "grumbot-2" }));
    EXPECT_FALSE ((bool) cancelled["ok"]) << test::json (cancelled);
    EXPECT_TRUE ((bool) cancelled["cancelled"]) << test::json (cancelled);
    EXPECT_TRUE (system.isDirectory());
    EXPECT_EQ (rig.admin->calls, 1);
}

TEST (NativeFunctions, StartInstallTakesTheUsersChoiceOfAnOlderRelease)
{
    const juce::String package = "package bytes of a plug-in installer";
    // The digest is taken over the same bytes the server serves, so the release's sha256 and size
    // match the package.
    const auto digest = juce::SHA256 (package.toRawUTF8(), package.getNumBytesAsUTF8()).toHexString();

    test::TempFolder served { "fernhall-bridge-downgrade" };
    test::VendorServer server (served.dir);
    ASSERT_TRUE (server.running());
    test::writeFile (served / "pkg/h.pkg", package);
    test::publishCatalog (served / "registry/v1/catalog.json", test::withTrustFields (R"({"products":[{"id":"hissmoth"}]})"),
                          test::CatalogKey::sample());
    // The product file lists one stable release, 1.0, with a single installer for this platform
    // pointing at the served package.
    test::writeFile (served / "registry/v1/products/hissmoth.json",
                     R"({"releases":[{"version":"1.0","channel":"stable","artifacts":[{"kind":"installer","platform":")" + hub::platformWord()
                         + R"(","url":")" + server.origin() + R"(/pkg/h.pkg","filename":"h.pkg","sha256":")" + digest
                         + R"(","size":)" + juce::String (package.getNumBytesAsUTF8()) + "}]}]}");

    test::ManagerRig rig (server.origin());
    // Version 1.2 is installed and the only release is 1.0, so installing it is a downgrade.
    rig.bundle (rig.userVst3, "Hissmoth", "de.tarvo.hissmoth", "1.2");
    test::BridgeHost page (*rig.logic);
    ASSERT_EQ (page.call ("refreshCatalog"), oneLine (R"({"ok":true,"fromCache":false,"message":"Catalog updated"})"));

    // Only an object whose "allowDowngrade" is the value true is the user's choice.
    const auto refusal = oneLine (R"({"ok":false,"error":"Version 1.0 is older than the installed version 1.2 - confirm the downgrade to install it"})");
    auto* notBool = new juce::DynamicObject();
    notBool->setProperty ("allowDowngrade", "true");
    auto* otherKey = new juce::DynamicObject();
    otherKey->setProperty ("downgrade", true);
    // Refused second arguments: none, a bare true, the string "true" under the right key, true
    // under another key, and an array holding true.
    for (auto second : { juce::var(), juce::var (true), juce::var (notBool), juce::var (otherKey), juce::var (juce::Array<juce::var> { true }) })
        EXPECT_EQ (page.call ("startInstall", argsOf ({ "hissmoth", second })), refusal) << test::json (second);
    EXPECT_EQ (page.call ("startInstall", { "hissmoth" }), refusal);
    // None of the refusals started a job.
    EXPECT_EQ (hub::InstallProgress::stageName (rig.logic->jobState().stage), "idle");

    auto* chosen = new juce::DynamicObject();
    chosen->setProperty ("allowDowngrade", true);
    // With the choice given, the answer names the version to install, and the job request carries
    // allowDowngrade.
    EXPECT_EQ (page.call ("startInstall", argsOf ({ "hissmoth", juce::var (chosen) })), oneLine (R"({"ok":true,"version":"1.0"})"));
    EXPECT_TRUE (rig.logic->jobRequest().allowDowngrade);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! hub::InstallProgress::isRunning (rig.logic->jobState().stage); }, 20000));
}

TEST (NativeFunctions, CancelInstallStopsTheOneJobWhateverKeyItNames)
{
    const juce::String package = "package bytes of a plug-in installer";
    const auto digest = juce::SHA256 (package.toRawUTF8(), package.getNumBytesAsUTF8()).toHexString();

    test::TempFolder served { "fernhall-bridge-job" };
    test::VendorServer server (served.dir);
    ASSERT_TRUE (server.running());
    test::writeFile (served / "pkg/p.pkg", package);
    test::publishCatalog (served / "registry/v1/catalog.json", test::withTrustFields (R"({"products":[{"id":"p"}]})"),
                          test::CatalogKey::sample());
    test::writeFile (served / "registry/v1/products/p.json",
                     R"({"releases":[{"version":"1.0","channel":"stable","artifacts":[{"kind":"installer","platform":")" + hub::platformWord()
                         + R"(","url":")" + server.origin() + R"(/pkg/p.pkg","filename":"p.pkg","sha256":")" + digest
                         + R"(","size":)" + juce::String (package.getNumBytesAsUTF8()) + "}]}]}");

    test::ManagerRig rig (server.origin());
    test::BridgeHost page (*rig.logic);
    EXPECT_EQ (page.call ("refreshCatalog"), oneLine (R"({"ok":true,"fromCache":false,"message":"Catalog updated"})"));

    rig.systemInstaller->hold = true;   // the system installer stays open
    EXPECT_EQ (page.call ("startInstall", { "p" }), oneLine (R"({"ok":true,"version":"1.0"})"));
    // Waits until the system installer has been opened once, so the cancel below reaches a job
    // that is already running it.
    ASSERT_TRUE (test::pumpUntil ([&] { return rig.systemInstaller->opens.load() == 1; }, 20000));
    EXPECT_TRUE ((bool) juce::JSON::parse (page.call ("getInstallState"))["running"]);

    // The page cancels "the manager's update"; there is one job, and it is this one.
    EXPECT_EQ (page.call ("cancelInstall", { "tarvo-manager" }), "{\"ok\": true}");
    ASSERT_TRUE (test::pumpUntil ([&] { return ! hub::InstallProgress::isRunning (rig.logic->jobState().stage); }, 20000));
    const auto state = juce::JSON::parse (page.call ("getInstallState"));
    // The cancelled job still reports stage done, names product p and has exit code -1.
    EXPECT_EQ (state["stage"].toString(), "done");
    EXPECT_EQ (state["product"].toString(), "p");
    EXPECT_EQ ((int) state["exitCode"], -1);
    // Releases the held installer before the rig is torn down.
    rig.systemInstaller->hold = false;
}

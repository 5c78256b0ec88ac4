// What this system's operations do on Linux, where there is no signed-package
// checker and no installer application, and removal from the system folder goes
// through polkit.
#include "install/SignatureCheck.h"
#include "install/Uninstall.h"
#include "platform/SignatureChecker.h"
#include "platform/SystemInstaller.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

// The system checker starts and exits with 0, yet SignatureCheck::run still refuses the package,
// so a zero exit alone does not pass it.
TEST (SignatureVerdict, ThisSystemHasNoCheckerSoEveryPackageIsRefused)
{
    auto checker = hub::SignatureChecker::createSystem();
    auto out = checker->check (juce::File ("/tmp/x.pkg"));
    EXPECT_TRUE (out.started);
    EXPECT_EQ (out.exitCode, 0);
    EXPECT_FALSE (hub::SignatureCheck::run (juce::File ("/tmp/x.pkg"), *checker).ok);
}

TEST (InstallJob, ThisSystemCannotOpenPackages)
{
    auto launcher = hub::SystemInstaller::createSystem();
    EXPECT_FALSE (launcher->open (juce::File ("/tmp/x.pkg")));
    // Code 2 appears in the text, which sends the user to install the download by hand.
    EXPECT_EQ (hub::SystemInstaller::failedText (2),
               "The package installer could not be opened (code 2). Use Download and run it from your Downloads folder.");
}

// Skipped where pkexec exists. Without it, removeNow must fail with the permission message.
TEST (Uninstall, WithoutPolkitThePermissionRequestCannotStart)
{
    if (juce::File ("/usr/bin/pkexec").existsAsFile())
        GTEST_SKIP() << "polkit is installed here; its prompt needs a desktop session";

    test::TempFolder tmp { "fernhall-uninstall" };
    const auto sysVst3 = tmp / "usr/lib/vst3";
    sysVst3.createDirectory();
    auto sys = test::makeBundle (sysVst3, "Grumbot.vst3", "de.tarvo.grumbot", "1.0.0");
    hub::Uninstall u (hub::AdminCommand::createSystem(),
                      std::vector<hub::InstallScan::SearchPath> { { sysVst3, hub::InstalledArtifact::VST3, hub::InstalledArtifact::System } });
    auto r = u.removeNow ("de.tarvo.grumbot", "Grumbot");
    EXPECT_EQ (r.message, "Could not ask for permission");
    EXPECT_FALSE (r.ok);
    // The failed request leaves the bundle in the system folder in place.
    EXPECT_TRUE (sys.isDirectory());
}

// Unpacks a package into a plug-in folder's staging folder and swaps it in, printing
// each step of the swap as it comes, and can SIGKILL itself at any of them: the swap
// tests run it once per step to see what a kill at that moment leaves behind.
//
//   package_swap_probe FOLDER PACKAGE [--kill-at N] [--fail STEP] [--kill-unpacking K] [--two-renames]
//
// --kill-at N         SIGKILL before the N-th step (counted from 1, rollback steps included)
// --fail STEP         the step of that name fails (and the swap rolls back)
// --kill-unpacking K  SIGKILL once K entries are unpacked
// --two-renames       no atomic exchange
// Output: "step <n> <name>" per step, then "result ok" or "result <message>".
// Exit code 0 when the swap succeeded, 1 otherwise, 2 for wrong arguments.

#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "scan/InstallScan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
    void say (const juce::String& line)
    {
        const auto text = (line + "\n").toStdString();
        (void) ::write (1, text.data(), text.size());
    }

    [[noreturn]] void die()
    {
        ::kill (::getpid(), SIGKILL);
        ::_exit (3);
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const juce::File package (juce::String::fromUTF8 (argv[2]));
    int killAt = 0, killUnpacking = 0;
    juce::String failStep;
    bool twoRenames = false;
    for (int i = 3; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        if (a == "--kill-at" && i + 1 < argc)              killAt = std::atoi (argv[++i]);
        else if (a == "--fail" && i + 1 < argc)            failStep = juce::String::fromUTF8 (argv[++i]);
        else if (a == "--kill-unpacking" && i + 1 < argc)  killUnpacking = std::atoi (argv[++i]);
        else if (a == "--two-renames")                     twoRenames = true;
        else return 2;
    }

    const auto tag = hub::BundleSwap::newTag();
    const auto staging = hub::BundleSwap::stagingFolder (folder, tag);
    const auto unpacked = hub::PackageArchive::extract (hub::PackageArchive::Source::fromFile (package), staging,
                                                        [&] (int done, int) { if (done == killUnpacking) die(); });
    if (! unpacked.ok)
    {
        say ("result " + unpacked.message);
        return 1;
    }

    int step = 0;
    hub::BundleSwap::Hooks hooks;
    hooks.atomicExchange = ! twoRenames;
    hooks.identityOk = [] (const juce::File& bundle)
    {
        hub::InstalledArtifact a;
        return hub::InstallScan::readBundle (bundle, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User, a)
            && a.bundleId.startsWith ("de.tarvo.");
    };
    hooks.faultPoint = [&] (const juce::String& name)
    {
        ++step;
        say ("step " + juce::String (step) + " " + name);
        if (step == killAt)
            die();
        return name != failStep;
    };

    const auto result = hub::BundleSwap::run (folder, tag, unpacked.bundles, hooks);
    say ("result " + (result.ok ? juce::String ("ok") : result.message));
    return result.ok ? 0 : 1;
}

// Owns an installer whose one job downloads from the given address, waits until the
// job is under way, then destroys the installer as quitting the application does.
//   install_quit_probe <url on localhost> <application-data folder>
// Prints "in phase: yes|no" and "destroyed in <ms> ms"; exits 0 when it got that far.
#include "install/Installer.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    juce::ScopedJuceInitialiser_GUI framework;

    hub::Installer::Setup setup;
    setup.folders = hub::AppFolders (juce::File (juce::String::fromUTF8 (argv[2])));
    setup.downloadHost = "localhost";
    auto installer = std::make_unique<hub::Installer> (setup);

    hub::Installer::Request request;
    request.product = "grumbot";
    request.version = "2.0";
    request.url = juce::String::fromUTF8 (argv[1]);
    request.fileName = "Quit.pkg";
    const auto started = installer->start (request);
    if (started.failed())
    {
        std::printf ("not started: %s\n", started.getErrorMessage().toRawUTF8());
        return 3;
    }

    juce::Thread::sleep (500);
    const auto state = installer->state();
    std::printf ("in phase: %s\n", state.stage == hub::InstallProgress::downloading && state.received <= 1000 ? "yes" : "no");

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    installer.reset();
    std::printf ("destroyed in %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - t0);
    std::fflush (stdout);
    return 0;
}

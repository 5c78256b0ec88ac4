#include "app/TarvoFernhallApp.h"

#include "core/Identity.h"
#include "app/ManagerWindow.h"
#include "app/StartOptions.h"
#include "platform/WindowRepaintRate.h"

#include <iostream>

namespace
{
    constexpr juce::int64 maxInitialLogSize = 262144;
    constexpr int windowRepaintHz = 1;
}

TarvoFernhallApp::TarvoFernhallApp() = default;

TarvoFernhallApp::~TarvoFernhallApp()
{
    window.reset();
    logger.reset();
}

const juce::String TarvoFernhallApp::getApplicationName()    { return hub::identity::appName; }
const juce::String TarvoFernhallApp::getApplicationVersion() { return hub::identity::appVersion; }
bool TarvoFernhallApp::moreThanOneInstanceAllowed()          { return false; }

std::unique_ptr<juce::FileLogger> TarvoFernhallApp::createLogger (const hub::AppFolders& folders)
{
    return std::make_unique<juce::FileLogger> (folders.logs().getChildFile ("manager.log"),
                                               hub::identity::welcomeLine(),
                                               maxInitialLogSize);
}

void TarvoFernhallApp::initialise (const juce::String&)
{
    const auto options = StartOptions::parse (getCommandLineParameterArray());
    if (options.failed())
    {
        // Refused before anything is written or shown.
        std::cerr << options.getErrorMessage() << std::endl;
        setApplicationReturnValue (2);
        quit();
        return;
    }

    logger = createLogger (hub::AppFolders::standard());
    juce::Logger::setCurrentLogger (logger.get());

    ManagerLogic::Config config;
    if (options.value().overridesRegistry())
    {
        config.registryOrigin = options.value().registryOrigin;
        config.downloadHost = options.value().downloadHost;
        juce::Logger::writeToLog ("[start] registry and downloads from " + config.registryOrigin + " (--registry)");
    }
    // The window's own drawing is a plain background behind the web view, which covers
    // it whole; what the window changes itself it draws at once (repaintNow), so the
    // framework's repaint timer only catches up on exposed strips, once a second, and an
    // idle window does not wake 100 times a second.
    tarvo::limitWindowRepaintRate (windowRepaintHz);
    window = std::make_unique<ManagerWindow> (std::move (config));
}

void TarvoFernhallApp::shutdown()
{
    window.reset();
    juce::Logger::setCurrentLogger (nullptr);
    logger.reset();
}

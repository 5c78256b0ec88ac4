#include "app/TarvoFernhallApp.h"

#include "core/Identity.h"
#include "app/ManagerWindow.h"

namespace
{
    constexpr juce::int64 maxInitialLogSize = 262144;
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
    logger = createLogger (hub::AppFolders::standard());
    juce::Logger::setCurrentLogger (logger.get());
    window = std::make_unique<ManagerWindow>();
}

void TarvoFernhallApp::shutdown()
{
    window.reset();
    juce::Logger::setCurrentLogger (nullptr);
    logger.reset();
}

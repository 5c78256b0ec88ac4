#include "platform/SystemInstaller.h"

namespace hub
{
    std::shared_ptr<SystemInstaller> SystemInstaller::createSystem()
    {
        // No installer application for these packages here: every launch fails.
        return createLauncher ({});
    }

    juce::String SystemInstaller::failedText (int exitCode)
    {
        return "The package installer could not be opened (code " + juce::String (exitCode)
               + "). Use Download and run it from your Downloads folder.";
    }
}

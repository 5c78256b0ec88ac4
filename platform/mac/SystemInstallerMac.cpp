/*
 * Builds the installer launcher on /usr/bin/open -W, which waits until the opened application
 * quits, and words the failure text with the exit code.
 */
#include "platform/SystemInstaller.h"

namespace hub
{
    std::shared_ptr<SystemInstaller> SystemInstaller::createSystem()
    {
        return createLauncher ({ "/usr/bin/open", "-W" });
    }

    juce::String SystemInstaller::failedText (int exitCode)
    {
        return "The macOS installer could not be opened (code " + juce::String (exitCode)
               + "). Use Download and run it from your Downloads folder.";
    }
}

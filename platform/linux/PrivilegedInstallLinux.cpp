#include "platform/PrivilegedInstall.h"

namespace hub
{
    std::shared_ptr<PrivilegedInstall> PrivilegedInstall::createSystem()
    {
        // polkit's pkexec runs the helper as root after the desktop's password prompt;
        // the helper sits next to the executable (/opt/tarvo-fernhall in the package).
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        return createWith (juce::File ("/usr/bin/pkexec"), exe.getSiblingFile (helperName));
    }
}

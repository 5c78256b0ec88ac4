#include "platform/PrivilegedInstall.h"

namespace hub
{
    std::shared_ptr<PrivilegedInstall> PrivilegedInstall::createSystem()
    {
        // Packages go through the system installer here; there is no helper to run.
        return createWith (juce::File(), juce::File());
    }
}

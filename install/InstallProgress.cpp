/*
 * Turns a stage number into the word used in log lines, tells running stages from ended ones, and
 * gives a download share only while bytes arrive.
 */
#include "install/InstallProgress.h"

namespace hub
{
    juce::String InstallProgress::stageName (int s)
    {
        switch (s)
        {
            case downloading: return "downloading";
            case verifying:   return "verifying";
            case checking:    return "checking";
            case installing:  return "installing";
            case done:        return "done";
            case failed:      return "failed";
            case cancelled:   return "cancelled";
            default:          return "idle";
        }
    }

    bool InstallProgress::isRunning (int s)
    {
        return s == downloading || s == verifying || s == checking || s == installing;
    }

    double InstallProgress::fraction() const
    {
        if (stage == done)
            return 1.0;
        // A total of 0 or -1 (no length sent) gives -1, so nothing divides by zero; 300 of 1200
        // bytes gives 0.25.
        if (stage == downloading && total >= 1)
            return juce::jlimit (0.0, 1.0, (double) received / (double) total);
        return -1.0;
    }
}

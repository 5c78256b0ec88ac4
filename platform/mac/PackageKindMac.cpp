/*
 * Reports that updates on this system come as packages for the system installer.
 */
#include "platform/PackageKind.h"

namespace hub
{
    PackageKind packageKind()
    {
        return PackageKind::systemInstaller;
    }
}

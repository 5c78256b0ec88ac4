#pragma once

namespace hub
{
    // What an installer artifact for this system is, and so how the install job puts it
    // in place. Chosen here and nowhere else. Any thread.
    enum class PackageKind
    {
        // A package for the system's own installer application, whose signature the
        // system's package checker reports on (macOS: a .pkg, pkgutil, open -W).
        systemInstaller,
        // An archive of plug-in bundles, signed by the vendor with Ed25519, that the job
        // unpacks and swaps into a plug-in folder itself (Linux: .tar.gz / .tar.xz).
        bundleArchive
    };

    // This system's kind. (platform/<system>/PackageKind<System>.cpp)
    PackageKind packageKind();
}

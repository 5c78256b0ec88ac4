#include "install/PackageArchive.h"

// macOS installs plug-ins through the system installer (.pkg); plug-in archives are the
// Linux package, and the archive library is not linked here. Nothing on this system's
// road asks for an archive; should anything do, it is refused, never unpacked.
namespace hub
{
    namespace
    {
        PackageArchive::Result refused()
        {
            PackageArchive::Result r;
            r.message = "Plug-in archives are not installed on this system - installation stopped";
            r.detail = "no archive reader in this build";
            return r;
        }
    }

    juce::int64 PackageArchive::Limits::maxUnpackedBytes (juce::int64) const
    {
        return 0;
    }

    PackageArchive::Result PackageArchive::check (const Source&, const Limits&) { return refused(); }
    PackageArchive::Result PackageArchive::check (const Source&) { return refused(); }

    PackageArchive::Result PackageArchive::extract (const Source&, const juce::File&, const Progress&,
                                                    const ShouldStop&, const Limits&)
    {
        return refused();
    }

    PackageArchive::Result PackageArchive::extract (const Source&, const juce::File&, const Progress&,
                                                    const ShouldStop&)
    {
        return refused();
    }
}

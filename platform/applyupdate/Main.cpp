// fernhall-apply-update: installs the manager's own update as root. The relaunch
// script starts it through pkexec with the downloaded package's path, the release's
// version and the vendor's signature of the package's statement; it verifies them on
// a copy of its own, checks the package's control fields and installs that copy with
// the package manager (RootUpdate). Exit status: RootUpdate::Status.
//
//   fernhall-apply-update <package.deb> <version> <signature>
//
// A test build (FERNHALL_APPLY_UPDATE_TEST) also takes, before those three,
//   --key <base64>          a public key to accept instead of the vendor's (repeatable)
//   --tool <path>           the package manager to start instead of apt-get
//   --work <folder>         where the private copy is made
//   --installed <path>      a program that prints the installed version instead of dpkg-query
// and runs as any user. The shipped program has no such options and reads no
// environment: what runs as root is decided by this file alone.
#include "platform/applyupdate/RootUpdate.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    // What is created here is ours to shape, whatever mask the caller left.
    ::umask (022);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    auto setup = hub::RootUpdate::standard();

#if FERNHALL_APPLY_UPDATE_TEST
    juce::StringArray testKeys;
    while (args.size() >= 2 && args[0].startsWith ("--"))
    {
        const auto option = args[0];
        const auto value = args[1];
        args.removeRange (0, 2);
        if (option == "--key")
            testKeys.add (value);
        else if (option == "--tool")
            setup.packageTool.set (0, value);
        else if (option == "--work")
            setup.workParent = juce::File (value);
        else if (option == "--installed")
            setup.installedQuery = { value };
        else
        {
            std::fprintf (stderr, "fernhall-apply-update: unknown option %s\n", option.toRawUTF8());
            return hub::RootUpdate::wrongUse;
        }
    }
    if (! testKeys.isEmpty())
        setup.keys = testKeys;
#else
    if (::geteuid() != 0)
    {
        std::fprintf (stderr, "fernhall-apply-update: must run as root (through pkexec)\n");
        return hub::RootUpdate::wrongUse;
    }
#endif

    if (args.size() != 3)
    {
        std::fprintf (stderr, "usage: fernhall-apply-update <package.deb> <version> <signature>\n");
        return hub::RootUpdate::wrongUse;
    }

    const auto result = hub::RootUpdate::run (args[0], args[1], args[2], setup);
    std::fprintf (result.status == hub::RootUpdate::installed ? stdout : stderr,
                  "fernhall-apply-update: %s\n", result.message.toRawUTF8());
    return result.status;
}

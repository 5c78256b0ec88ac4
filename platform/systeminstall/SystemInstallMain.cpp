// fernhall-system-install: puts a signed plug-in package into the system's VST3
// folder. Started by the manager through pkexec (so as root):
//
//   fernhall-system-install [--allow-downgrade] <archive> <product> <version> <signature> <target>
//
// <archive> is the package as the manager downloaded it, <product> and <version> what
// its signed statement names, <signature> the vendor's signature of that statement,
// <target> the system VST3 folder (anything else is refused). Nothing the caller
// unpacked is used: the archive is copied, verified, unpacked and checked here
// (SystemFolderInstall). --allow-downgrade: the user chose a release older than the
// installed one.
//
// A test build (FERNHALL_SYSTEM_INSTALL_TEST) also takes, before those,
//   --key <base64>     a public key to accept instead of the vendor's (repeatable)
//   --work <folder>    where the private copy is made
// and its "system folder" is a folder fixed when it is compiled. The shipped program
// takes no such options.
//
// Exit codes: SystemFolderInstall::Status. One line on standard output says why, in
// the manager's words; details go to standard error.
#include "platform/systeminstall/SystemFolderInstall.h"

#include <cstdio>
#include <sys/stat.h>

#ifndef FERNHALL_SYSTEM_VST3_FOLDER
#define FERNHALL_SYSTEM_VST3_FOLDER "/usr/lib/vst3"
#endif

int main (int argc, char** argv)
{
    // Folders and files made here get the modes this program asks for, whatever mask
    // the caller left (a mask of 000 must not make the system folder writable by all).
    ::umask (022);

    using hub::SystemFolderInstall;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    auto setup = SystemFolderInstall::standard (juce::File (FERNHALL_SYSTEM_VST3_FOLDER));

#if FERNHALL_SYSTEM_INSTALL_TEST
    juce::StringArray testKeys;
    while (args.size() >= 2 && (args[0] == "--key" || args[0] == "--work"))
    {
        if (args[0] == "--key")
            testKeys.add (args[1]);
        else
            setup.workParent = juce::File (args[1]);
        args.removeRange (0, 2);
    }
    if (! testKeys.isEmpty())
        setup.keys = testKeys;
#endif

    SystemFolderInstall::Arguments a;
    if (! args.isEmpty() && args[0] == "--allow-downgrade")
    {
        a.allowDowngrade = true;
        args.remove (0);
    }

    SystemFolderInstall::Result result;
    if (args.size() != 5)
    {
        result.status = SystemFolderInstall::wrongUse;
        result.message = "usage: fernhall-system-install [--allow-downgrade] <archive> <product> <version> <signature> <target>";
    }
    else
    {
        a.archive = args[0];
        a.product = args[1];
        a.version = args[2];
        a.signature = args[3];
        a.target = args[4];
        result = SystemFolderInstall::run (a, setup);
    }

    if (result.detail.isNotEmpty())
        std::fprintf (stderr, "%s\n", result.detail.toRawUTF8());
    std::printf ("%s\n", result.message.toRawUTF8());
    std::fflush (stdout);
    return result.status;
}

// The system installer's launcher (on macOS /usr/bin/open -W <package>) as a child
// process of its own.
#include "platform/SystemInstaller.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    hub::SystemInstaller::State runToEnd (hub::SystemInstaller& launcher)
    {
        using State = hub::SystemInstaller::State;
        State st = State::running;
        for (int i = 0; i < 1000 && (st == State::running || st == State::stopped); ++i)
        {
            juce::Thread::sleep (10);
            st = launcher.poll();
        }
        return st;
    }
}

// The installer application runs for minutes; it must not hold the application's
// files, sockets or pipes open all that time (a download's file, the web view's
// socket). A pipe without close-on-exec stands in for them: whatever the launched
// program writes into it would be read here.
TEST (SystemInstallerLauncher, KeepsNoDescriptorOfTheApplication)
{
    test::TempFolder tmp;
    int fds[2] = { -1, -1 };
    ASSERT_EQ (::pipe (fds), 0);
    ASSERT_GT (fds[1], 2);

    const auto script = juce::String ("echo leaked >&") + juce::String (fds[1]) + " 2>/dev/null; exit 0";
    auto launcher = hub::SystemInstaller::createLauncher ({ "/bin/sh", "-c", script });
    ASSERT_TRUE (launcher->open (tmp / "x.pkg"));
    EXPECT_EQ ((int) runToEnd (*launcher), (int) hub::SystemInstaller::State::exited);
    EXPECT_EQ (launcher->exitCode(), 0);

    ::close (fds[1]);
    char buffer[64] = {};
    const auto n = ::read (fds[0], buffer, sizeof buffer - 1);
    ::close (fds[0]);
    EXPECT_EQ (n, 0) << "the launched program wrote into the application's pipe: " << buffer;
}

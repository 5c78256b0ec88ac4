// Links, the support mail and the file manager reveal as they leave the application:
// the real opener starts a stand-in "xdg-open" found on the search path, which logs
// the arguments it was given. Every address must arrive as exactly one argument or
// be refused, and no command hidden in it may run.

#include "support/BridgeHost.h"
#include "support/ManagerRig.h"

#include "platform/ExternalOpener.h"
#include "platform/FileReveal.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // A folder put first on PATH that holds a logging "xdg-open" and a "pwned" program
    // that leaves a marker file: any shell that parses an address and meets "pwned"
    // as a command runs it.
    struct StandInOpener
    {
        test::TempFolder folder { "fernhall-opener" };
        juce::File bin = folder / "bin";
        juce::File log = folder / "argv.log";
        juce::File marker = folder / "pwned-marker";
        std::string oldPath;

        explicit StandInOpener (bool withOpener = true)
        {
            bin.createDirectory();
            if (withOpener)
                executable ("xdg-open",
                            "#!/bin/sh\n"
                            "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'end\\n'; } >> '"
                                + log.getFullPathName() + "'\n");
            executable ("pwned", "#!/bin/sh\n: > '" + marker.getFullPathName() + "'\n");

            if (const char* p = std::getenv ("PATH"))
                oldPath = p;
            ::setenv ("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);
        }

        ~StandInOpener() { ::setenv ("PATH", oldPath.c_str(), 1); }

        void executable (const juce::String& name, const juce::String& text)
        {
            auto f = test::writeFile (bin.getChildFile (name), text);
            f.setExecutePermission (true);
        }

        int countOf (const juce::String& line) const
        {
            int n = 0;
            for (auto& l : juce::StringArray::fromLines (log.loadFileAsString()))
                if (l == line)
                    ++n;
            return n;
        }

        // Waits until the stand-in has logged `count` runs; answers the whole log.
        juce::String waitForRuns (int count)
        {
            test::pumpUntil ([&] { return countOf ("end") >= count; }, 10000);
            return log.loadFileAsString();
        }
    };

    // Children of this process that have exited and not been collected: 1 when there
    // is one, else 0 (asked without collecting it, the same way on every system).
    int zombieChildren()
    {
        siginfo_t info {};
        if (::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return 0;   // no children at all
        return info.si_pid != 0 ? 1 : 0;
    }

    // The manager with the application's own openers: no stand-ins in its Config.
    void useRealOpeners (test::ManagerRig& rig)
    {
        auto c = rig.config();
        c.openInBrowser = nullptr;
        c.openDocument = nullptr;
        rig.logic.reset();
        rig.logic = std::make_unique<ManagerLogic> (c);
    }

    juce::String oneArgument (const juce::String& text) { return "argc=1\n" + text + "\nend\n"; }
}

TEST (ExternalOpener, AddressRule)
{
    const auto u = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    struct Case { juce::String address; bool safe; };
    const Case cases[] = {
        { "https://www.tarvo.de/sale?x=1&y=2#top", true },
        { "https://www.tarvo.de/a;b|c&d(e)<f>*?[g]~!", true },
        { "https://www.tarvo.de/%00%0a%20%22", true },                          // escapes stay escapes
        { juce::String::fromUTF8 ("https://www.tarvo.de/caf\xc3\xa9"), true },
        { "mailto:support@tarvo.de?subject=TARVO%20Fernhall%201.0.0%20(Linux)", true },
        { "https://x/" + juce::String::repeatedString ("a", hub::ExternalOpener::maxAddressLength - 10), true },
        { "https://x/" + juce::String::repeatedString ("a", hub::ExternalOpener::maxAddressLength - 9), false },
        { "", false },
        { "-https://x/", false },
        { "--help", false },
        { "https://x/a b", false },
        { "https://x/a\tb", false },
        { "https://x/a\nb", false },
        { "https://x/a\rb", false },
        { "https://x/a\"b", false },
        { "https://x/a'b", false },
        { "https://x/a`b", false },
        { "https://x/a\\b", false },
        { "https://x/a$b", false },
        { "https://x/a" + u (0x7f), false },
        { "https://x/a" + u (0x85), false },     // next line (C1)
        { "https://x/a" + u (0x9b), false },     // control sequence introducer (C1)
        { "https://x/a" + u (0xa0), false },     // no-break space
        { "https://x/a" + u (0x2028), false },   // line separator
        { "https://x/a" + u (0x2029), false },   // paragraph separator
        { "https://x/a" + u (0x202e), false },   // right-to-left override
        { "https://x/a" + u (0x2066), false },   // left-to-right isolate
        { "https://x/a" + u (0x200b), false },   // zero-width space
        { "https://x/a" + u (0x3000), false },   // ideographic space
        { "https://x/a" + u (0xfeff), false },   // byte-order mark
        { "https://x/a" + u (0xe0041), false },  // tag letter
        { "https://x/a" + u (0xffff), false },
    };
    for (auto& c : cases)
        EXPECT_EQ (hub::ExternalOpener::isSafeAddress (c.address), c.safe) << c.address.toStdString();

    struct PathCase { juce::String path; bool safe; };
    const PathCase paths[] = {
        { "/home/me/My Downloads/it's $HOME \"q\" `x`.pkg", true },   // legal file names travel as one argument
        { "/home/me/Downloads", true },
        { "relative/x.pkg", false },
        { "~/x.pkg", false },
        { "-x", false },
        { "/home/me/a\nb", false },
        { "/home/me/a" + u (0x2028) + "b", false },
        { "/home/me/a" + u (0x202e) + "gkp.exe", false },
    };
    for (auto& c : paths)
        EXPECT_EQ (hub::ExternalOpener::isSafePath (c.path), c.safe) << c.path.toStdString();
}

TEST (ExternalOpener, HostileLinksReachTheBrowserAsOneArgumentOrNotAtAll)
{
    StandInOpener opener;
    test::ManagerRig rig;
    useRealOpeners (rig);
    test::BridgeHost page (*rig.logic);

    const auto u = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    struct Case { const char* what; juce::String address; bool accepted; };
    const Case cases[] = {
        { "plain", "https://www.tarvo.de/sale?x=1&y=2#top", true },
        { "command substitution", "https://www.tarvo.de/sale$(pwned)", false },
        { "backticks", "https://www.tarvo.de/sale`pwned`", false },
        { "double quotes", "https://www.tarvo.de/\";pwned;\"", false },
        { "single quotes", "https://www.tarvo.de/';pwned;'", false },
        { "semicolon", "https://www.tarvo.de/sale;pwned", true },
        { "pipe and ampersand", "https://www.tarvo.de/sale|pwned&pwned", true },
        { "newline", "https://www.tarvo.de/sale\npwned", false },
        { "carriage return", "https://www.tarvo.de/sale\rpwned", false },
        { "space", "https://www.tarvo.de/sale pwned", false },
        { "tab", "https://www.tarvo.de/sale\tpwned", false },
        { "escaped NUL", "https://www.tarvo.de/sale%00;pwned", true },
        { "escaped newline", "https://www.tarvo.de/sale%0a;pwned", true },
        { "line separator", "https://www.tarvo.de/sale" + u (0x2028) + "pwned", false },
        { "paragraph separator", "https://www.tarvo.de/sale" + u (0x2029) + "pwned", false },
        { "next line", "https://www.tarvo.de/sale" + u (0x85) + "pwned", false },
        { "backslash", "https://www.tarvo.de/sale\\;pwned", false },
        { "dollar", "https://www.tarvo.de/a;pwned${IFS}x", false },
    };

    int runs = 0;
    juce::String expectedLog;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (page.call ("openUrl", { c.address }), c.accepted ? "true" : "false");
        if (c.accepted)
        {
            expectedLog << oneArgument (c.address);
            ++runs;
        }
        EXPECT_EQ (opener.waitForRuns (runs), expectedLog);
    }
    test::pumpFor (200);   // time for anything that should not have run
    EXPECT_EQ (opener.log.loadFileAsString(), expectedLog);
    EXPECT_FALSE (opener.marker.exists()) << "a command hidden in an address ran";

    // Every opener that ended has been collected.
    EXPECT_TRUE (test::pumpUntil ([] { return zombieChildren() == 0; }, 5000));
}

TEST (ExternalOpener, SupportMailAndRevealGoThroughTheArgumentList)
{
    StandInOpener opener;
    test::ManagerRig rig;
    useRealOpeners (rig);
    test::BridgeHost page (*rig.logic);

    EXPECT_EQ (page.call ("contactSupport"), "true");
    const auto mail = NativeFunctions::supportMailAddress (juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (opener.waitForRuns (1), oneArgument (mail));

    // The file manager gets the folder that holds the file, whatever its name holds.
    auto reveal = hub::FileReveal::createSystem();
    const auto folder = opener.folder / "it's $(pwned) \"q\" `pwned` ;pwned & back\\slash";
    const auto file = test::writeFile (folder.getChildFile ("x.pkg"), "pkg");
    reveal->reveal (file);
    EXPECT_EQ (opener.waitForRuns (2), oneArgument (mail) + oneArgument (folder.getFullPathName()));

    // A folder name with a line break is not handed on.
    const auto broken = test::writeFile ((opener.folder / "a\nb/x.pkg"), "pkg");
    reveal->reveal (broken);
    test::pumpFor (200);
    EXPECT_EQ (opener.log.loadFileAsString(), oneArgument (mail) + oneArgument (folder.getFullPathName()));
    EXPECT_FALSE (opener.marker.exists());
}

TEST (ExternalOpener, StartedOpenersAreCollectedAndAMissingOneIsReported)
{
    {
        StandInOpener opener;
        hub::ExternalOpener o;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (o.openAddress ("https://www.tarvo.de/" + juce::String (i)));
        opener.waitForRuns (3);
        EXPECT_EQ (opener.countOf ("argc=1"), 3);
        EXPECT_TRUE (test::pumpUntil ([&] { return o.uncollected() == 0; }, 5000));
        EXPECT_EQ (zombieChildren(), 0);
        EXPECT_FALSE (o.openAddress ("https://www.tarvo.de/a b"));
        EXPECT_EQ (o.uncollected(), 0);
    }

    // No opener on the search path: nothing is started and the caller hears so.
    StandInOpener none (false);
    ::setenv ("PATH", none.bin.getFullPathName().toRawUTF8(), 1);
    hub::ExternalOpener o;
    EXPECT_FALSE (o.openAddress ("https://www.tarvo.de/"));
    EXPECT_FALSE (o.reveal (none.folder.dir));
    EXPECT_EQ (o.uncollected(), 0);

    test::ManagerRig rig;
    useRealOpeners (rig);
    test::BridgeHost page (*rig.logic);
    EXPECT_EQ (page.call ("contactSupport"), "false");
    EXPECT_EQ (page.call ("openUrl", { "https://www.tarvo.de/" }), "true");   // accepted; the launch is not reported
}

#include "install/Installer.h"
#include "support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using hub::Installer;
using hub::InstallProgress;

TEST (SafeFileName, CleansRegistryNames)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "Grumbot-2.1.0.pkg", "Grumbot-2.1.0.pkg" },
        { "../../x/Grumbot 2 (1).pkg", "Grumbot 2 1.pkg" },
        { "..\\..\\Windows\\evil.pkg", "evil.pkg" },
        { "C:\\Users\\me\\Setup_1.pkg", "Setup_1.pkg" },
        { "/etc/passwd", "passwd" },
        { "dir/", "" },
        { "..", "" },
        { ".", "" },
        { "....", "" },
        { "  ..  ", "" },
        { "...pkg", "...pkg" },
        { "  spaced name.pkg  ", "spaced name.pkg" },
        { "tab\tand\nnewline.pkg", "tabandnewline.pkg" },
        { "$(rm -rf ~)`id`;|&<>*?\"'.pkg", "rm -rf id.pkg" },
        { "( ).pkg", ".pkg" },
        { "", "" },
        { "///", "" },
        { juce::String::fromUTF8 ("Gr\xc3\xbc" "mbot \xce\xa9.pkg"), juce::String::fromUTF8 ("Gr\xc3\xbc" "mbot \xce\xa9.pkg") },
        { juce::String::fromUTF8 ("\xe2\x9c\x93 ok\xf0\x9f\x8e\xb5.pkg"), "ok.pkg" },
        { juce::String::fromUTF8 ("\xe2\x80\x83wide space\xe2\x80\x83"), "wide space" },
    };
    for (auto& [in, expected] : cases)
        EXPECT_EQ (Installer::safeFileName (in), expected) << "input: " << in;
}

TEST (SafeFileName, LongNamesAreCutTo120Characters)
{
    auto longName = juce::String::repeatedString ("a", 10000) + ".pkg";
    auto cleaned = Installer::safeFileName (longName);
    EXPECT_EQ (cleaned.length(), 120);
    EXPECT_EQ (cleaned, juce::String::repeatedString ("a", 120));

    // The cut never leaves white space at the end.
    auto spaced = juce::String::repeatedString ("b", 119) + "   tail.pkg";
    EXPECT_EQ (Installer::safeFileName (spaced), juce::String::repeatedString ("b", 119));

    // Counted in characters, not bytes.
    auto umlauts = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa4"), 200);
    EXPECT_EQ (Installer::safeFileName (umlauts).length(), 120);
}

TEST (SafeFileName, RawBytesWithNulAndInvalidUtf8)
{
    struct Case { std::string bytes; juce::String expected; };
    const std::vector<Case> cases {
        { std::string ("a\0b.pkg", 7), "ab.pkg" },
        { "bad\xff\xfe.pkg", "bad.pkg" },
        { "over\xc0\xaflong.pkg", "overlong.pkg" },             // overlong "/" must not split
        { "half\xe2\x82.pkg", "half.pkg" },
        { "sur\xed\xa0\x80rogate.pkg", "surrogate.pkg" },
        { "end\xc3", "end" },
        { "\x80\x80\x80", "" },
        { std::string ("..\0..", 5), "" },
        { "x/\xc3\xa9t\xc3\xa9.pkg", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9.pkg") },
    };
    for (auto& c : cases)
        EXPECT_EQ (Installer::safeFileNameFromBytes (c.bytes.data(), c.bytes.size()), c.expected)
            << "bytes: " << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

TEST (VendorAddress, HostCheck)
{
    const juce::String host = "downloads.tarvo.de";
    const std::vector<std::pair<juce::String, bool>> cases {
        { "https://downloads.tarvo.de/p/Grumbot.pkg", true },
        { "https://DOWNLOADS.Tarvo.DE/p/Grumbot.pkg", true },     // the host in any case
        { "HTTPS://downloads.tarvo.de/p/Grumbot.pkg", false },    // the scheme exactly
        { "Https://downloads.tarvo.de/p/Grumbot.pkg", false },
        { "https://downloads.tarvo.de:8443/p/Grumbot.pkg", true },
        { "https://downloads.tarvo.de?x=1", true },
        { "https://downloads.tarvo.de", true },
        { "https://downloads.tarvo.de/p?next=@evil.example", true },
        { "http://downloads.tarvo.de/p/Grumbot.pkg", false },
        { "ftp://downloads.tarvo.de/p/Grumbot.pkg", false },
        { "https://user@downloads.tarvo.de/p/Grumbot.pkg", false },
        { "https://downloads.tarvo.de:443@evil.example/p.pkg", false },
        { "https://downloads.tarvo.de@evil.example/p.pkg", false },
        { "https://downloads.tarvo.de\\@evil.example/p.pkg", false },
        { "https://downloads.tarvo.de.evil.example/p.pkg", false },
        { "https://evil.example/downloads.tarvo.de", false },
        { "https:///downloads.tarvo.de/x", false },
        { "https://", false },
        { "", false },
        { "downloads.tarvo.de/p.pkg", false },
    };
    for (auto& [url, accepted] : cases)
        EXPECT_EQ (Installer::isVendorAddress (url, host), accepted) << url;

    EXPECT_EQ (Installer::hostOf ("https://Downloads.tarvo.de:8443/x?y"), "Downloads.tarvo.de");
    EXPECT_EQ (Installer::hostOf ("https://h?q=a/b"), "h");
    EXPECT_EQ (Installer::hostOf ("http://h/x"), "");
    EXPECT_EQ (Installer::hostOf ("HTTPS://h/x"), "");
}

TEST (InstallState, RecordBeforeAnyJob)
{
    test::TempFolder tmp;
    Installer::Setup setup;
    setup.folders = hub::AppFolders (tmp.dir);
    Installer installer (setup);

    const auto st = installer.state();
    EXPECT_EQ (InstallProgress::stageName (st.stage), "idle");
    EXPECT_FALSE (InstallProgress::isRunning (st.stage));
    for (auto* text : { &st.product, &st.version, &st.file, &st.message, &st.error, &st.delivered })
        EXPECT_EQ (*text, "");
    EXPECT_EQ (st.received, 0);
    EXPECT_EQ (st.total, 0);
    EXPECT_EQ (st.fraction(), -1.0);
    EXPECT_EQ (st.attempt, 0);
    EXPECT_EQ (st.exitCode, -1);
}

TEST (InstallState, StageNamesAndFraction)
{
    const char* names[] = { "idle", "downloading", "verifying", "checking", "installing", "done", "failed", "cancelled" };
    for (int s = 0; s < 8; ++s)
    {
        EXPECT_EQ (InstallProgress::stageName (s), names[s]);
        EXPECT_EQ (InstallProgress::isRunning (s), s >= 1 && s <= 4);
    }
    EXPECT_EQ (InstallProgress::stageName (-1), "idle");
    EXPECT_EQ (InstallProgress::stageName (8), "idle");

    struct Case { InstallProgress::Stage stage; juce::int64 received, total; double fraction; };
    const std::vector<Case> cases {
        { InstallProgress::downloading, 50, 200, 0.25 },
        { InstallProgress::downloading, 300, 200, 1.0 },
        { InstallProgress::downloading, -5, 200, 0.0 },
        { InstallProgress::downloading, 50, -1, -1.0 },
        { InstallProgress::downloading, 50, 0, -1.0 },
        { InstallProgress::verifying, 200, 200, -1.0 },
        { InstallProgress::done, 0, 0, 1.0 },
        { InstallProgress::failed, 200, 200, -1.0 },
    };
    for (auto& c : cases)
    {
        InstallProgress p;
        p.stage = c.stage;
        p.received = c.received;
        p.total = c.total;
        EXPECT_DOUBLE_EQ (p.fraction(), c.fraction) << InstallProgress::stageName (c.stage) << " " << c.received << "/" << c.total;
    }
}

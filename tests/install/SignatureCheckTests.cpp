/*
 * Tests how a signature checker's text report and exit code become a verdict: fromOutput sets ok,
 * signed, notarised, team match, team, status and the user message, and run gets the report from a
 * checker object first. Most report variants are derived from test::signedReport by string
 * replacement, covering line breaks, certificate order, key case and repeated status lines. Other
 * tests feed oversized, unbroken or non-UTF-8 output. The expected messages are shared constants,
 * so the rows read as verdicts.
 */
#include "install/SignatureCheck.h"
#include "support/PlatformDoubles.h"

#include <gtest/gtest.h>

namespace
{
    // The team that every verdict below is compared against.
    const juce::String vendor = "T4RV0FH123";
    const juce::String notVendor = "This file is not from TARVO - installation stopped";
    const juce::String notNotarised = "Apple has not notarised this file - installation stopped";
    const juce::String checkFailed = "Signature check failed - installation stopped";
    const juce::String pass = "Signed and notarised by TARVO";

    // Builds the refusal for a foreign team from whatever text fromOutput took as the team, so a
    // malformed certificate line appears in the message as it was read.
    juce::String other (const juce::String& team)
    {
        return "Signed by another developer (" + team + ") - installation stopped";
    }

    // One report and exit code, together with every field the verdict is expected to have.
    struct Row
    {
        const char* what;
        juce::String output;
        int exitCode;
        bool ok, isSigned, notarised, teamMatches;
        juce::String team, message;
    };

    // A report holding only a Status line, with optional indented padding lines after it.
    juce::String statusOnlyReport (const juce::String& status, int extraLines = 0)
    {
        juce::String s = "Package \"x.pkg\":\n   Status: " + status + "\n";
        for (int i = 0; i < extraLines; ++i)
            s << "   line " << i << "\n";
        return s;
    }
}

TEST (SignatureVerdict, RecordedCheckerReports)
{
    auto good = test::signedReport();
    // Another team's certificate first and the vendor's after it; this is expected to pass.
    auto twoCerts = good.replace ("    1. Developer ID Installer: TARVO Audio GmbH (T4RV0FH123)\n",
                                  "    1. Developer ID Installer: Other Corp (ABCDE12345)\n"
                                  "    1b. Developer ID Installer: TARVO Audio GmbH (T4RV0FH123)\n");
    // The vendor's certificate first and another team's installer line second; this also passes.
    auto vendorThenOther = good.replace ("    2. Developer ID Certification Authority\n",
                                         "    2. Developer ID Installer: Other Corp (ABCDE12345)\n");
    // Moves the notarisation onto the status line after a comma, where it must still count.
    auto onStatusLine = good.replace ("distribution\n   Notarization: trusted by the Apple notary service\n",
                                      "distribution, Notarization: trusted by the Apple notary service\n");
    auto noCert = good.replace ("    1. Developer ID Installer: TARVO Audio GmbH (T4RV0FH123)\n", "");
    // Without the bracketed team, the whole trimmed certificate line is taken as the team.
    auto noParens = good.replace ("TARVO Audio GmbH (T4RV0FH123)", "TARVO Audio GmbH");
    auto crlf = good.replace ("\n", "\r\n");
    auto crOnly = good.replace ("\n", "\r");
    auto untrusted = good.replace ("signed by a developer certificate issued by Apple for distribution",
                                   "signed by untrusted certificate");
    // The key is matched case-sensitively, so this report has no status at all.
    auto lowerStatusKey = good.replace ("Status:", "status:");
    // The last Status line wins, so "no signature" overrides the signed status.
    auto laterStatus = good + "   Status: no signature\n";

    // Read across the rows: an unsigned or untrusted status gives the not-from-vendor message even
    // when team and notarisation look right; a foreign team (compared case-sensitively) or a
    // missing notarisation gives its own message whatever the exit code; exit 1 gives checkFailed
    // only when nothing else is wrong.
    const std::vector<Row> rows {
        { "vendor, notarised, exit 0", good, 0, true, true, true, true, vendor, pass },
        { "no signature", statusOnlyReport ("no signature"), 1, false, false, false, false, "", notVendor },
        { "signed by an untrusted certificate", untrusted, 0, false, false, true, true, vendor, notVendor },
        { "another team", test::signedReport ("ABCDE12345"), 0, false, true, true, false, "ABCDE12345", other ("ABCDE12345") },
        { "vendor team in lower case", test::signedReport ("t4rv0fh123"), 0, false, true, true, false, "t4rv0fh123", other ("t4rv0fh123") },
        { "vendor, not notarised", test::signedReport (vendor, false), 0, false, true, false, true, vendor, notNotarised },
        { "notarisation on the status line", onStatusLine, 0, true, true, true, true, vendor, pass },
        { "other team first, vendor second", twoCerts, 0, true, true, true, true, vendor, pass },
        { "vendor first, later line ignored", vendorThenOther, 0, true, true, true, true, vendor, pass },
        { "everything right but exit 1", good, 1, false, true, true, true, vendor, checkFailed },
        { "vendor, not notarised, exit 1", test::signedReport (vendor, false), 1, false, true, false, true, vendor, notNotarised },
        { "another team, exit 1", test::signedReport ("ABCDE12345"), 1, false, true, true, false, "ABCDE12345", other ("ABCDE12345") },
        { "no certificate line", noCert, 0, false, true, true, false, "", notVendor },
        { "certificate line without team", noParens, 0, false, true, true, false,
          "1. Developer ID Installer: TARVO Audio GmbH", other ("1. Developer ID Installer: TARVO Audio GmbH") },
        { "CRLF line breaks", crlf, 0, true, true, true, true, vendor, pass },
        { "CR line breaks", crOnly, 0, true, true, true, true, vendor, pass },
        { "status key in other case is not a status", lowerStatusKey, 0, false, false, true, true, vendor, notVendor },
        { "a later status line replaces the first", laterStatus, 0, false, false, true, true, vendor, notVendor },
        { "empty output", "", 0, false, false, false, false, "", notVendor },
        { "empty output, exit 1", "", 1, false, false, false, false, "", notVendor },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto v = hub::SignatureCheck::fromOutput (r.output, r.exitCode, vendor);
        EXPECT_EQ (v.ok, r.ok);
        EXPECT_EQ (v.isSigned, r.isSigned);
        EXPECT_EQ (v.notarised, r.notarised);
        EXPECT_EQ (v.teamMatches, r.teamMatches);
        EXPECT_EQ (v.team, r.team);
        EXPECT_EQ (v.message, r.message);
    }
}

// The status is cut at the first comma and trimmed, yet notarisation after ",," is still found.
TEST (SignatureVerdict, StatusTextIsCutAndTrimmed)
{
    auto v = hub::SignatureCheck::fromOutput (
        "  Status: signed by a developer certificate issued by Apple for distribution,,  Notarization: trusted by the Apple notary service\n", 0);
    EXPECT_EQ (v.status, "signed by a developer certificate issued by Apple for distribution");
    EXPECT_TRUE (v.notarised);

    auto s = hub::SignatureCheck::fromOutput ("Status: no signature\n", 1);
    EXPECT_EQ (s.status, "no signature");
    EXPECT_FALSE (s.isSigned);
}

TEST (SignatureVerdict, HugeOrUnbrokenOutputIsRefusedWithoutTrouble)
{
    // Several megabytes on one line, and many short lines, from a misbehaving checker.
    juce::String oneLine = juce::String::repeatedString ("Status: signed by x ", 200000);
    // 200000 repeats of a 20-character phrase make four million characters on one line.
    auto a = hub::SignatureCheck::fromOutput (oneLine, 0);
    EXPECT_FALSE (a.ok);

    juce::String manyLines = juce::String::repeatedString ("    1. Developer ID Installer: X (\n", 100000);
    // 100000 certificate lines whose "(" is never closed yield no team, so the result is the
    // not-from-vendor refusal.
    auto b = hub::SignatureCheck::fromOutput (manyLines, 0);
    EXPECT_FALSE (b.ok);
    EXPECT_EQ (b.message, notVendor);

    // Bytes that are not UTF-8 (a checker printing raw file names) are read as
    // replacement characters; the rest of the report still counts.
    const char raw[] = "Status: si\xff\xfe gned by x\r\t\xf4\x90\x80\x80\xd1\xd1\xd1\xff\n\xe1tu\xd1";
    auto d = hub::SignatureCheck::fromOutput (juce::String (juce::CharPointer_UTF8 (raw)), 0);
    EXPECT_FALSE (d.ok);
    // A stray byte before an otherwise good report does not spoil it.
    auto e = hub::SignatureCheck::fromOutput (juce::String (juce::CharPointer_UTF8 ("\xc3")) + test::signedReport(), 0);
    EXPECT_TRUE (e.ok);

    // 4 << 20 appends 4,194,304 characters after the report.
    auto c = hub::SignatureCheck::fromOutput (test::signedReport() + juce::String::repeatedString ("x", 4 << 20), 0);
    EXPECT_TRUE (c.ok) << "trailing noise after a good report does not change the verdict";
}

// A checker that did not start gets the unrunnable message, exit 1 on a good report gets
// checkFailed, and a good report passes after exactly one checker call.
TEST (SignatureVerdict, RunUsesTheCheckerAndItsExitCode)
{
    test::RecordedChecker notStarted ({}, 0, false);
    auto a = hub::SignatureCheck::run (juce::File ("/tmp/x.pkg"), notStarted, vendor);
    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.message, "Could not run the signature check - installation stopped");

    test::RecordedChecker failing (test::signedReport(), 1);
    EXPECT_EQ (hub::SignatureCheck::run (juce::File ("/tmp/x.pkg"), failing, vendor).message, checkFailed);

    test::RecordedChecker good (test::signedReport());
    EXPECT_TRUE (hub::SignatureCheck::run (juce::File ("/tmp/x.pkg"), good, vendor).ok);
    EXPECT_EQ (good.calls.load(), 1);
}

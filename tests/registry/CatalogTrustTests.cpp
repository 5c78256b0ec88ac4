// The catalog's signature, serial and expiry: one case per attack on the registry,
// with keys made in the test.
#include "registry/AcceptedCatalogFile.h"
#include "registry/CatalogTrust.h"

#include "tests/signing/TestKeys.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Copies the text's UTF-8 bytes without the terminating null, so the digest, the signature and
    // the judged bytes all cover exactly the characters written in the test.
    juce::MemoryBlock bytesOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // Fixed clock passed to every judge call; `future` lies a week after it and `past` a day and a
    // half before it, so the expiry rows do not depend on when the tests run.
    const auto now = juce::Time::fromISO8601 ("2026-06-01T12:00:00Z");

    struct Case
    {
        const char* name;
        juce::String catalog;        // bytes fetched
        juce::String signedText;     // bytes the signature was made over
        int signer;                  // 0: key A, 1: key B, -1: no signature
        std::optional<juce::int64> serial;
        juce::String expires;
        // Record of the last accepted catalog, a serial and a digest; rollback and same-serial
        // changes are judged against it.
        hub::AcceptedCatalog last;
        bool accepted;
        bool expired;
        juce::String message;
    };
}

TEST (CatalogTrust, EachAttackOnASignedRegistryIsRefused)
{
    test::TestKey keyA, keyB;
    // Only key A is pinned, so a signature by key B stands for a key this build does not know.
    const hub::CatalogTrust trust (hub::SigningKeys (juce::StringArray (keyA.publicKey())));
    ASSERT_TRUE (trust.pinsKeys());

    const juce::String today = R"({"serial":7,"expires":"2026-06-08T00:00:00Z","products":[]})";
    // Same serial as `today` but different bytes, so its digest differs from the one `sawSeven`
    // records.
    const juce::String other = R"({"serial":7,"expires":"2026-06-08T00:00:00Z","products":[{"id":"x"}]})";
    const auto todayDigest = hub::CatalogTrust::digestOf (bytesOf (today));
    const hub::AcceptedCatalog none;
    const hub::AcceptedCatalog sawSeven { 7, todayDigest };
    // A recorded serial of 8 is above the fetched 7, which is what the rollback row needs.
    const hub::AcceptedCatalog sawEight { 8, juce::String::repeatedString ("0", 64) };
    const juce::String future = "2026-06-08T00:00:00Z", past = "2026-05-31T00:00:00Z";

    // Serial and expiry go to judge separately from the catalog text, so the "no serial" and
    // bad-expiry rows are refused even though the text itself carries both; the last row is still
    // accepted, only marked expired.
    const Case cases[] = {
        { "good",                          today, today, 0,  7, future, none,     true,  false, {} },
        { "good, seen before unchanged",   today, today, 0,  7, future, sawSeven, true,  false, {} },
        { "a byte changed after signing",  today.replace ("[]", "[ ]"), today, 0, 7, future, none, false, false, hub::CatalogTrust::notSignedMessage },
        { "signed by an unknown key",      today, today, 1,  7, future, none,     false, false, hub::CatalogTrust::notSignedMessage },
        { "no signature",                  today, today, -1, 7, future, none,     false, false, hub::CatalogTrust::notSignedMessage },
        { "rollback to a lower serial",    today, today, 0,  7, future, sawEight, false, false, hub::CatalogTrust::rollbackMessage },
        { "same serial, other bytes",      other, other, 0,  7, future, sawSeven, false, false, hub::CatalogTrust::changedMessage },
        { "no serial",                     today, today, 0,  {}, future, none,    false, false, hub::CatalogTrust::incompleteMessage },
        { "negative serial",               today, today, 0,  -3, future, none,    false, false, hub::CatalogTrust::incompleteMessage },
        { "no expiry time",                today, today, 0,  7, "",     none,     false, false, hub::CatalogTrust::incompleteMessage },
        { "expiry time that is no time",   today, today, 0,  7, "soon", none,     false, false, hub::CatalogTrust::incompleteMessage },
        { "expired: shown, marked",        today, today, 0,  7, past,   none,     true,  true,  hub::CatalogTrust::expiredMessage },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Key A signs `signedText`, not `catalog`; in the changed-byte row the two differ by one
        // inserted space, so the signature covers other bytes than the ones judged.
        const auto sig = c.signer < 0 ? juce::String() : (c.signer == 0 ? keyA : keyB).sign (bytesOf (c.signedText));
        const auto v = trust.judge (bytesOf (c.catalog), sig, c.serial, c.expires, c.last, now);
        EXPECT_EQ (v.accepted, c.accepted) << v.detail;
        EXPECT_EQ (v.expired, c.expired);
        EXPECT_EQ (v.message, c.message);
        // Verification flag, the matching key's id and the serial are checked only on accepted
        // rows.
        if (v.accepted)
        {
            EXPECT_TRUE (v.verified);
            EXPECT_EQ (v.keyId, hub::SigningKeys::keyId (keyA.publicKey()));
            EXPECT_EQ (v.serial, 7);
        }
    }
}

TEST (CatalogTrust, KeyRotationRetiresTheOldKey)
{
    test::TestKey oldKey, newKey;
    const juce::String text = R"({"serial":1,"expires":"2027-01-01"})";
    const auto bytes = bytesOf (text);

    // A catalog signed with a key is accepted exactly when that key is in the build's list, so the
    // middle build takes both signatures and the last refuses the old key.
    struct Build { const char* name; juce::StringArray keys; bool oldAccepted, newAccepted; };
    const Build builds[] = {
        { "before the rotation", { oldKey.publicKey() },                       true,  false },
        { "during the rotation", { oldKey.publicKey(), newKey.publicKey() },   true,  true  },
        { "old key retired",     { newKey.publicKey() },                       false, true  },
    };
    for (auto& b : builds)
    {
        SCOPED_TRACE (b.name);
        const hub::CatalogTrust trust ((hub::SigningKeys (b.keys)));
        EXPECT_EQ (trust.judge (bytes, oldKey.sign (bytes), 1, "2027-01-01", {}, now).accepted, b.oldAccepted);
        EXPECT_EQ (trust.judge (bytes, newKey.sign (bytes), 1, "2027-01-01", {}, now).accepted, b.newAccepted);
    }
}

TEST (CatalogTrust, ABuildWithoutKeysTakesUnsignedCatalogsButKeepsTheSerialOrder)
{
    // The extra parentheses keep this from being read as a function declaration.
    const hub::CatalogTrust trust ((hub::SigningKeys (juce::StringArray())));
    EXPECT_FALSE (trust.pinsKeys());
    const auto bytes = bytesOf ("{}");

    // With no pinned key, a catalog with no signature, serial or expiry is accepted but reported
    // unverified.
    auto v = trust.judge (bytes, {}, {}, {}, { 4, {} }, now);
    EXPECT_TRUE (v.accepted);
    EXPECT_FALSE (v.verified);

    // A serial is still compared when one is given: 3 is below the recorded 4, so this is a
    // rollback.
    v = trust.judge (bytes, {}, 3, {}, { 4, {} }, now);
    EXPECT_FALSE (v.accepted);
    EXPECT_EQ (v.message, hub::CatalogTrust::rollbackMessage);
}

TEST (AcceptedCatalogFile, RoundTripAndUnreadableRecords)
{
    test::TempFolder dir;
    const auto file = dir / "registry-serial.json";
    // A record file that does not exist yet loads with serial -1.
    EXPECT_EQ (hub::AcceptedCatalogFile::load (file).serial, -1);

    // 12345678901 exceeds 2147483647, so the round trip checks that the full 64-bit serial
    // survives.
    const hub::AcceptedCatalog seen { 12345678901LL, juce::String::repeatedString ("ab", 32) };
    ASSERT_TRUE (hub::AcceptedCatalogFile::save (file, seen).wasOk());
    const auto back = hub::AcceptedCatalogFile::load (file);
    EXPECT_EQ (back.serial, seen.serial);
    EXPECT_EQ (back.sha256, seen.sha256);

    // Empty text, truncated or non-object JSON, a serial given as a string and a digest in
    // upper-case hex must each load as serial -1.
    for (auto* text : { "", "{", "[]", R"({"serial":"9","sha256":"00"})", R"({"serial":-1,"sha256":"")",
                        R"({"serial":9,"sha256":"ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB"})" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (hub::AcceptedCatalogFile::load (file).serial, -1);
    }
}

// A kill at any moment of the write leaves the previous record or the new one: the
// next start neither forgets the serial (which would let a rollback in) nor holds a
// torn one (which could refuse the current catalog).
TEST (AcceptedCatalogFile, AKillDuringTheWriteLeavesAWholeRecord)
{
    test::TempFolder dir;
    const auto file = dir / "registry-serial.json";
    const auto digest = juce::String::repeatedString ("cd", 32);
    ASSERT_TRUE (hub::AcceptedCatalogFile::save (file, { 1, digest }).wasOk());

    // The kill delay grows by 1.5 ms per round, from 2 ms in round 0 to 30.5 ms in round 19, so
    // the kill lands at varying points of a write.
    for (int round = 0; round < 20; ++round)
    {
        const auto before = hub::AcceptedCatalogFile::load (file).serial;
        ASSERT_GE (before, 1);
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The child writes ever higher serials until killed; a failed save ends it with _exit
            // (3), skipping the test framework's teardown in the forked copy, and the WIFSIGNALED
            // check below then fails.
            for (juce::int64 s = before + 1;; ++s)
                if (! hub::AcceptedCatalogFile::save (file, { s, digest }).wasOk())
                    _exit (3);
        }
        usleep (2000 + 1500 * (useconds_t) round);
        kill (child, SIGKILL);
        int status = 0;
        waitpid (child, &status, 0);
        ASSERT_TRUE (WIFSIGNALED (status)) << "the writer stopped by itself: " << status;

        const auto after = hub::AcceptedCatalogFile::load (file);
        // Every write uses the same digest, so a serial below the one on disk before the fork, or
        // any other digest, would mean a lost or torn record.
        EXPECT_GE (after.serial, before) << "round " << round;
        EXPECT_EQ (after.sha256, digest);
    }
}

#include "core/Identity.h"
#include "install/PackageSignature.h"
#include "support/TempFolder.h"
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using hub::PackageSignature;
using hub::SignatureCheck;

namespace
{
    const juce::String notFromVendor = "This file is not from TARVO - installation stopped";

    // Flips one bit of the byte at `index` in a base64 text's decoded value.
    juce::String withBitFlipped (const juce::String& base64, size_t index)
    {
        juce::MemoryOutputStream out;
        juce::Base64::convertFromBase64 (out, base64);
        auto b = out.getMemoryBlock();
        b[index] = (char) (b[index] ^ 0x01);
        return juce::Base64::toBase64 (b.getData(), b.getSize());
    }

    struct Case
    {
        juce::File file;
        juce::String signature;
        juce::StringArray keys;
    };

    struct Row
    {
        const char* what;
        // Makes the file and its signature in `dir`; `vendor` is a listed key, `stranger` is not.
        std::function<Case (const juce::File& dir, const test::TestKey& vendor, const test::TestKey& stranger)> make;
        bool ok;
        bool isSigned;
        const char* status;   // a part of the status text
    };

    juce::File writeBytes (const juce::File& f, const juce::MemoryBlock& b)
    {
        f.replaceWithData (b.getData(), b.getSize());
        return f;
    }

    Case signedFile (const juce::File& dir, const test::TestKey& signer, const test::TestKey& listed)
    {
        auto f = writeBytes (dir.getChildFile ("plugin.tar.gz"), test::someBytes (10000));
        return { f, signer.signFile (f), { listed.publicKey() } };
    }
}

TEST (PackageSignature, VerdictTable)
{
    const std::vector<Row> rows {
        { "signed by the listed key",
          [] (auto& dir, auto& vendor, auto&) { return signedFile (dir, vendor, vendor); },
          true, true, "signed with key" },
        { "an empty file, signed",
          [] (auto& dir, auto& vendor, auto&) {
              auto f = dir.getChildFile ("empty");
              f.create();
              return Case { f, vendor.sign (nullptr, 0), { vendor.publicKey() } }; },
          true, true, "signed with key" },
        { "signed by a key that is not listed",
          [] (auto& dir, auto& vendor, auto& stranger) { return signedFile (dir, stranger, vendor); },
          false, true, "no listed key" },
        { "the signature of other content",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.signature = vendor.sign (test::someBytes (10000, 8));
              return c; },
          false, true, "no listed key" },
        { "one bit of the signature changed",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.signature = withBitFlipped (c.signature, 40);
              return c; },
          false, true, "no listed key" },
        { "one byte of the file changed after signing",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              juce::MemoryBlock b;
              c.file.loadFileAsData (b);
              b[5000] = (char) (b[5000] ^ 0x20);
              writeBytes (c.file, b);
              return c; },
          false, true, "no listed key" },
        { "one byte appended to the file after signing",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.file.appendData ("x", 1);
              return c; },
          false, true, "no listed key" },
        { "no signature",
          [] (auto& dir, auto& vendor, auto&) { auto c = signedFile (dir, vendor, vendor); c.signature = {}; return c; },
          false, false, "no signature" },
        { "not base64",
          [] (auto& dir, auto& vendor, auto&) { auto c = signedFile (dir, vendor, vendor); c.signature = "not a signature!"; return c; },
          false, false, "malformed" },
        { "base64 of 63 bytes",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              auto raw = test::someBytes (63);
              c.signature = juce::Base64::toBase64 (raw.getData(), raw.getSize());
              return c; },
          false, false, "malformed" },
        { "the right signature with one byte more",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              auto raw = vendor.signRaw (test::someBytes (10000).getData(), 10000);
              raw.append ("\0", 1);
              c.signature = juce::Base64::toBase64 (raw.getData(), raw.getSize());
              return c; },
          false, false, "malformed" },
        { "the right signature in a second spelling (unused bits of the last character set)",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              // 64 bytes end in "==": the last character before them carries 4 unused bits.
              auto s = c.signature;
              auto last = s[s.length() - 3];
              const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
              auto other = alphabet[alphabet.indexOfChar (last) | 1];
              c.signature = s.substring (0, s.length() - 3) + juce::String::charToString (other) + "==";
              return c; },
          false, false, "malformed" },
        { "the right signature with a line break after it",
          [] (auto& dir, auto& vendor, auto&) { auto c = signedFile (dir, vendor, vendor); c.signature += "\n"; return c; },
          false, false, "malformed" },
        { "no key listed",
          [] (auto& dir, auto& vendor, auto&) { auto c = signedFile (dir, vendor, vendor); c.keys = {}; return c; },
          false, true, "no signing key" },
        { "only keys that are not keys",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              auto pub = vendor.publicKey();
              c.keys = { "", "not base64", pub.substring (0, 40), juce::Base64::toBase64 ("0123456789012345678901234567890123", 33) };
              return c; },
          false, true, "no signing key" },
        { "a file that is not there",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.file.deleteFile();
              return c; },
          false, true, "cannot be read" },
        { "a folder in the file's place",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.file.deleteFile();
              c.file.createDirectory();
              return c; },
          false, true, "cannot be read" },
        { "a fifo in the file's place (refused at once, not waited on)",
          [] (auto& dir, auto& vendor, auto&) {
              auto c = signedFile (dir, vendor, vendor);
              c.file.deleteFile();
              ::mkfifo (c.file.getFullPathName().toRawUTF8(), 0600);
              return c; },
          false, true, "cannot be read" },
    };

    const test::TestKey vendor, stranger;
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        test::TempFolder tmp ("fernhall-sig");
        auto c = row.make (tmp.dir, vendor, stranger);
        auto r = PackageSignature (c.keys).check (c.file, c.signature);

        EXPECT_EQ (r.ok, row.ok);
        EXPECT_EQ (r.isSigned, row.isSigned);
        EXPECT_EQ (r.teamMatches, row.ok);
        EXPECT_FALSE (r.notarised);
        EXPECT_TRUE (r.status.contains (row.status)) << r.status;
        if (row.ok)
        {
            EXPECT_EQ (r.message, "Signed by TARVO");
            EXPECT_EQ (r.team, PackageSignature::keyId (vendor.publicKey()));
        }
        else
        {
            EXPECT_EQ (r.message, notFromVendor);
            EXPECT_TRUE (r.team.isEmpty());
        }
    }
}

TEST (PackageSignature, KeyRotation)
{
    const test::TestKey oldKey, newKey;
    test::TempFolder tmp ("fernhall-sig");
    auto byOld = writeBytes (tmp / "a.tar.gz", test::someBytes (4096, 1));
    auto byNew = writeBytes (tmp / "b.tar.gz", test::someBytes (4096, 2));
    const auto sigOld = oldKey.signFile (byOld);
    const auto sigNew = newKey.signFile (byNew);

    // Both listed (the build that introduces the new key): either may sign, and the
    // verdict names the key that did.
    PackageSignature both ({ oldKey.publicKey(), newKey.publicKey() });
    EXPECT_EQ (both.usableKeys(), 2);
    auto r = both.check (byNew, sigNew);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.team, PackageSignature::keyId (newKey.publicKey()));
    r = both.check (byOld, sigOld);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.team, PackageSignature::keyId (oldKey.publicKey()));

    // The old key retired: its signatures are refused, the new key's still pass.
    PackageSignature retired ({ newKey.publicKey() });
    EXPECT_TRUE (retired.check (byNew, sigNew).ok);
    r = retired.check (byOld, sigOld);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, notFromVendor);
}

TEST (PackageSignature, VendorKeyListIsUsable)
{
    // A key pasted wrongly into the list would silently refuse every release.
    const auto listed = PackageSignature::vendorKeys();
    ASSERT_GT (listed.size(), 0);
    EXPECT_EQ (PackageSignature().usableKeys(), listed.size());

    std::set<juce::String> ids;
    for (auto& k : listed)
    {
        auto id = PackageSignature::keyId (k);
        EXPECT_EQ (id.length(), 16) << k;
        ids.insert (id);
    }
    EXPECT_EQ ((int) ids.size(), listed.size());

    // And a key made here is not one of them.
    const test::TestKey stranger;
    test::TempFolder tmp ("fernhall-sig");
    auto f = writeBytes (tmp / "x.deb", test::someBytes (100));
    EXPECT_FALSE (PackageSignature().check (f, stranger.signFile (f)).ok);
}

// A 64 MB file is verified with the data segment limited to what the process uses
// plus 16 MB (RLIMIT_DATA counts heap and private writable mappings, not a read-only
// file mapping), in a probe process of its own. The same probe reading the file into
// a buffer under the same limit must fail: that shows the limit would catch a check
// that copies the file.
TEST (PackageSignature, LargeFileVerifiesWithBoundedHeap)
{
    test::TempFolder tmp ("fernhall-sig");
    auto big = tmp / "big.tar.gz";
    constexpr juce::int64 size = 64 * 1024 * 1024;
    {
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        out.write ("start", 5);
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), size), 0);   // sparse: no disk needed
    {
        juce::FileOutputStream out (big);
        out.setPosition (size - 3);
        out.write ("end", 3);
    }
    ASSERT_EQ (big.getSize(), size);

    const test::TestKey key;
    const auto sig = key.signFile (big);

    // A probe killed by a signal also reads back as exit code 0: the printed verdict counts too.
    auto run = [&] (const juce::String& mode) {
        juce::ChildProcess p;
        juce::StringArray args { FERNHALL_SIGNATURE_PROBE, mode, big.getFullPathName(), key.publicKey(), sig };
        EXPECT_TRUE (p.start (args));
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (60000);
        return std::make_pair ((int) p.getExitCode(), out);
    };

    auto [verifyCode, verifyOut] = run ("verify");
    EXPECT_EQ (verifyCode, 0) << verifyOut;
    EXPECT_TRUE (verifyOut.contains ("Signed by TARVO")) << verifyOut;

    auto [copyCode, copyOut] = run ("copy");
    EXPECT_EQ (copyCode, 4) << "reading the file into memory was not stopped by the limit: " << copyOut;

    // And the change of its last byte is seen.
    {
        juce::FileOutputStream out (big);
        out.setPosition (size - 1);
        out.write ("E", 1);
    }
    auto [tamperedCode, tamperedOut] = run ("verify");
    EXPECT_EQ (tamperedCode, 1) << tamperedOut;
    EXPECT_TRUE (tamperedOut.contains ("This file is not from TARVO")) << tamperedOut;
}

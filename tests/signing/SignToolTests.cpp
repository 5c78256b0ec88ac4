// The vendor's signing tool, run as the vendor runs it.
#include "install/PackageSignature.h"
#include "registry/CatalogTrust.h"
#include "support/TempFolder.h"
#include "TestKeys.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

using hub::PackageSignature;

namespace
{
    struct Run
    {
        int code = -1;
        juce::String out;   // standard output only
    };

    Run runIn (const juce::File& dir, juce::StringArray args, int streams = juce::ChildProcess::wantStdOut)
    {
        // Relative paths are taken from the tool's working folder: run it through
        // env -C so that the test's own working folder does not matter.
        args.insert (0, "env");
        args.insert (1, "-C");
        args.insert (2, dir.getFullPathName());
        juce::ChildProcess p;
        Run r;
        if (! p.start (args, streams))
            return r;
        r.out = p.readAllProcessOutput();
        p.waitForProcessToFinish (30000);
        r.code = (int) p.getExitCode();
        return r;
    }

    Run tool (const juce::File& dir, const juce::StringArray& args, int streams = juce::ChildProcess::wantStdOut)
    {
        juce::StringArray all { FERNHALL_SIGN_TOOL };
        all.addArray (args);
        return runIn (dir, all, streams);
    }

    int modeOf (const juce::File& f)
    {
        struct stat info {};
        ::stat (f.getFullPathName().toRawUTF8(), &info);
        return (int) (info.st_mode & 07777);
    }
}

TEST (SignTool, KeygenSignAndTheManagerAccepts)
{
    test::TempFolder tmp ("fernhall-signtool");
    const auto& dir = tmp.dir;

    // keygen: a private key only its owner can read, a one-line public key.
    auto made = tool (dir, { "keygen", "vendor.pem", "vendor.pub" });
    ASSERT_EQ (made.code, 0) << made.out;
    EXPECT_EQ (modeOf (tmp / "vendor.pem"), 0600);
    EXPECT_TRUE ((tmp / "vendor.pem").loadFileAsString().startsWith ("-----BEGIN PRIVATE KEY-----"));
    const auto publicKey = (tmp / "vendor.pub").loadFileAsString().trim();
    ASSERT_EQ (PackageSignature::keyId (publicKey).length(), 16) << publicKey;

    // pubkey prints the key-list line of the same key.
    auto line = tool (dir, { "pubkey", "vendor.pem" });
    EXPECT_EQ (line.code, 0);
    EXPECT_EQ (line.out.trim(), "\"" + publicKey + "\", // " + PackageSignature::keyId (publicKey));

    // sign: the catalog fields, checked against what is computed here.
    auto package = tmp / "Skalde-1.1.0-linux.tar.gz";
    auto bytes = test::someBytes (300000);
    package.replaceWithData (bytes.getData(), bytes.getSize());
    const juce::String url = "https://downloads.tarvo.de/products/skalde/Skalde-1.1.0-linux.tar.gz";
    const juce::StringArray what { "--kind", "plugin-archive", "--product", "skalde", "--version", "1.1.0", "--platform", "linux" };
    auto args = juce::StringArray { "sign", "vendor.pem", package.getFileName(), "--url", url };
    args.addArray (what);
    auto signedRun = tool (dir, args);
    ASSERT_EQ (signedRun.code, 0) << signedRun.out;

    auto fields = juce::JSON::parse (signedRun.out);
    ASSERT_TRUE (fields.isObject()) << signedRun.out;
    EXPECT_EQ (fields["filename"].toString(), package.getFileName());
    EXPECT_EQ (fields["url"].toString(), url);
    EXPECT_EQ ((juce::int64) fields["size"], (juce::int64) bytes.getSize());
    const auto digest = test::sha256Hex (package);
    EXPECT_EQ (fields["sha256"].toString(), digest);
    const auto statementSignature = fields["statementSignature"].toString();
    const auto signature = fields["signature"].toString();

    // The manager's check with the new public key accepts the statement it writes for
    // this job and file, and names the key.
    hub::ReleaseStatement statement;
    statement.product = "skalde";
    statement.version = "1.1.0";
    statement.platform = "linux";
    statement.size = (juce::int64) bytes.getSize();
    statement.sha256 = digest;
    auto verdict = PackageSignature ({ publicKey }).checkStatement (statement, statementSignature);
    EXPECT_TRUE (verdict.ok) << verdict.status;
    EXPECT_EQ (verdict.team, PackageSignature::keyId (publicKey));

    // Both signatures are plain Ed25519, readable by the openssl tool: the key file is
    // standard PEM and nothing is hashed first. The statement is exactly this text.
    {
        ASSERT_EQ (runIn (dir, { "openssl", "pkey", "-in", "vendor.pem", "-pubout", "-out", "vendor-pub.pem" }).code, 0);
        const juce::String text = "TARVO signed statement 1\nkind plugin-archive\nproduct skalde\nversion 1.1.0\n"
                                  "platform linux\nsize 300000\nsha256 " + digest + "\n";
        (tmp / "statement.txt").replaceWithText (text, false, false, nullptr);
        for (auto [signed_, message] : { std::pair<juce::String, juce::String> { statementSignature, "statement.txt" },
                                         std::pair<juce::String, juce::String> { signature, package.getFileName() } })
        {
            juce::MemoryOutputStream raw;
            juce::Base64::convertFromBase64 (raw, signed_);
            (tmp / "sig.bin").replaceWithData (raw.getData(), raw.getDataSize());
            auto ossl = runIn (dir, { "openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "vendor-pub.pem", "-rawin",
                                      "-in", message, "-sigfile", "sig.bin" });
            EXPECT_EQ (ossl.code, 0) << message << ": " << ossl.out;
        }
    }

    // verify agrees, for the statement and for the bytes alone; a file changed after
    // signing, or a statement of another version, is refused.
    auto verifyArgs = [&] (const juce::String& sig, const juce::StringArray& options)
    {
        juce::StringArray v { "verify", "vendor.pub", package.getFileName(), sig };
        v.addArray (options);
        return tool (dir, v).code;
    };
    auto olderVersion = what;
    olderVersion.set (5, "1.0.0");
    EXPECT_EQ (verifyArgs (statementSignature, what), 0);
    EXPECT_EQ (verifyArgs (signature, {}), 0);
    EXPECT_EQ (verifyArgs (statementSignature, olderVersion), 1);
    EXPECT_EQ (verifyArgs (signature, what), 1) << "the bytes' signature is no statement's";
    bytes[123456] = (char) (bytes[123456] ^ 0x01);
    package.replaceWithData (bytes.getData(), bytes.getSize());
    EXPECT_FALSE (PackageSignature ({ publicKey }).check (package, signature).ok);
    EXPECT_EQ (verifyArgs (statementSignature, what), 1);
    EXPECT_EQ (verifyArgs (signature, {}), 1);

    // Without --url the fields leave the address out rather than guess it; the
    // manager's package needs no product (it is always the manager).
    auto noUrl = tool (dir, { "sign", "vendor.pem", package.getFileName(), "--kind", "manager-package",
                              "--version", "1.1.0", "--platform", "linux" });
    ASSERT_EQ (noUrl.code, 0);
    auto again = juce::JSON::parse (noUrl.out);
    EXPECT_FALSE (again.hasProperty ("url"));
    statement.kind = hub::ReleaseStatement::Kind::managerPackage;
    statement.product = hub::ReleaseStatement::managerProduct;
    statement.size = package.getSize();
    statement.sha256 = test::sha256Hex (package);
    EXPECT_TRUE (PackageSignature ({ publicKey }).checkStatement (statement, again["statementSignature"].toString()).ok);
}

TEST (SignTool, BaseAddressGivesTheUrlOfTheFile)
{
    // The manager's own package is uploaded next to its predecessors: the url is the
    // folder's address and the file's name as one path segment.
    test::TempFolder tmp ("fernhall-signtool");
    ASSERT_EQ (tool (tmp.dir, { "keygen", "k.pem", "k.pub" }).code, 0);
    struct Case { juce::String file, base, url; };
    const std::vector<Case> cases {
        { "tarvo-fernhall_1.1.0_amd64.deb", "https://downloads.tarvo.de/manager/linux",
          "https://downloads.tarvo.de/manager/linux/tarvo-fernhall_1.1.0_amd64.deb" },
        { "tarvo-fernhall_1.1.0_amd64.deb", "https://downloads.tarvo.de/manager/linux/",
          "https://downloads.tarvo.de/manager/linux/tarvo-fernhall_1.1.0_amd64.deb" },
        { juce::String::fromUTF8 ("Sk\xc3\xa4lde 1.1+r#2?.tar.gz"), "https://downloads.tarvo.de/p",
          "https://downloads.tarvo.de/p/Sk%C3%A4lde%201.1%2Br%232%3F.tar.gz" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        test::writeFile (tmp / c.file, "release bytes");
        auto r = tool (tmp.dir, { "sign", "k.pem", c.file, "--base", c.base, "--kind", "manager-package",
                                  "--version", "1.1.0", "--platform", "linux" });
        ASSERT_EQ (r.code, 0) << r.out;
        auto fields = juce::JSON::parse (r.out);
        EXPECT_EQ (fields["url"].toString(), c.url);
        EXPECT_EQ (fields["filename"].toString(), c.file);
        EXPECT_EQ ((juce::int64) fields["size"], (juce::int64) 13);
        EXPECT_EQ (fields["sha256"].toString(), test::sha256Hex (tmp / c.file));
        EXPECT_TRUE (PackageSignature ({ (tmp / "k.pub").loadFileAsString().trim() }).check (tmp / c.file, fields["signature"].toString()).ok);
        EXPECT_EQ (fields["statementSignature"].toString().length(), 88);
    }
}

TEST (SignTool, Refusals)
{
    test::TempFolder tmp ("fernhall-signtool");
    const auto& dir = tmp.dir;
    ASSERT_EQ (tool (dir, { "keygen", "k.pem", "k.pub" }).code, 0);
    const auto keyText = (tmp / "k.pem").loadFileAsString();
    test::writeFile (tmp / "f.deb", "package");
    test::writeFile (tmp / "open.pem", keyText);
    ::chmod ((tmp / "open.pem").getFullPathName().toRawUTF8(), 0644);

    // What the file is, for every sign that should get as far as the statement.
    const juce::StringArray manager { "--kind", "manager-package", "--version", "1.1.0", "--platform", "linux" };
    auto with = [] (juce::StringArray args, const juce::StringArray& more) { args.addArray (more); return args; };

    struct Row { const char* what; juce::StringArray args; int code; };
    const std::vector<Row> rows {
        { "keygen over an existing private key",    { "keygen", "k.pem", "new.pub" }, 1 },
        { "keygen over an existing public key",     { "keygen", "new.pem", "k.pub" }, 1 },
        { "a private key others may read",          with ({ "sign", "open.pem", "f.deb" }, manager), 1 },
        { "a public key where the private one goes", with ({ "sign", "k.pub", "f.deb" }, manager), 1 },
        { "an address that is not https",           with ({ "sign", "k.pem", "f.deb", "--url", "http://downloads.tarvo.de/f.deb" }, manager), 1 },
        { "a file that is not there",               with ({ "sign", "k.pem", "missing.deb" }, manager), 1 },
        { "a folder to sign",                       with ({ "sign", "k.pem", "." }, manager), 1 },
        { "verify with a key file that holds no key", { "verify", "f.deb", "f.deb", "AAAA" }, 1 },
        { "both an address and a base",             with ({ "sign", "k.pem", "f.deb", "--url", "https://x/f.deb", "--base", "https://x/" }, manager), 1 },
        { "a base that is not https",               with ({ "sign", "k.pem", "f.deb", "--base", "http://downloads.tarvo.de/m/" }, manager), 1 },
        { "a base with a query",                    with ({ "sign", "k.pem", "f.deb", "--base", "https://downloads.tarvo.de/m?x=" }, manager), 1 },
        { "no statement: the kind missing",         { "sign", "k.pem", "f.deb", "--version", "1.1.0", "--platform", "linux" }, 1 },
        { "the catalog's kind for a file",          { "sign", "k.pem", "f.deb", "--kind", "catalog", "--product", "x", "--version", "1", "--platform", "linux" }, 1 },
        { "a plug-in archive without its product",  { "sign", "k.pem", "f.deb", "--kind", "plugin-archive", "--version", "1.1.0", "--platform", "linux" }, 1 },
        { "the manager as another product",         with ({ "sign", "k.pem", "f.deb", "--product", "grumbot-2" }, manager), 1 },
        { "a version that would add a line",        { "sign", "k.pem", "f.deb", "--kind", "manager-package", "--version", "1.1.0\nsize 1", "--platform", "linux" }, 1 },
        { "a platform word in capitals",            { "sign", "k.pem", "f.deb", "--kind", "manager-package", "--version", "1.1.0", "--platform", "Linux" }, 1 },
        { "no version",                             { "sign", "k.pem", "f.deb", "--kind", "manager-package", "--platform", "linux" }, 1 },
        { "an unknown option",                      with ({ "sign", "k.pem", "f.deb", "--uri", "https://x" }, manager), 2 },
        { "too few arguments",                      { "sign", "k.pem" }, 2 },
        { "an unknown command",                     { "sign-everything", "k.pem" }, 2 },
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto r = tool (dir, row.args);
        EXPECT_EQ (r.code, row.code);
        EXPECT_TRUE (r.out.isEmpty()) << "printed fields although it failed: " << r.out;
    }

    // The refused keygens left the existing key as it was, and made nothing new.
    EXPECT_EQ ((tmp / "k.pem").loadFileAsString(), keyText);
    EXPECT_FALSE ((tmp / "new.pem").exists());
    EXPECT_FALSE ((tmp / "new.pub").exists());
}

TEST (SignTool, CatalogGetsTheNextSerialAnExpiryAndItsSignature)
{
    test::TempFolder tmp ("fernhall-signtool");
    const auto& dir = tmp.dir;
    ASSERT_EQ (tool (dir, { "keygen", "vendor.pem", "vendor.pub" }).code, 0);
    const auto publicKey = (tmp / "vendor.pub").loadFileAsString().trim();
    const hub::CatalogTrust trust ((hub::SigningKeys (juce::StringArray (publicKey))));

    auto catalog = tmp / "catalog.json";
    catalog.replaceWithText (R"({"schema": 1, "serial": 4, "products": [{"id": "skalde", "name": "Sk\u00e4lde"}]})");

    // What the manager does with the published pair: read the members, judge the bytes.
    auto judge = [&] (const hub::AcceptedCatalog& last)
    {
        juce::MemoryBlock bytes;
        catalog.loadFileAsData (bytes);
        auto value = juce::JSON::parse (catalog.loadFileAsString());
        const auto signature = (tmp / "catalog.json.sig").loadFileAsString().trim();
        return trust.judge (bytes, signature, (juce::int64) value["serial"], value["expires"].toString(),
                            last, juce::Time::getCurrentTime());
    };

    auto run = tool (dir, { "catalog", "vendor.pem", "catalog.json", "--expires-in", "3" });
    ASSERT_EQ (run.code, 0) << run.out;
    auto v = judge ({ 4, {} });
    EXPECT_TRUE (v.accepted) << v.detail;
    EXPECT_TRUE (v.verified);
    EXPECT_EQ (v.serial, 5);
    ASSERT_TRUE (v.expires.has_value());
    const auto inThreeDays = juce::Time::getCurrentTime() + juce::RelativeTime::days (3);
    EXPECT_LT (std::abs ((v.expires->toMilliseconds() - inThreeDays.toMilliseconds()) / 1000), 120);
    EXPECT_EQ (juce::JSON::parse (catalog.loadFileAsString())["products"][0]["name"].toString(),
               juce::String::fromUTF8 ("Sk\xc3\xa4lde"));

    // The next run goes one higher; --serial may jump ahead but never back.
    ASSERT_EQ (tool (dir, { "catalog", "vendor.pem", "catalog.json" }).code, 0);
    EXPECT_EQ (judge ({ 5, {} }).serial, 6);
    ASSERT_EQ (tool (dir, { "catalog", "vendor.pem", "catalog.json", "--serial", "40" }).code, 0);
    EXPECT_EQ (judge ({ 6, {} }).serial, 40);

    const auto before = catalog.loadFileAsString();
    const auto sigBefore = (tmp / "catalog.json.sig").loadFileAsString();
    const juce::StringArray refused[] = {
        { "catalog", "vendor.pem", "catalog.json", "--serial", "40" },
        { "catalog", "vendor.pem", "catalog.json", "--serial", "-41" },
        { "catalog", "vendor.pem", "catalog.json", "--expires-in", "0" },
        { "catalog", "vendor.pem", "catalog.json", "--expires-in", "400" },
        { "catalog", "vendor.pem", "missing.json" },
    };
    for (auto& args : refused)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        EXPECT_EQ (tool (dir, args).code, 1);
        EXPECT_EQ (catalog.loadFileAsString(), before);
        EXPECT_EQ ((tmp / "catalog.json.sig").loadFileAsString(), sigBefore);
    }

    // A catalog whose serial is not a whole number is not guessed at.
    catalog.replaceWithText (R"({"serial": "7"})");
    EXPECT_EQ (tool (dir, { "catalog", "vendor.pem", "catalog.json" }).code, 1);
}

TEST (SignTool, CatalogFilesAreBoundByTheDigestOfTheUploadedBytes)
{
    test::TempFolder tmp ("fernhall-signtool");
    const auto& dir = tmp.dir;
    ASSERT_EQ (tool (dir, { "keygen", "vendor.pem", "vendor.pub" }).code, 0);

    // The upload, mirrored by path: a release document for each product, and the
    // mascot files at their addresses' paths (one address percent-encoded).
    const auto up = tmp / "upload";
    auto put = [&] (const juce::String& path, const juce::String& text)
    {
        auto f = up.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text, false, false, nullptr);
    };
    put ("registry/v1/products/skalde.json", R"({"releases":[]})");
    put ("registry/v1/products/hissmoth.json", R"({"releases":[{"version":"1.0.0"}]})");
    put ("files/skalde.svg", "<svg/>");
    put ("files/skalde mascot.mjs", "export const poseSvg = () => '';");

    auto catalog = tmp / "catalog.json";
    const juce::String good = R"({"serial": 1, "products": [
        {"id": "skalde", "mascot": "https://downloads.tarvo.de/files/skalde.svg?v=2",
         "mascotModule": "https://downloads.tarvo.de/files/skalde%20mascot.mjs"},
        {"id": "hissmoth"}]})";
    catalog.replaceWithText (good);

    auto run = tool (dir, { "catalog", "vendor.pem", "catalog.json", "--files", "upload" });
    ASSERT_EQ (run.code, 0) << run.out;
    EXPECT_TRUE (run.out.contains ("4 files bound")) << run.out;
    auto written = juce::JSON::parse (catalog.loadFileAsString());
    auto digest = [&] (const juce::String& path)
    {
        juce::MemoryBlock bytes;
        up.getChildFile (path).loadFileAsData (bytes);
        return juce::SHA256 (bytes).toHexString();
    };
    EXPECT_EQ (written["products"][0]["releasesSha256"].toString(), digest ("registry/v1/products/skalde.json"));
    EXPECT_EQ (written["products"][0]["mascotSha256"].toString(), digest ("files/skalde.svg"));
    EXPECT_EQ (written["products"][0]["mascotModuleSha256"].toString(), digest ("files/skalde mascot.mjs"));
    EXPECT_EQ (written["products"][1]["releasesSha256"].toString(), digest ("registry/v1/products/hissmoth.json"));
    EXPECT_FALSE (written["products"][1].hasProperty ("mascotSha256"));

    // A file that is not in the upload, or an address whose path would leave it: the
    // command stops and the catalog and its signature stay as they were.
    const juce::String refused[] = {
        R"({"products": [{"id": "ghost"}]})",
        R"({"products": [{"id": "skalde", "mascot": "https://downloads.tarvo.de/files/missing.svg"}]})",
        R"({"products": [{"id": "skalde", "mascot": "https://downloads.tarvo.de/files/%2e%2e/../../vendor.pem"}]})",
        R"({"products": [{"id": "skalde", "mascot": "http://downloads.tarvo.de/files/skalde.svg"}]})",
        R"({"products": [{"id": "skalde", "mascot": "https://downloads.tarvo.de/files/skalde.svg%00.png"}]})",
        R"({"products": [{"id": "../skalde"}]})",
    };
    for (auto& text : refused)
    {
        SCOPED_TRACE (text);
        catalog.replaceWithText (text);
        const auto sigBefore = (tmp / "catalog.json.sig").loadFileAsString();
        EXPECT_EQ (tool (dir, { "catalog", "vendor.pem", "catalog.json", "--files", "upload" }).code, 1);
        EXPECT_EQ (catalog.loadFileAsString(), text);
        EXPECT_EQ ((tmp / "catalog.json.sig").loadFileAsString(), sigBefore);
    }
}

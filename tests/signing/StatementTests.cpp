// The signed statement: its one canonical text, the values it refuses to write, and
// that a signature over one statement passes for no other (kind, product, version,
// platform, size or digest changed), nor for the catalog's bytes or the file's.
#include "core/JsonReader.h"
#include "core/ReleaseStatement.h"
#include "install/PackageSignature.h"
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <functional>

using hub::PackageSignature;
using hub::ReleaseStatement;

namespace
{
    ReleaseStatement grumbot()
    {
        ReleaseStatement s;
        s.kind = ReleaseStatement::Kind::pluginArchive;
        s.product = "grumbot-2";
        s.version = "1.1.0";
        s.platform = "linux";
        s.size = 123456;
        s.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        return s;
    }

    juce::String signatureOf (const test::TestKey& key, const ReleaseStatement& s)
    {
        const auto bytes = s.canonical();
        return bytes.wasOk() ? key.sign (bytes.value()) : juce::String();
    }
}

TEST (ReleaseStatement, OneCanonicalText)
{
    // Exactly these bytes: the scheme line, then the fields in order, LF after each.
    EXPECT_EQ (grumbot().text(),
               "TARVO signed statement 1\n"
               "kind plugin-archive\n"
               "product grumbot-2\n"
               "version 1.1.0\n"
               "platform linux\n"
               "size 123456\n"
               "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n");

    auto manager = grumbot();
    manager.kind = ReleaseStatement::Kind::managerPackage;
    manager.product = ReleaseStatement::managerProduct;
    manager.version = juce::String::fromUTF8 ("2.0.0-b\xc3\xa4ta");
    manager.size = 0;
    const auto bytes = manager.canonical();
    ASSERT_TRUE (bytes.wasOk()) << bytes.getErrorMessage();
    EXPECT_EQ (bytes.value().toString(),
               juce::String::fromUTF8 ("TARVO signed statement 1\nkind manager-package\nproduct tarvo-manager\n"
                                       "version 2.0.0-b\xc3\xa4ta\nplatform linux\nsize 0\nsha256 "
                                       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"));

    for (auto k : { ReleaseStatement::Kind::pluginArchive, ReleaseStatement::Kind::managerPackage, ReleaseStatement::Kind::catalog })
        EXPECT_EQ (ReleaseStatement::kindFromWord (ReleaseStatement::kindWord (k)), k);
    EXPECT_FALSE (ReleaseStatement::kindFromWord ("Plugin-Archive").has_value());
    EXPECT_FALSE (ReleaseStatement::kindFromWord ("").has_value());

    // Never JSON: a statement offered where a catalog is read is not a document.
    EXPECT_FALSE (hub::JsonReader::parse (bytes.value()).ok());
}

TEST (ReleaseStatement, ValuesThatCannotBeWritten)
{
    // A value that could add a line, hide in white space or not be text has no
    // canonical form, so nothing can ever have signed it.
    struct Case { const char* what; std::function<void (ReleaseStatement&)> change; };
    const std::vector<Case> cases {
        { "no product",               [] (auto& s) { s.product = {}; } },
        { "a line break in the version", [] (auto& s) { s.version = "1.1.0\nsize 1"; } },
        { "a carriage return",        [] (auto& s) { s.version = "1.1.0\r"; } },
        { "a tab in the product",     [] (auto& s) { s.product = "grumbot\t2"; } },
        { "a C1 control character",   [] (auto& s) { s.product = juce::String::fromUTF8 ("grumbot\xc2\x85"); } },
        { "a leading space",          [] (auto& s) { s.version = " 1.1.0"; } },
        { "a trailing space",         [] (auto& s) { s.product = "grumbot-2 "; } },
        { "a platform in capitals",   [] (auto& s) { s.platform = "Linux"; } },
        { "a platform with a space",  [] (auto& s) { s.platform = "linux x"; } },
        { "no size",                  [] (auto& s) { s.size = -1; } },
        { "a digest in capitals",     [] (auto& s) { s.sha256 = s.sha256.toUpperCase(); } },
        { "a short digest",           [] (auto& s) { s.sha256 = s.sha256.dropLastCharacters (2); } },
        { "a digest that is not hex", [] (auto& s) { s.sha256 = s.sha256.replaceCharacter ('a', 'g'); } },
        { "a product of 201 bytes",   [] (auto& s) { s.product = juce::String::repeatedString ("p", 201); } },
    };
    const test::TestKey key;
    const PackageSignature keys ({ key.publicKey() });
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = grumbot();
        c.change (s);
        EXPECT_TRUE (s.canonical().failed());
        EXPECT_EQ (s.text(), "");
        // Whatever is signed, such a statement is refused.
        const auto check = keys.checkStatement (s, signatureOf (key, grumbot()));
        EXPECT_FALSE (check.ok);
        EXPECT_EQ (check.message, hub::SignatureCheck::notFromVendorMessage);
    }
    auto longest = grumbot();
    longest.product = juce::String::repeatedString ("p", ReleaseStatement::maxValueBytes);
    EXPECT_TRUE (longest.canonical().wasOk());
}

TEST (ReleaseStatement, ASignaturePassesForItsOwnStatementOnly)
{
    const test::TestKey vendor, stranger;
    const PackageSignature keys ({ vendor.publicKey() });
    const auto original = grumbot();
    const auto signature = signatureOf (vendor, original);

    const auto pass = keys.checkStatement (original, signature);
    EXPECT_TRUE (pass.ok) << pass.status;
    EXPECT_EQ (pass.message, PackageSignature::passMessage);

    // What a server could try with a signature it holds: the same signature for a
    // statement that says anything else about the file.
    struct Case { const char* what; std::function<void (ReleaseStatement&)> change; };
    const std::vector<Case> cases {
        { "a plug-in archive offered as the manager's package", [] (auto& s) { s.kind = ReleaseStatement::Kind::managerPackage; } },
        { "offered as the catalog",         [] (auto& s) { s.kind = ReleaseStatement::Kind::catalog; } },
        { "an archive of product A for B",  [] (auto& s) { s.product = "hissmoth"; } },
        { "an older release as a newer one", [] (auto& s) { s.version = "1.2.0"; } },
        { "a version that only compares equal", [] (auto& s) { s.version = "1.1"; } },
        { "for another system",             [] (auto& s) { s.platform = "macos"; } },
        { "other bytes of another size",    [] (auto& s) { s.size = 123457; } },
        { "other bytes of the same size",   [] (auto& s) { s.sha256 = "0" + s.sha256.substring (1); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = original;
        c.change (s);
        const auto check = keys.checkStatement (s, signature);
        EXPECT_FALSE (check.ok);
        EXPECT_EQ (check.message, hub::SignatureCheck::notFromVendorMessage);
    }

    // Other signatures over the right statement: another key's, one of the catalog's
    // bytes, one of the file's bytes alone.
    const juce::String catalog = R"({"serial":3,"expires":"2099-01-01T00:00:00Z","products":[{"id":"grumbot-2"}]})";
    const auto fileBytes = test::someBytes (1000);
    for (auto& other : { signatureOf (stranger, original), vendor.sign (catalog), vendor.sign (fileBytes) })
        EXPECT_FALSE (keys.checkStatement (original, other).ok);

    // And the reverse: the statement's signature says nothing about the catalog's bytes.
    EXPECT_FALSE (hub::SigningKeys (juce::StringArray (vendor.publicKey()))
                      .verify (catalog.toRawUTF8(), catalog.getNumBytesAsUTF8(), signature).verified());
}

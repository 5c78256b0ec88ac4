// fernhall-sign: the vendor's signing tool. It makes Ed25519 key pairs, signs release
// files the way the manager verifies them, and prints the catalog fields of a signed
// file. Each command is one entry of the table in main(); a command is a function of
// its positional arguments and options.
//
//   fernhall-sign keygen <private-key-file> <public-key-file>
//   fernhall-sign pubkey <private-key-file>
//   fernhall-sign sign   <private-key-file> <file> --kind KIND [--product ID] --version V --platform P
//                        [--url URL | --base URL]
//   fernhall-sign verify <public-key-file> <file> <signature> [--kind KIND [--product ID] --version V --platform P]
//   fernhall-sign catalog <private-key-file> <catalog.json> [--expires-in DAYS] [--serial N] [--files DIR]
//
// A release file is signed through its statement (core/ReleaseStatement): what it is
// (--kind plugin-archive or manager-package, the catalog's product id, the release's
// version, the platform word) and its size and SHA-256, which the tool measures.
//
// Exit status: 0 done (verify: the signature holds), 1 failed (verify: refused),
// 2 wrong use.
#include "SigningKey.h"

#include "core/Identity.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "core/ReleaseStatement.h"
#include "core/SigningKeys.h"
#include "install/MappedFile.h"
#include "install/PackageSignature.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

namespace
{
    using hub::PackageSignature;
    using hub::SigningKey;

    struct Arguments
    {
        juce::StringArray positional;
        std::map<juce::String, juce::String> options;   // "--url" -> value
    };

    struct Command
    {
        const char* name;
        const char* usage;                 // the arguments, as shown in the help
        const char* what;                  // one line for the help
        int positionalCount;
        juce::StringArray valueOptions;    // options that take a value
        std::function<int (const Arguments&)> run;
    };

    void say (FILE* to, const juce::String& text)
    {
        std::fputs ((text + "\n").toRawUTF8(), to);
    }

    int failed (const juce::String& text)
    {
        say (stderr, "fernhall-sign: " + text);
        return 1;
    }

    // The current working folder is where relative paths start.
    juce::File fileArg (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    SigningKey loadKey (const juce::String& path, juce::String& error)
    {
        return SigningKey::load (fileArg (path), error);
    }

    // A public key file holds the base64 key on its first line; a line copied from the
    // key list ("<key>", // id) is read as well.
    juce::String readPublicKey (const juce::File& file)
    {
        auto line = file.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
        if (line.startsWithChar ('"'))
            line = line.substring (1).upToFirstOccurrenceOf ("\"", false, false);
        return line;
    }

    bool isBuiltIn (const juce::String& publicKey)
    {
        return PackageSignature::vendorKeys().contains (publicKey);
    }

    juce::String keyListLine (const juce::String& publicKey)
    {
        return "\"" + publicKey + "\", // " + PackageSignature::keyId (publicKey);
    }

    juce::String sha256Hex (const std::uint8_t* data, size_t size)
    {
        std::uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        static const std::uint8_t nothing = 0;
        if (EVP_Digest (size > 0 ? data : &nothing, size, digest, &n, EVP_sha256(), nullptr) != 1)
            return {};
        return juce::String::toHexString (digest, (int) n, 0);
    }

    //==============================================================================
    int keygen (const Arguments& a)
    {
        auto privateFile = fileArg (a.positional[0]);
        auto publicFile = fileArg (a.positional[1]);
        if (privateFile.exists() || publicFile.exists())
            return failed ("will not replace an existing key file");

        auto key = SigningKey::generate();
        if (! key.isValid())
            return failed ("no key could be made");

        juce::String error;
        if (! key.save (privateFile, error))
            return failed (error);
        auto pub = key.publicKey() + "\n";
        if (! publicFile.replaceWithText (pub, false, false, "\n"))
        {
            privateFile.deleteFile();
            return failed (publicFile.getFullPathName() + ": could not be written");
        }
        say (stdout, "private key: " + privateFile.getFullPathName() + " (mode 600; keep it off every shared disk)");
        say (stdout, "public key:  " + publicFile.getFullPathName());
        say (stdout, "key id:      " + PackageSignature::keyId (key.publicKey()));
        say (stdout, "for the key list: " + keyListLine (key.publicKey()));
        return 0;
    }

    int pubkey (const Arguments& a)
    {
        juce::String error;
        auto key = loadKey (a.positional[0], error);
        if (! key.isValid())
            return failed (error);
        say (stdout, keyListLine (key.publicKey()));
        return 0;
    }

    // A file name as one path segment of an address: letters, digits and "-._~" as
    // they are, every other byte of its UTF-8 form as %XX.
    juce::String pathSegment (const juce::String& name)
    {
        juce::String out;
        for (auto* p = name.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;
            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                out << (char) c;
            else if (c == '-' || c == '.' || c == '_' || c == '~')
                out << (char) c;
            else
                out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }
        return out;
    }

    // The statement the options describe, for `size` bytes with this digest; empty
    // `error` when it can be written.
    hub::ReleaseStatement statementOf (const Arguments& a, juce::int64 size, const juce::String& sha256, juce::String& error)
    {
        hub::ReleaseStatement st;
        const auto option = [&] (const char* name) { return a.options.count (name) ? a.options.at (name) : juce::String(); };
        const auto kind = hub::ReleaseStatement::kindFromWord (option ("--kind"));
        if (! kind.has_value() || *kind == hub::ReleaseStatement::Kind::catalog)
        {
            error = "--kind must be plugin-archive or manager-package (the catalog is signed with the catalog command)";
            return st;
        }
        st.kind = *kind;
        st.product = option ("--product");
        if (st.kind == hub::ReleaseStatement::Kind::managerPackage)
        {
            if (st.product.isEmpty())
                st.product = hub::ReleaseStatement::managerProduct;
            if (st.product != hub::ReleaseStatement::managerProduct)
            {
                error = juce::String ("the manager's package is the product ") + hub::ReleaseStatement::managerProduct;
                return st;
            }
        }
        st.version = option ("--version");
        st.platform = option ("--platform");
        st.size = size;
        st.sha256 = sha256;
        const auto text = st.canonical();
        if (text.failed())
            error = "no statement can be written: " + text.getErrorMessage()
                    + " (give --kind, --product, --version and --platform)";
        return st;
    }

    int sign (const Arguments& a)
    {
        juce::String error;
        auto key = loadKey (a.positional[0], error);
        if (! key.isValid())
            return failed (error);

        auto file = fileArg (a.positional[1]);
        if (a.options.count ("--url") && a.options.count ("--base"))
            return failed ("give --url or --base, not both");

        // --base names the folder the file is uploaded to; the address is that folder
        // and the file's own name.
        auto url = a.options.count ("--url") ? a.options.at ("--url") : juce::String();
        if (a.options.count ("--base"))
        {
            auto base = a.options.at ("--base");
            if (base.fromFirstOccurrenceOf ("://", false, false).containsAnyOf ("?#"))
                return failed ("the base address must not carry a query or a fragment");
            url = (base.endsWithChar ('/') ? base : base + "/") + pathSegment (file.getFileName());
        }
        if (url.isNotEmpty() && ! url.startsWithIgnoreCase ("https://"))
            return failed ("the address must begin with https:// (the manager downloads nothing else)");
        if (url.isEmpty() && (a.options.count ("--url") || a.options.count ("--base")))
            return failed ("the address is empty");

        hub::MappedFile content (file);
        if (! content.isOpen())
            return failed (file.getFullPathName() + ": not a readable file");

        const auto digest = sha256Hex (content.data(), content.size());
        const auto statement = statementOf (a, (juce::int64) content.size(), digest, error);
        if (error.isNotEmpty())
            return failed (error);
        const auto statementBytes = statement.canonical().value();
        const auto statementSignature = key.sign (statementBytes.getData(), statementBytes.getSize());
        // The signature of the bytes alone, for managers that predate statements.
        const auto signature = key.sign (content.data(), content.size());
        if (signature.isEmpty() || statementSignature.isEmpty())
            return failed ("signing failed");

        // What the manager will do with it, before anyone publishes it.
        auto proof = PackageSignature (juce::StringArray (key.publicKey())).checkStatement (statement, statementSignature);
        if (! proof.ok)
            return failed ("the new signature does not verify: " + proof.status);

        if (! isBuiltIn (key.publicKey()))
            say (stderr, "fernhall-sign: note: key " + PackageSignature::keyId (key.publicKey())
                             + " is not in this build's key list; released managers refuse its signatures");

        auto* fields = new juce::DynamicObject();
        juce::var json (fields);
        fields->setProperty ("filename", file.getFileName());
        if (url.isNotEmpty())
            fields->setProperty ("url", url);
        fields->setProperty ("size", (juce::int64) content.size());
        fields->setProperty ("sha256", digest);
        fields->setProperty ("statementSignature", statementSignature);
        fields->setProperty ("signature", signature);
        say (stdout, juce::JSON::toString (json));
        say (stderr, "fernhall-sign: signed this statement:\n" + statement.text().trimEnd());
        return 0;
    }

    int verify (const Arguments& a)
    {
        auto publicKey = readPublicKey (fileArg (a.positional[0]));
        if (PackageSignature::keyId (publicKey).isEmpty())
            return failed (a.positional[0] + ": no Ed25519 public key (base64 of 32 bytes) on its first line");

        const PackageSignature keys { juce::StringArray (publicKey) };
        hub::SignatureCheck result;
        if (a.options.empty())
        {
            // A signature of the bytes alone, as managers that predate statements check it.
            result = keys.check (fileArg (a.positional[1]), a.positional[2]);
        }
        else
        {
            hub::MappedFile content (fileArg (a.positional[1]));
            if (! content.isOpen())
                return failed (a.positional[1] + ": not a readable file");
            juce::String error;
            const auto statement = statementOf (a, (juce::int64) content.size(), sha256Hex (content.data(), content.size()), error);
            if (error.isNotEmpty())
                return failed (error);
            result = keys.checkStatement (statement, a.positional[2]);
        }
        say (result.ok ? stdout : stderr, result.message + " (" + result.status + ")");
        return result.ok ? 0 : 1;
    }

    // The file a product names, in the folder that mirrors the upload: an https
    // address's path (decoded, without query or fragment) below `folder`. Empty when
    // the address is not https or its path could leave the folder.
    juce::File uploadedFile (const juce::File& folder, const juce::String& url)
    {
        if (! url.startsWith ("https://"))
            return {};
        auto path = url.fromFirstOccurrenceOf ("https://", false, false).fromFirstOccurrenceOf ("/", false, false);
        path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
        if (path.containsIgnoreCase ("%00"))
            return {};
        path = juce::URL::removeEscapeChars (path);
        if (path.isEmpty() || path.containsChar ('\\'))
            return {};
        for (auto c : path)
            if (c < 0x20 || c == 0x7f)
                return {};
        const auto segments = juce::StringArray::fromTokens (path, "/", "");
        for (auto& s : segments)
            if (s.isEmpty() || s == "." || s == "..")
                return {};
        return folder.getChildFile (path);
    }

    // --files: binds every file the products name to the SHA-256 of its bytes as they
    // will be uploaded. `folder` mirrors the upload by path: the release documents at
    // registry/v1/products/<id>.json, a mascot image or module at its address's path.
    // A file that is not there stops the command, so no catalog goes out half bound.
    bool bindFiles (juce::var& catalog, const juce::File& folder, int& bound, juce::String& error)
    {
        if (! folder.isDirectory())
        {
            error = folder.getFullPathName() + ": not a folder";
            return false;
        }
        auto digestOf = [&] (const juce::File& f, juce::String& hex)
        {
            hub::MappedFile content (f);
            if (! f.existsAsFile() || ! content.isOpen())
            {
                error = f.getFullPathName() + ": not a readable file";
                return false;
            }
            hex = sha256Hex (content.data(), content.size());
            return hex.isNotEmpty();
        };

        auto* products = catalog.getProperty ("products", {}).getArray();
        if (products == nullptr)
            return true;
        for (auto& product : *products)
        {
            auto* p = product.getDynamicObject();
            if (p == nullptr)
                continue;
            const auto id = p->getProperty ("id").toString();
            if (id.isEmpty() || id.containsAnyOf ("/\\") || id.startsWithChar ('.'))
            {
                error = "product \"" + id + "\": an id that names no release document";
                return false;
            }
            juce::String hex;
            if (! digestOf (folder.getChildFile ("registry/v1/products/" + id + ".json"), hex))
                return false;
            p->setProperty ("releasesSha256", hex);
            ++bound;

            for (auto [member, digestMember] : { std::pair { "mascot", "mascotSha256" }, std::pair { "mascotModule", "mascotModuleSha256" } })
            {
                const auto url = p->getProperty (member).toString();
                if (url.isEmpty())
                    continue;
                const auto file = uploadedFile (folder, url);
                if (file == juce::File())
                {
                    error = "product \"" + id + "\": its " + member + " is not an https address of a file (" + url + ")";
                    return false;
                }
                if (! digestOf (file, hex))
                    return false;
                p->setProperty (digestMember, hex);
                ++bound;
            }
        }
        return true;
    }

    // Prepares a catalog for publishing: the next serial (one above the file's, or
    // --serial, which must be higher), an expiry time --expires-in days from now
    // (default 7), the catalog written back in the one form the manager reads, and
    // the detached signature of exactly those bytes beside it as "<file>.sig". Each
    // is written aside and renamed into place; between the two renames the pair does
    // not match, which the manager would refuse (keeping its last good catalog), so
    // upload both together. With --files, every file the products name is bound by its
    // digest first (see bindFiles).
    int catalog (const Arguments& a)
    {
        juce::String error;
        auto key = loadKey (a.positional[0], error);
        if (! key.isValid())
            return failed (error);

        auto file = fileArg (a.positional[1]);
        juce::MemoryBlock bytes;
        if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
            return failed (file.getFullPathName() + ": not a readable file");
        auto read = hub::JsonReader::parse (bytes);
        auto* object = read.value.getDynamicObject();
        if (! read.ok() || object == nullptr)
            return failed (file.getFullPathName() + ": not a JSON object (" + read.error + ")");

        const auto& current = object->getProperty ("serial");
        if (! current.isVoid() && ! current.isInt() && ! current.isInt64())
            return failed ("the catalog's \"serial\" is not an integer");
        const juce::int64 previous = current.isVoid() ? 0 : (juce::int64) current;
        juce::int64 serial = previous + 1;
        if (a.options.count ("--serial"))
        {
            const auto text = a.options.at ("--serial");
            if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 18)
                return failed ("--serial must be a whole number");
            serial = text.getLargeIntValue();
            if (serial <= previous)
                return failed ("--serial must be higher than the catalog's " + juce::String (previous)
                               + " (the manager refuses a serial it has seen or passed)");
        }

        int days = 7;
        if (a.options.count ("--expires-in"))
        {
            const auto text = a.options.at ("--expires-in");
            days = text.getIntValue();
            if (! text.containsOnly ("0123456789") || days < 1 || days > 366)
                return failed ("--expires-in must be a number of days from 1 to 366");
        }
        // The expiry in UTC, to the second: "2026-12-20T09:30:00Z".
        const std::time_t expiresAt = std::time (nullptr) + (std::time_t) days * 86400;
        std::tm utc {};
        char expiresText[32] = {};
        if (gmtime_r (&expiresAt, &utc) == nullptr || std::strftime (expiresText, sizeof (expiresText), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
            return failed ("no expiry time could be written");

        int bound = 0;
        if (a.options.count ("--files") && ! bindFiles (read.value, fileArg (a.options.at ("--files")), bound, error))
            return failed (error);

        object->setProperty ("serial", serial);
        object->setProperty ("expires", juce::String (expiresText));
        const auto text = hub::JsonWriter::toText (read.value) + "\n";
        const juce::MemoryBlock out (text.toRawUTF8(), text.getNumBytesAsUTF8());

        const auto signature = key.sign (out.getData(), out.getSize());
        const auto proof = hub::SigningKeys (juce::StringArray (key.publicKey())).verify (out.getData(), out.getSize(), signature);
        if (signature.isEmpty() || ! proof.verified())
            return failed ("signing failed");

        const auto sigFile = file.getSiblingFile (file.getFileName() + ".sig");
        juce::TemporaryFile catalogAside (file), sigAside (sigFile);
        if (! catalogAside.getFile().replaceWithData (out.getData(), out.getSize())
            || ! sigAside.getFile().replaceWithText (signature, false, false, "\n")
            || ! catalogAside.overwriteTargetFileWithTemporary()
            || ! sigAside.overwriteTargetFileWithTemporary())
            return failed ("could not write " + file.getFullPathName() + " and its signature");

        if (! isBuiltIn (key.publicKey()))
            say (stderr, "fernhall-sign: note: key " + PackageSignature::keyId (key.publicKey())
                             + " is not in this build's key list; released managers refuse its signatures");
        say (stdout, "serial " + juce::String (serial) + ", expires " + object->getProperty ("expires").toString()
                         + ", signed with key " + proof.keyId);
        if (a.options.count ("--files"))
            say (stdout, juce::String (bound) + " files bound by their SHA-256");
        say (stdout, "publish " + file.getFileName() + " and " + sigFile.getFileName() + " together");
        return 0;
    }

    //==============================================================================
    void usage (const std::vector<Command>& commands)
    {
        say (stderr, "usage:");
        for (auto& c : commands)
            say (stderr, juce::String ("  fernhall-sign ") + c.name + " " + c.usage + "\n      " + c.what);
    }

    // Splits the words after the command name into positional arguments and the
    // command's options ("--name value" or "--name=value").
    bool parse (const Command& c, const juce::StringArray& words, Arguments& out, juce::String& error)
    {
        for (int i = 0; i < words.size(); ++i)
        {
            const auto& w = words[i];
            if (! w.startsWith ("--"))
            {
                out.positional.add (w);
                continue;
            }
            auto name = w.upToFirstOccurrenceOf ("=", false, false);
            if (! c.valueOptions.contains (name))
            {
                error = "unknown option " + name;
                return false;
            }
            if (w.containsChar ('='))
                out.options[name] = w.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < words.size())
                out.options[name] = words[++i];
            else
            {
                error = name + " needs a value";
                return false;
            }
        }
        if (out.positional.size() != c.positionalCount)
        {
            error = juce::String ("wrong number of arguments for ") + c.name;
            return false;
        }
        return true;
    }
}

int main (int argc, char** argv)
{
    const std::vector<Command> commands {
        { "keygen", "<private-key-file> <public-key-file>",
          "makes a key pair: the private key as PEM (mode 600), the public key as one base64 line", 2, {}, keygen },
        { "pubkey", "<private-key-file>",
          "prints the key's line for the manager's key list", 1, {}, pubkey },
        { "sign", "<private-key-file> <file> --kind KIND [--product ID] --version V --platform P [--url URL | --base URL]",
          "signs the file's statement and prints its catalog fields as JSON (filename, url, size, sha256,\n"
          "      statementSignature, and signature for managers that predate statements); KIND is\n"
          "      plugin-archive (--product: the catalog's product id) or manager-package; --platform: linux\n"
          "      or macos; --base: the folder address it is uploaded to (the url is that and the file's name)",
          2, { "--url", "--base", "--kind", "--product", "--version", "--platform" }, sign },
        { "verify", "<public-key-file> <file> <signature> [--kind KIND [--product ID] --version V --platform P]",
          "checks a signature as the manager does: of the file's statement, or without options of its bytes alone",
          3, { "--kind", "--product", "--version", "--platform" }, verify },
        { "catalog", "<private-key-file> <catalog.json> [--expires-in DAYS] [--serial N] [--files DIR]",
          "gives the catalog the next serial and an expiry time (default 7 days), writes it back and\n"
          "      its signature beside it as <catalog.json>.sig; --files: DIR mirrors the upload by path\n"
          "      (registry/v1/products/<id>.json, mascots at their addresses' paths) and every file a\n"
          "      product names is bound by its SHA-256", 2, { "--expires-in", "--serial", "--files" }, catalog },
    };

    if (argc < 2)
    {
        usage (commands);
        return 2;
    }

    const auto name = juce::String::fromUTF8 (argv[1]);
    for (auto& c : commands)
    {
        if (name != c.name)
            continue;
        juce::StringArray words;
        for (int i = 2; i < argc; ++i)
            words.add (juce::String::fromUTF8 (argv[i]));
        Arguments args;
        juce::String error;
        if (! parse (c, words, args, error))
        {
            say (stderr, "fernhall-sign: " + error);
            usage (commands);
            return 2;
        }
        return c.run (args);
    }

    if (name != "help" && name != "--help" && name != "-h")
        say (stderr, "fernhall-sign: unknown command " + name);
    usage (commands);
    return name == "help" || name == "--help" || name == "-h" ? 0 : 2;
}

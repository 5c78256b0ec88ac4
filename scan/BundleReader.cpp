/*
 * Reads one plug-in bundle folder into an InstalledArtifact: the identifier and short version
 * string from Contents/Info.plist, and the name, version and first class id from
 * Contents/Resources/moduleinfo.json. Module files go through readModuleInfo, which turns
 * non-UTF-8 bytes into UTF-8 first, or through readModuleInfoText. Both then reach fromDocument,
 * which parses with numbers kept as their source text and picks the three members. read merges the
 * two sources and fills `out` only once the folder has proved to carry an identifier.
 */
#include "scan/BundleReader.h"

#include "core/JsonReader.h"
#include "core/TextDecoder.h"
#include "scan/PlistReader.h"
#include "scan/SmallTextFile.h"

namespace hub
{
    namespace
    {
        bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); }

        // Gives back a reference, so a missing member or a non-object input yields the
        // function-local static empty var rather than a dangling temporary, and callers can chain
        // lookups without null checks.
        const juce::var& member (const juce::var& object, const char* name)
        {
            static const juce::var none;
            if (isObject (object))
                if (auto* v = object.getDynamicObject()->getProperties().getVarPointer (juce::Identifier (name)))
                    return *v;
            return none;
        }

        // Numbers were read as their text, so every text the file holds is a string here.
        juce::String textOf (const juce::var& v)
        {
            // Booleans, arrays, objects and void all come back as empty text.
            return v.isString() ? v.toString() : juce::String();
        }

        BundleReader::ModuleInfo fromDocument (const JsonReader::Result& parsed)
        {
            BundleReader::ModuleInfo info;
            if (! parsed.ok() || ! isObject (parsed.value))
                return info;

            info.name = textOf (member (parsed.value, "Name"));
            info.version = textOf (member (parsed.value, "Version"));
            // Only the first "Classes" entry counts; a missing or empty array, or a first entry
            // that is not an object, leaves classId empty.
            if (auto* classes = member (parsed.value, "Classes").getArray(); classes != nullptr && ! classes->isEmpty())
                info.classId = textOf (member (classes->getReference (0), "CID"));
            return info;
        }
    }

    BundleReader::ModuleInfo BundleReader::readModuleInfo (const juce::MemoryBlock& bytes)
    {
        const auto detected = TextDecoder::detect (bytes.getData(), bytes.getSize());
        if (detected.encoding == TextDecoder::Encoding::utf8)
            return fromDocument (JsonReader::parse (bytes, JsonReader::Numbers::asSourceText));

        // Other encodings are converted after skipping detected.markBytes, so the mark never
        // reaches the parser.
        const auto utf8 = TextDecoder::toUtf8 (static_cast<const char*> (bytes.getData()) + detected.markBytes,
                                               bytes.getSize() - detected.markBytes, detected.encoding);
        return fromDocument (JsonReader::parse (utf8.data(), utf8.size(), JsonReader::Numbers::asSourceText));
    }

    BundleReader::ModuleInfo BundleReader::readModuleInfoText (const juce::String& text)
    {
        return fromDocument (JsonReader::parse (text, JsonReader::Numbers::asSourceText));
    }

    bool BundleReader::read (const juce::File& bundle, InstalledArtifact::Format format,
                             InstalledArtifact::Scope scope, InstalledArtifact& out)
    {
        if (bundle.getFullPathName().isEmpty() || ! bundle.isDirectory())
            return false;

        const auto contents = bundle.getChildFile ("Contents");
        const auto plistText = SmallTextFile::read (contents.getChildFile ("Info.plist"));
        const auto bundleId = PlistReader::readStringFromText (plistText, "CFBundleIdentifier");
        const auto bundleVersion = PlistReader::readStringFromText (plistText, "CFBundleShortVersionString");

        const auto module = readModuleInfo (SmallTextFile::readBytes (contents.getChildFile ("Resources")
                                                                           .getChildFile ("moduleinfo.json")));

        // Nothing has been written to `out` yet, so a folder with neither identifier leaves it
        // exactly as the caller passed it.
        if (bundleId.isEmpty() && module.classId.isEmpty())
            return false;

        out.format = format;
        out.scope = scope;
        out.path = bundle.getFullPathName();
        out.bundleId = bundleId;
        // The folder name is the fallback: with no module name, ".../Foo.vst3" gives the name
        // "Foo".
        out.name = module.name.isNotEmpty() ? module.name : bundle.getFileNameWithoutExtension();
        // The plist's short version string wins over the module's version; the module version is
        // used only when the plist gives none.
        out.version = bundleVersion.isNotEmpty() ? bundleVersion : module.version;
        out.classId = module.classId;
        return true;
    }
}

#include "scan/BundleReader.h"

#include "core/JsonGuard.h"
#include "scan/PlistReader.h"
#include "scan/SmallTextFile.h"

namespace hub
{
    namespace
    {
        juce::String textOf (const juce::var& v)
        {
            if (v.isString() || v.isInt() || v.isInt64() || v.isDouble())
                return v.toString();
            return {};
        }
    }

    BundleReader::ModuleInfo BundleReader::readModuleInfoText (const juce::String& text)
    {
        ModuleInfo info;
        if (text.isEmpty() || JsonGuard::tooDeep (text))
            return info;

        juce::var parsed;
        if (juce::JSON::parse (text, parsed).failed())
            return info;

        auto* obj = parsed.getDynamicObject();
        if (obj == nullptr || parsed.isArray())
            return info;

        info.name = textOf (obj->getProperty ("Name"));
        info.version = textOf (obj->getProperty ("Version"));
        const auto classes = obj->getProperty ("Classes");
        if (auto* arr = classes.getArray(); arr != nullptr && ! arr->isEmpty())
            if (auto* first = arr->getReference (0).getDynamicObject())
                info.classId = textOf (first->getProperty ("CID"));
        return info;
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

        const auto module = readModuleInfoText (SmallTextFile::read (contents.getChildFile ("Resources")
                                                                          .getChildFile ("moduleinfo.json")));

        if (bundleId.isEmpty() && module.classId.isEmpty())
            return false;

        out.format = format;
        out.scope = scope;
        out.path = bundle.getFullPathName();
        out.bundleId = bundleId;
        out.name = module.name.isNotEmpty() ? module.name : bundle.getFileNameWithoutExtension();
        out.version = bundleVersion.isNotEmpty() ? bundleVersion : module.version;
        out.classId = module.classId;
        return true;
    }
}

#pragma once

// What a plug-in bundle's metadata files read as, put together from the strict
// readers the way the bundle reader uses them: moduleinfo.json gives "Name",
// "Version" and the first class's "CID" as text (a number as its text in the
// file; any other value that is not a string as the empty text), nothing at all
// when it is not a JSON object; an Info.plist value is the text of the element after
// its key, references decoded, nothing when the file is malformed.
//
// The property-list part only finds a key in documents shaped like the ones these
// tests write (one top-level dictionary, keys not repeated in nested ones).
#include "core/JsonReader.h"
#include "core/TextDecoder.h"
#include "core/XmlText.h"

#include <optional>
#include <string>

namespace test
{
    struct ModuleInfo
    {
        std::string name, version, classId;
        bool operator== (const ModuleInfo& o) const { return name == o.name && version == o.version && classId == o.classId; }
    };

    inline std::string utf8Of (const juce::String& s) { return s.toStdString(); }

    inline std::string textOf (const juce::var& v)
    {
        return v.isString() ? utf8Of (v.toString()) : std::string();
    }

    inline const juce::var& memberOf (const juce::var& object, const char* name)
    {
        static const juce::var none;
        if (auto* o = object.getDynamicObject(); o != nullptr && ! object.isArray())
            if (auto* v = o->getProperties().getVarPointer (juce::Identifier (name)))
                return *v;
        return none;
    }

    inline ModuleInfo readModuleInfo (const std::string& bytes)
    {
        ModuleInfo info;
        const auto parsed = hub::JsonReader::parse (hub::TextDecoder::decode (bytes.data(), bytes.size()),
                                                    hub::JsonReader::Numbers::asSourceText);
        if (! parsed.ok() || parsed.value.getDynamicObject() == nullptr || parsed.value.isArray())
            return info;
        info.name = textOf (memberOf (parsed.value, "Name"));
        info.version = textOf (memberOf (parsed.value, "Version"));
        if (auto* classes = memberOf (parsed.value, "Classes").getArray(); classes != nullptr && ! classes->isEmpty())
            info.classId = textOf (memberOf (classes->getReference (0), "CID"));
        return info;
    }

    // The value under `key`, or nothing for a malformed file (a reference that is
    // not well-formed) or a missing key.
    inline std::optional<std::string> readPlistValue (const std::string& bytes, const std::string& key)
    {
        const auto detected = hub::TextDecoder::detect (bytes.data(), bytes.size());
        const auto text = hub::TextDecoder::toUtf8 (bytes.data() + detected.markBytes, bytes.size() - detected.markBytes,
                                                    detected.encoding);
        const auto keyTag = "<key>" + key + "</key>";
        auto at = text.find (keyTag);
        if (at == std::string::npos)
            return std::nullopt;
        const auto open = text.find ('<', at + keyTag.size());
        const auto close = open == std::string::npos ? open : text.find ('>', open);
        if (close == std::string::npos)
            return std::nullopt;
        if (text[close - 1] == '/')
            return std::string();
        const auto endTag = text.find ('<', close);
        if (endTag == std::string::npos)
            return std::nullopt;
        std::string value;
        if (! hub::XmlText::decodeReferences (text.data() + close + 1, endTag - close - 1, value))
            return std::nullopt;
        return value;
    }
}

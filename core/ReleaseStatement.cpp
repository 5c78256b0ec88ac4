/*
 * Checks a release statement's fields and turns them into one canonical UTF-8 text, one "key
 * value" line per field in a fixed order. canonical runs the checks in order and returns the first
 * problem as the failure message; it builds the text only when all of them pass. text decodes
 * those same bytes, or gives an empty string on failure.
 */
#include "core/ReleaseStatement.h"

namespace hub
{
    namespace
    {
        bool isControl (juce::juce_wchar c)
        {
            // Covers C0 controls, DEL and the C1 range; rejecting these keeps newlines and tabs
            // out of every value, so no value can add or split a line of the statement.
            return c < 0x20 || (c >= 0x7f && c <= 0x9f);
        }

        // Empty when `value` may stand in a statement, else why not.
        juce::String valueProblem (const char* name, const juce::String& value)
        {
            if (value.isEmpty())
                return juce::String ("no ") + name;
            // The byte length is checked first, so the limit handed to the UTF-8 check below
            // always reaches past the end of any value that gets that far.
            if ((int) value.getNumBytesAsUTF8() > ReleaseStatement::maxValueBytes)
                return juce::String (name) + " is too long";
            if (! juce::CharPointer_UTF8::isValidString (value.toRawUTF8(), ReleaseStatement::maxValueBytes + 1))
                return juce::String (name) + " is not valid UTF-8";
            for (auto c : value)
                if (isControl (c))
                    return juce::String (name) + " holds a control character";
            // value[0] is read only after the empty check; with no white space at either edge, the
            // single space after each key is the only separator.
            if (juce::CharacterFunctions::isWhitespace (value[0])
                || juce::CharacterFunctions::isWhitespace (value.getLastCharacter()))
                return juce::String (name) + " begins or ends with white space";
            return {};
        }

        bool isDigest (const juce::String& hex)
        {
            return hex.length() == 64 && hex.containsOnly ("0123456789abcdef");
        }
    }

    juce::String ReleaseStatement::kindWord (Kind k)
    {
        switch (k)
        {
            case Kind::pluginArchive:  return "plugin-archive";
            case Kind::managerPackage: return "manager-package";
            case Kind::catalog:        return "catalog";
        }
        // Reached only for a value outside the three enumerators, which gets an empty word.
        return {};
    }

    std::optional<ReleaseStatement::Kind> ReleaseStatement::kindFromWord (const juce::String& word)
    {
        for (auto k : { Kind::pluginArchive, Kind::managerPackage, Kind::catalog })
            if (word == kindWord (k))
                return k;
        return std::nullopt;
    }

    Outcome<juce::MemoryBlock> ReleaseStatement::canonical() const
    {
        using Result = Outcome<juce::MemoryBlock>;
        for (auto [name, value] : { std::pair<const char*, const juce::String*> { "product", &product },
                                    std::pair<const char*, const juce::String*> { "version", &version },
                                    std::pair<const char*, const juce::String*> { "platform", &platform } })
        {
            const auto problem = valueProblem (name, *value);
            if (problem.isNotEmpty())
                return Result::failure (problem);
        }
        // This runs after valueProblem, so an empty platform is reported as "no platform" rather
        // than by this message.
        if (! platform.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789"))
            return Result::failure ("the platform word is not lower-case letters and digits");
        // Zero is a valid size; only a negative one counts as missing.
        if (size < 0)
            return Result::failure ("no size");
        if (! isDigest (sha256))
            return Result::failure ("the SHA-256 is not 64 lower-case hex digits");

        juce::String text;
        text << firstLine << "\n"
             << "kind " << kindWord (kind) << "\n"
             << "product " << product << "\n"
             << "version " << version << "\n"
             << "platform " << platform << "\n"
             << "size " << juce::String (size) << "\n"
             << "sha256 " << sha256 << "\n";
        return Result::success (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    juce::String ReleaseStatement::text() const
    {
        const auto bytes = canonical();
        if (bytes.failed())
            return {};
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.value().getData()), (int) bytes.value().getSize());
    }
}

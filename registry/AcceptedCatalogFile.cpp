/*
 * Reads and writes the remembered accepted catalog as a small JSON object with "serial" and
 * "sha256". load checks the file's size, then the value types, then the digest's form, and returns
 * an empty AcceptedCatalog at the first failure. save builds the object and hands it to
 * JsonFile::write.
 */
#include "registry/AcceptedCatalogFile.h"

#include "core/JsonFile.h"
#include "core/JsonReader.h"

namespace hub
{
    AcceptedCatalog AcceptedCatalogFile::load (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        // Files over 4096 bytes are refused without being read.
        if (! file.existsAsFile() || file.getSize() > 4096 || ! file.loadFileAsData (bytes))
            return {};
        const auto read = JsonReader::parse (bytes);
        auto* object = read.value.getDynamicObject();
        if (! read.ok() || object == nullptr)
            return {};

        const auto& serial = object->getProperty ("serial");
        const auto& digest = object->getProperty ("sha256");
        // A serial read as text or as a double is refused, so "7" never counts as a serial.
        if (! (serial.isInt() || serial.isInt64()) || ! digest.isString())
            return {};
        const auto value = (juce::int64) serial;
        const auto hex = digest.toString();
        // The digest must be exactly 64 lower-case hex digits, the form digestOf produces;
        // upper-case hex is refused.
        if (value < 0 || hex.length() != 64 || ! hex.containsOnly ("0123456789abcdef"))
            return {};
        return { value, hex };
    }

    juce::Result AcceptedCatalogFile::save (const juce::File& file, const AcceptedCatalog& accepted)
    {
        // The juce::var built from this pointer holds the reference count, so the object is
        // released with it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("serial", accepted.serial);
        object->setProperty ("sha256", accepted.sha256);
        return JsonFile::write (file, juce::var (object));
    }
}

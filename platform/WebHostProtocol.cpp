/*
 * Implements both directions of the line protocol with the web view helper. parseHelperLine splits
 * an incoming line at single spaces, checks its decimal fields with isDecimal and turns base64
 * fields into text through decodeBase64 and UTF-8 decoding; parseCall then validates the JSON that
 * a CALL line carries. The *Line builders go the other way: they base64-encode every text or byte
 * field with encodeBase64 and end each line with a newline. Malformed input gives Kind::invalid or
 * an empty optional, and nothing here keeps state between calls.
 */
#include "platform/WebHostProtocol.h"

#include "core/JsonReader.h"
#include "core/Utf8Text.h"

#include <cmath>

namespace tarvo
{
    namespace
    {
        // Index i holds the character for the 6-bit value i; decodeChar is its inverse.
        constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

        // Returns the 6-bit value of a base64 character, or -1 for anything outside the alphabet,
        // including '=', which callers handle themselves.
        int decodeChar (char c)
        {
            if (c >= 'A' && c <= 'Z') return c - 'A';
            if (c >= 'a' && c <= 'z') return c - 'a' + 26;
            if (c >= '0' && c <= '9') return c - '0' + 52;
            if (c == '+') return 62;
            if (c == '/') return 63;
            return -1;
        }

        // Splits at single spaces; false when the count differs from `count`.
        bool split (std::string_view line, std::string_view* fields, size_t count)
        {
            size_t n = 0;
            while (n < count)
            {
                const auto sp = line.find (' ');
                // The last field takes the rest of the line and must hold no further space, so a
                // trailing space or an extra field fails; e.g. "GET 7 x" with count 3 gives "GET",
                // "7" and "x".
                if (n + 1 == count)
                {
                    if (sp != std::string_view::npos)
                        return false;
                    fields[n++] = line;
                    break;
                }
                if (sp == std::string_view::npos)
                    return false;
                // An empty field left by a doubled space is kept here and rejected later by
                // isDecimal.
                fields[n++] = line.substr (0, sp);
                line.remove_prefix (sp + 1);
            }
            return n == count;
        }

        std::optional<juce::String> decodeText (std::string_view b64)
        {
            // A malformed base64 field makes the whole message invalid.
            auto raw = WebHostProtocol::decodeBase64 (b64);
            if (! raw.has_value())
                return std::nullopt;
            return hub::Utf8Text::fromBytes (raw->data(), raw->size());
        }

        std::string textBase64 (const juce::String& text)
        {
            // Encodes the text's UTF-8 bytes, the form decodeText reads back.
            return WebHostProtocol::encodeBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
    }

    bool WebHostProtocol::isDecimal (std::string_view text, size_t maxDigits)
    {
        // Empty text and text longer than maxDigits both fail. With the default of 19, any
        // accepted value is below 10^19 and so fits an unsigned 64-bit number.
        if (text.empty() || text.size() > maxDigits)
            return false;
        for (auto c : text)
            if (c < '0' || c > '9')
                return false;
        return true;
    }

    std::string WebHostProtocol::encodeBase64 (const void* data, size_t size)
    {
        const auto* in = static_cast<const unsigned char*> (data);
        std::string out;
        // Four output characters per started group of three bytes; e.g. 5 bytes reserve (5+2)/3*4
        // = 8.
        out.reserve ((size + 2) / 3 * 4);
        size_t i = 0;
        for (; i + 3 <= size; i += 3)
        {
            // Packs three bytes into 24 bits, then reads them out as four 6-bit indices from the
            // top.
            const unsigned v = (unsigned) in[i] << 16 | (unsigned) in[i + 1] << 8 | in[i + 2];
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += alphabet[(v >> 6) & 63];
            out += alphabet[v & 63];
        }
        // One or two bytes remain. One byte gives two characters and "==", two bytes give three
        // characters and "="; the 5-byte example ends with 3 characters and one '='.
        if (i < size)
        {
            unsigned v = (unsigned) in[i] << 16;
            if (i + 1 < size)
                v |= (unsigned) in[i + 1] << 8;
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

    std::optional<std::string> WebHostProtocol::decodeBase64 (std::string_view text)
    {
        // Padded input always comes in whole groups of four, so any other length is rejected
        // before decoding.
        if (text.size() % 4 != 0)
            return std::nullopt;
        std::string out;
        out.reserve (text.size() / 4 * 3);
        for (size_t i = 0; i < text.size(); i += 4)
        {
            const bool last = i + 4 == text.size();
            int v[4];
            int pad = 0;
            for (int k = 0; k < 4; ++k)
            {
                const char c = text[i + (size_t) k];
                // '=' counts as padding only in the third or fourth position of the final group;
                // anywhere else it falls through to decodeChar and fails.
                if (c == '=' && last && k >= 2)
                {
                    ++pad;
                    v[k] = 0;
                    continue;
                }
                if (pad > 0)
                    return std::nullopt;   // data after padding
                v[k] = decodeChar (c);
                if (v[k] < 0)
                    return std::nullopt;
            }
            // Each group yields three bytes, less one per padding character: a final group with
            // one '=' adds two bytes, and one with two '=' adds one.
            const unsigned bits = (unsigned) v[0] << 18 | (unsigned) v[1] << 12 | (unsigned) v[2] << 6 | (unsigned) v[3];
            out += (char) ((bits >> 16) & 0xff);
            if (pad < 2) out += (char) ((bits >> 8) & 0xff);
            if (pad < 1) out += (char) (bits & 0xff);
        }
        return out;
    }

    WebHostProtocol::HelperMessage WebHostProtocol::parseHelperLine (std::string_view line)
    {
        HelperMessage m;
        std::string_view f[3];

        // Each kind is recognised by its prefix including the trailing space, so a bare "GET"
        // stays invalid. The kind is set only after every field checks out, so any failed check
        // leaves it invalid.
        if (line == "LOADED")
        {
            m.kind = HelperMessage::Kind::loaded;
        }
        else if (line.rfind ("PLUG ", 0) == 0)
        {
            if (split (line, f, 2) && isDecimal (f[1], 19))
            {
                // isDecimal's 19-digit limit keeps stoull from overflowing; a value of zero or one
                // above 32 bits leaves the message invalid.
                const auto xid = std::stoull (std::string (f[1]));
                if (xid != 0 && xid <= 0xffffffffull)   // X ids are 29-bit, never 0
                {
                    m.kind = HelperMessage::Kind::plug;
                    m.xid = (unsigned long) xid;
                }
            }
        }
        else if (line.rfind ("GET ", 0) == 0)
        {
            if (split (line, f, 3) && isDecimal (f[1]))
            {
                if (auto path = decodeText (f[2]))
                {
                    m.kind = HelperMessage::Kind::get;
                    // The request and page numbers are kept as their digit text, to be echoed back
                    // unchanged in RES and RET lines.
                    m.request = std::string (f[1]);
                    m.path = *path;
                }
            }
        }
        else if (line.rfind ("CALL ", 0) == 0)
        {
            if (split (line, f, 3) && isDecimal (f[1]))
            {
                if (auto json = decodeText (f[2]))
                {
                    m.kind = HelperMessage::Kind::call;
                    m.page = std::string (f[1]);
                    m.json = *json;
                }
            }
        }
        return m;
    }

    std::optional<WebHostProtocol::Call> WebHostProtocol::parseCall (const juce::String& json)
    {
        const auto parsed = hub::JsonReader::parse (json);
        if (! parsed.ok() || ! parsed.value.isObject())
            return std::nullopt;
        const auto& doc = parsed.value;

        const auto idVar = doc.getProperty ("id", {});
        if (! (idVar.isInt() || idVar.isInt64() || idVar.isDouble()))
            return std::nullopt;
        const double idValue = (double) idVar;
        // The id must be a whole number from 0 to 2^53 (9007199254740992), the range a double
        // holds exactly; 3.0 passes, while 3.5, -1 or infinity reject the call.
        if (! std::isfinite (idValue) || idValue < 0 || idValue > 9007199254740992.0 || std::floor (idValue) != idValue)
            return std::nullopt;

        const auto nameVar = doc.getProperty ("name", {});
        if (! nameVar.isString() || nameVar.toString().isEmpty())
            return std::nullopt;

        Call call;
        call.id = (juce::int64) idValue;
        call.name = nameVar.toString();

        // A missing args leaves the array empty; any other value that is not an array rejects the
        // whole call.
        const auto argsVar = doc.getProperty ("args", {});
        if (auto* a = argsVar.getArray())
            call.args = *a;
        else if (! argsVar.isVoid() && ! argsVar.isUndefined())
            return std::nullopt;

        return call;
    }

    std::string WebHostProtocol::loadLine (const juce::String& url)
    {
        return "LOAD " + textBase64 (url) + "\n";
    }

    std::string WebHostProtocol::resourceLine (const std::string& request,
                                               const std::optional<WebBrowserComponent::Resource>& resource)
    {
        // A missing resource answers 404. Only then is size checked: a resource over
        // maxResourceBytes answers 500 before any of its bytes are encoded.
        if (! resource.has_value())
            return "RES " + request + " 404 " + textBase64 ("text/plain") + " " + textBase64 ("Not found") + "\n";
        if (resource->data.size() > maxResourceBytes)
            return "RES " + request + " 500 " + textBase64 ("text/plain") + " " + textBase64 ("Too large") + "\n";

        // A resource without a MIME type is sent as generic binary.
        const auto mime = resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String ("application/octet-stream");
        return "RES " + request + " 200 " + textBase64 (mime) + " "
             + encodeBase64 (resource->data.data(), resource->data.size()) + "\n";
    }

    std::string WebHostProtocol::resolveLine (const std::string& page, juce::int64 id, const juce::var& value)
    {
        juce::String json;
        // Void or undefined leaves json empty, and its base64 is empty too, so the line ends in "1
        // " with an empty last field: resolve with no value.
        if (! (value.isVoid() || value.isUndefined()))
            json = juce::JSON::toString (value, true);
        // The limit applies to the JSON's UTF-8 bytes, before base64 enlarges them by a third.
        if (json.getNumBytesAsUTF8() > maxAnswerBytes)
            return rejectLine (page, id, "The native answer is too large");
        return "RET " + page + " " + std::to_string (id) + " 1 " + textBase64 (json) + "\n";
    }

    std::string WebHostProtocol::rejectLine (const std::string& page, juce::int64 id, const juce::String& reason)
    {
        // The reason goes out as a JSON string literal, quoted and escaped, under the 0 flag.
        return "RET " + page + " " + std::to_string (id) + " 0 " + textBase64 (juce::JSON::toString (reason)) + "\n";
    }
}

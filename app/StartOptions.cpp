/*
 * Reads the --registry option from the argument list and checks that its value is an https origin.
 * parse accepts either the separate form or the "=" form and refuses a second occurrence. It hands
 * the value to originOf, which splits host and port and normalises both.
 */
#include "app/StartOptions.h"

namespace
{
    using Parsed = hub::Outcome<StartOptions>;

    bool isHostName (const juce::String& host)
    {
        // At most 253 characters, with no leading dot or hyphen, no trailing hyphen and no empty
        // label between dots.
        if (host.isEmpty() || host.length() > 253 || host.startsWithChar ('.') || host.startsWithChar ('-')
            || host.endsWithChar ('-') || host.contains (".."))
            return false;
        return host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.");
    }

    Parsed originOf (const juce::String& value)
    {
        const auto refuse = [&value]
        {
            return Parsed::failure ("--registry needs an address of the form https://host[:port], not \"" + value + "\"");
        };

        if (! value.startsWith ("https://"))
            return refuse();
        auto authority = value.substring (8);
        if (authority.endsWithChar ('/'))
            authority = authority.dropLastCharacters (1);

        auto host = authority;
        juce::String port;
        const auto colon = authority.indexOfChar (':');
        if (colon >= 0)
        {
            host = authority.substring (0, colon);
            port = authority.substring (colon + 1);
            // The port must be 1 to 5 digits with a value of 1..65535; a bare ":" is refused.
            if (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789")
                || port.getIntValue() < 1 || port.getIntValue() > 65535)
                return refuse();
        }
        if (! isHostName (host))
            return refuse();

        StartOptions o;
        o.downloadHost = host.toLowerCase();
        o.registryOrigin = "https://" + o.downloadHost + (port.isNotEmpty() ? ":" + juce::String (port.getIntValue()) : juce::String());
        return Parsed::success (o);
    }
}

hub::Outcome<StartOptions> StartOptions::parse (const juce::StringArray& args)
{
    StartOptions options;
    bool seen = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        juce::String value;
        if (arg == optionName)
        {
            if (i + 1 >= args.size())
                return Parsed::failure ("--registry needs an address: --registry https://host[:port]");
            value = args[++i];
        }
        else if (arg.startsWith (juce::String (optionName) + "="))
            value = arg.fromFirstOccurrenceOf ("=", false, false);
        else
            continue;

        // A second --registry is refused even when its value is the same.
        if (seen)
            return Parsed::failure ("--registry may be given once");
        seen = true;

        const auto origin = originOf (value);
        if (origin.failed())
            return origin;
        options = origin.value();
    }
    return Parsed::success (options);
}

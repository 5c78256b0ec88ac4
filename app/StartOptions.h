#pragma once

#include "core/Outcome.h"

#include <juce_core/juce_core.h>

// The one command-line option the application reads:
//
//   --registry https://host[:port]     (or --registry=https://host[:port])
//
// points the registry and every download at another origin (the vendor's staging
// server, the loopback server of the tests and the sample mode). Only https, a host
// name of letters, digits, "-" and ".", an optional port and nothing else (no user
// part, path, query or fragment; one closing "/" is allowed). Every other argument
// is ignored. Pure; any thread.
struct StartOptions
{
    juce::String registryOrigin;   // "https://host[:port]"; empty: the built-in origin
    juce::String downloadHost;     // the host of registryOrigin; empty: the built-in host

    bool overridesRegistry() const { return registryOrigin.isNotEmpty(); }

    // The options of an argument list (without the program name), or why they are refused.
    static hub::Outcome<StartOptions> parse (const juce::StringArray& args);

    static constexpr const char* optionName = "--registry";
};

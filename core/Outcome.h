#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace hub
{
    // A value, or the reason there is none in words for the user: juce::Result with
    // a value when it worked. Failures are returned, never thrown.
    template <typename Value>
    class Outcome
    {
    public:
        static Outcome success (Value value)                { return Outcome (std::move (value), {}, true); }
        static Outcome failure (const juce::String& error)  { return Outcome ({}, error, false); }

        bool wasOk() const noexcept   { return ok; }
        bool failed() const noexcept  { return ! ok; }

        // The value; a default one after a failure.
        const Value& value() const noexcept { return held; }

        // Empty after a success.
        const juce::String& getErrorMessage() const noexcept { return error; }

        juce::Result result() const { return ok ? juce::Result::ok() : juce::Result::fail (error); }

    private:
        Outcome (Value v, juce::String e, bool worked) : held (std::move (v)), error (std::move (e)), ok (worked) {}

        Value held;
        juce::String error;
        bool ok = false;
    };
}

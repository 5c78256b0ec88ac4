#pragma once

// The page's side of the bridge for tests: the native functions registered for a
// manager logic, called by name as the page calls them.

#include "app/NativeFunctions.h"
#include "manager/ManagerLogic.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace test
{
    // The page's side of the bridge: the native functions registered for a manager,
    // called by name. Posted resizes are recorded when the message loop runs them.
    struct BridgeHost : NativeHost
    {
        ManagerLogic& logic;
        std::vector<std::pair<int, int>> sizes;
        tarvo::WebBrowserComponent::Options options;

        explicit BridgeHost (ManagerLogic& l) : logic (l), options (NativeFunctions::addAll ({}, *this)) {}

        ManagerLogic& getLogic() override { return logic; }
        void postContentSize (int w, int h) override
        {
            juce::MessageManager::callAsync ([this, w, h] { sizes.emplace_back (w, h); });
        }

        // The answer as JSON; "<no value>" for a void answer, "<no function>" when
        // nothing of that name is registered, "<no answer>" when none came in time.
        juce::String call (const juce::String& name, const juce::Array<juce::var>& args = {}, int waitMs = 30000)
        {
            std::optional<juce::var> answer;
            int answers = 0;
            if (! options.invoke (name, args, [&] (juce::var v) { answer = v; ++answers; }))
                return "<no function>";
            pumpUntil ([&] { return answer.has_value(); }, waitMs);
            pumpFor (5);
            EXPECT_LE (answers, 1) << name;
            if (! answer)
                return "<no answer>";
            return answer->isVoid() ? juce::String ("<no value>") : juce::JSON::toString (*answer, true);
        }
    };
}

#include "platform/SignatureChecker.h"

namespace hub
{
    namespace
    {
        // No package checker on this system: an empty report, which the verdict refuses.
        class NoChecker final : public SignatureChecker
        {
        public:
            Output check (const juce::File&) override
            {
                Output out;
                out.started = true;
                out.exitCode = 0;
                return out;
            }
        };
    }

    std::shared_ptr<SignatureChecker> SignatureChecker::createSystem()
    {
        return std::make_shared<NoChecker>();
    }
}

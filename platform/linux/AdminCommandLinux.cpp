#include "platform/AdminCommand.h"

namespace hub
{
    namespace
    {
        // polkit's pkexec asks for an administrator's password through the desktop's
        // authentication agent. It ends with 126 when the prompt was dismissed or the
        // request not authorised and 127 when authentication failed; both are reported
        // as a refusal.
        class PkexecCommand final : public AdminCommand
        {
        public:
            Outcome run (const juce::String& shellCommand) override
            {
                const juce::File pkexec ("/usr/bin/pkexec");
                if (! pkexec.existsAsFile())
                    return {};

                auto out = runProgram ({ pkexec.getFullPathName(), "/bin/sh", "-c", shellCommand });
                if (out.started && (out.exitCode == 126 || out.exitCode == 127))
                    out.output << "\nUser canceled (" << out.exitCode << ")";
                return out;
            }
        };
    }

    std::shared_ptr<AdminCommand> AdminCommand::createSystem()
    {
        return std::make_shared<PkexecCommand>();
    }
}

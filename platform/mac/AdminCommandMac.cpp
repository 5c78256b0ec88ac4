/*
 * Supplies the system's AdminCommand, which runs /usr/bin/osascript with the text appleScriptFor
 * builds from the shell command as its -e script.
 */
#include "platform/AdminCommand.h"

namespace hub
{
    namespace
    {
        class OsascriptCommand final : public AdminCommand
        {
        public:
            Outcome run (const juce::String& shellCommand) override
            {
                return runProgram ({ "/usr/bin/osascript", "-e", appleScriptFor (shellCommand) });
            }
        };
    }

    std::shared_ptr<AdminCommand> AdminCommand::createSystem()
    {
        return std::make_shared<OsascriptCommand>();
    }
}

/*
 * Implements FileReveal with an ExternalOpener held for the object's lifetime, so the openers it
 * starts go on being collected. Whether the reveal succeeded is discarded.
 */
#include "platform/FileReveal.h"

#include "platform/ExternalOpener.h"

namespace hub
{
    namespace
    {
        class DesktopReveal final : public FileReveal
        {
        public:
            void reveal (const juce::File& file) override
            {
                JUCE_ASSERT_MESSAGE_THREAD
                (void) opener.reveal (file);
            }

        private:
            ExternalOpener opener;
        };
    }

    std::shared_ptr<FileReveal> FileReveal::createSystem()
    {
        return std::make_shared<DesktopReveal>();
    }
}

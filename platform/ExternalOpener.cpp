/*
 * Checks addresses and paths character by character, then starts the desktop opener detached with
 * them. start() records each pid and starts a timer. Every collectIntervalMs, collect() reaps
 * exited openers with a non-blocking waitpid and stops the timer once none is left. The destructor
 * stops the timer and makes one last non-blocking pass.
 */
#include "platform/ExternalOpener.h"

#include "platform/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <utility>

namespace hub
{
    namespace
    {
        // Control characters (C0, DEL, C1), format characters, line and paragraph
        // separators, the two noncharacters at the end of the basic plane, and
        // anything that is not a Unicode scalar value.
        bool isControlOrFormat (juce::juce_wchar c)
        {
            // These cover C0 controls below the space, DEL and the C1 block. Surrogates and values
            // above U+10FFFF are not scalar values.
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
                return true;
            if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                return true;

            // Inclusive ranges, checked one by one against the character.
            static constexpr std::pair<juce::juce_wchar, juce::juce_wchar> ranges[] = {
                { 0x00ad, 0x00ad },   { 0x0600, 0x0605 },   { 0x061c, 0x061c },   { 0x06dd, 0x06dd },
                { 0x070f, 0x070f },   { 0x0890, 0x0891 },   { 0x08e2, 0x08e2 },   { 0x180e, 0x180e },
                { 0x200b, 0x200f },   { 0x2028, 0x202e },   { 0x2060, 0x206f },   { 0xfeff, 0xfeff },
                { 0xfff9, 0xfffb },   { 0xfffe, 0xffff },   { 0x110bd, 0x110bd }, { 0x110cd, 0x110cd },
                { 0x13430, 0x1343f }, { 0x1bca0, 0x1bca3 }, { 0x1d173, 0x1d17a }, { 0xe0001, 0xe0001 },
                { 0xe0020, 0xe007f },
            };
            for (auto& r : ranges)
                if (c >= r.first && c <= r.second)
                    return true;
            return false;
        }

        bool isWhiteSpace (juce::juce_wchar c)
        {
            // Space separators, including the no-break spaces; tab and newline are already refused
            // as controls.
            return c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
                || c == 0x202f || c == 0x205f || c == 0x3000;
        }

        // Characters a shell would act on inside or around a quoted word.
        bool isQuoteOrShellSpecial (juce::juce_wchar c)
        {
            return c == '"' || c == '\'' || c == '`' || c == '\\' || c == '$';
        }
    }

    ExternalOpener::~ExternalOpener()
    {
        stopTimer();
        collect();
    }

    bool ExternalOpener::isSafeAddress (const juce::String& address)
    {
        // The length counts characters, not bytes: 8192 characters pass and 8193 are refused.
        if (address.isEmpty() || address.length() > maxAddressLength || address.startsWithChar ('-'))
            return false;
        // A single refused character refuses the whole address.
        for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (isControlOrFormat (c) || isWhiteSpace (c) || isQuoteOrShellSpecial (c))
                return false;
        }
        return true;
    }

    bool ExternalOpener::isSafePath (const juce::String& path)
    {
        // A relative path is refused before any character is examined.
        if (! path.startsWithChar ('/'))
            return false;
        for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
            if (isControlOrFormat (*p))
                return false;
        return true;
    }

    bool ExternalOpener::openAddress (const juce::String& address)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (! isSafeAddress (address))
            return false;
        return start ({ address });
    }

    bool ExternalOpener::reveal (const juce::File& file)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        const auto arguments = revealArguments (file);
        // An empty argument list means revealArguments refused the path.
        if (arguments.isEmpty())
            return false;
        return start (arguments);
    }

    bool ExternalOpener::start (const juce::StringArray& arguments)
    {
        juce::StringArray command { openerProgram() };
        command.addArray (arguments);
        const int pid = ProcessSpawn::startDetached (command, true);
        // A pid of 0 or less means no opener started, so nothing is recorded for collection.
        if (pid <= 0)
            return false;

        children.push_back ((int) pid);
        // The timer runs only while openers remain uncollected; collect() stops it when the list
        // empties.
        if (! isTimerRunning())
            startTimer (collectIntervalMs);
        return true;
    }

    void ExternalOpener::collect()
    {
        for (auto it = children.begin(); it != children.end();)
        {
            int status = 0;
            // With WNOHANG, a child still running returns 0 and is kept for the next tick.
            const auto r = ::waitpid ((pid_t) *it, &status, WNOHANG);
            // Collected now, or no longer ours to collect (already gone).
            if (r == (pid_t) *it || (r < 0 && errno != EINTR))
                it = children.erase (it);
            else
                ++it;
        }
        if (children.empty())
            stopTimer();
    }

    void ExternalOpener::timerCallback()
    {
        collect();
    }
}

#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace hub
{
    // Hands an address or a file to the desktop: a web address to the default
    // browser, a "mailto:" address to the mail program, a file to the file manager.
    //
    // The desktop's opener program is started directly, with the address or path as
    // one argument of its own; no shell ever reads it (Linux: "xdg-open" as found on
    // the search path; macOS: /usr/bin/open). The opener runs in a session of its own
    // with /dev/null as its standard input, output and error and no other inherited
    // descriptors. Nobody waits for it: every opener this object started is
    // collected once it has exited (polled on the message thread while any is
    // left), so none stays behind as a zombie. Openers still running when the
    // object goes are left to the system.
    //
    // Message thread. Failures are answers (false); nothing is logged or thrown.
    class ExternalOpener : private juce::Timer
    {
    public:
        ExternalOpener() = default;
        ~ExternalOpener() override;

        // Whether an address may leave the application. Addresses are refused, never
        // rewritten: empty; longer than maxAddressLength characters; beginning with "-"
        // (an opener would read it as an option); or holding any white space, control
        // character (C0, DEL, C1), Unicode format character (bidirectional and
        // zero-width controls, the byte-order mark, tag characters, ...), line or
        // paragraph separator (U+2028, U+2029), noncharacter U+FFFE/U+FFFF, quote
        // (" ' `), backslash or "$". Everything else, percent escapes such as "%00"
        // included, goes on as it is.
        static bool isSafeAddress (const juce::String& address);

        // Whether a file path may be handed to the file manager: absolute, with no
        // control, format, line- or paragraph-separator character. Spaces, quotes and
        // "$" are allowed: they are legal in file names and the path travels as one
        // argument.
        static bool isSafePath (const juce::String& path);

        // Starts the opener with the address. False when the address is refused or the
        // opener could not be started (none installed); whether it then manages to
        // open anything is not known.
        bool openAddress (const juce::String& address);

        // Shows a file in the file manager: on macOS the Finder selects it
        // (/usr/bin/open -R); elsewhere the folder holding it (or the folder itself)
        // is opened with xdg-open. False when the path is refused or no opener could
        // be started.
        bool reveal (const juce::File& file);

        // Openers started by this object that have not been collected yet.
        int uncollected() const { return (int) children.size(); }

        static constexpr int maxAddressLength = 8192;
        static constexpr int collectIntervalMs = 200;

    private:
        // This system's opener program, looked up on the search path when it is not a
        // full path, and the arguments that show a file in its file manager (empty
        // when the path is refused). (platform/<system>/ExternalOpener<System>.cpp)
        static const char* openerProgram();
        static juce::StringArray revealArguments (const juce::File& file);

        // Starts the opener program with these arguments after its own name.
        bool start (const juce::StringArray& arguments);
        void collect();
        void timerCallback() override;

        std::vector<int> children;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalOpener)
    };
}

/*
 * Judges what an installer signature checker printed. run starts the checker and returns
 * notStarted when it could not start, otherwise it calls fromOutput. fromOutput sanitises the text
 * and scans each line for the status and the installer certificate. It looks for the notarisation
 * line anywhere in the output. It then picks the verdict from the status, exit code, notarisation
 * and team.
 */
#include "install/SignatureCheck.h"
#include "core/Utf8Text.h"

namespace hub
{
    namespace
    {
        juce::String anotherDeveloper (const juce::String& team)
        {
            // With no team known, the refusal is the generic one rather than one naming another
            // developer.
            if (team.isEmpty())
                return SignatureCheck::notFromVendorMessage;
            return "Signed by another developer (" + team + ") - installation stopped";
        }

        // Calls `use` for every line of `text`, whatever its line breaks are.
        template <typename Fn>
        void forEachLine (const juce::String& text, Fn&& use)
        {
            // Each "\r" and each "\n" ends a line, so "a\r\nb" gives "a", "" and "b". Text after
            // the last break is still passed on, and empty text gives one empty line.
            auto p = text.getCharPointer();
            auto lineStart = p;
            for (;;)
            {
                auto c = *p;
                if (c == 0 || c == '\n' || c == '\r')
                {
                    use (juce::String (lineStart, p));
                    if (c == 0)
                        return;
                    ++p;
                    lineStart = p;
                    continue;
                }
                ++p;
            }
        }
    }

    SignatureCheck SignatureCheck::notStarted()
    {
        SignatureCheck r;
        r.message = notStartedMessage;
        return r;
    }

    SignatureCheck SignatureCheck::run (const juce::File& package, SignatureChecker& checker, const juce::String& teamId)
    {
        auto out = checker.check (package);
        if (! out.started)
            return notStarted();
        return fromOutput (out.text, out.exitCode, teamId);
    }

    SignatureCheck SignatureCheck::fromOutput (const juce::String& rawOutput, int exitCode, const juce::String& teamId)
    {
        SignatureCheck r;
        const auto output = Utf8Text::sanitise (rawOutput);

        forEachLine (output, [&] (const juce::String& raw)
        {
            auto line = raw.trim();
            if (line.startsWith ("Status:"))
            {
                // Keeps the text before any "Notarization:" on the same line, so "Status: signed
                // by X, Notarization: yes" becomes "signed by X". A later Status line overwrites
                // an earlier one.
                auto s = line.fromFirstOccurrenceOf (":", false, false);
                auto cut = s.indexOf ("Notarization:");
                if (cut >= 0)
                    s = s.substring (0, cut);
                s = s.trim();
                while (s.endsWithChar (','))
                    s = s.dropLastCharacters (1);
                r.status = s.trimEnd();
            }
            else if (! r.teamMatches && line.contains ("Developer ID Installer:"))
            {
                // The team is the text between the last "(" and the next ")", so "Developer ID
                // Installer: Name (T1)" gives "T1". Once a line names the expected team, later
                // certificate lines are ignored.
                auto open = line.lastIndexOfChar ('(');
                auto t = open >= 0 ? line.substring (open + 1) : line;
                auto close = t.indexOfChar (')');
                if (close >= 0)
                    t = t.substring (0, close);
                t = t.trim();
                if (t.isNotEmpty())
                {
                    r.team = t;
                    r.teamMatches = (t == teamId);
                }
            }
        });

        r.notarised = output.contains (notarisationLine);

        // A status without "signed by", or one containing "untrusted", is refused with isSigned
        // false whatever else was found.
        if (! r.status.containsIgnoreCase ("signed by") || r.status.containsIgnoreCase ("untrusted"))
        {
            r.ok = r.isSigned = false;
            r.message = notFromVendorMessage;
            return r;
        }

        const bool noSignature = r.status.containsIgnoreCase ("no signature");
        r.isSigned = ! noSignature;
        r.ok = false;

        // Only exit code 0 with the notarisation line and a matching team passes. A nonzero exit
        // with a matching team reads as a failed check when notarised and as not notarised
        // otherwise.
        if (noSignature)
            r.message = notFromVendorMessage;
        else if (exitCode != 0)
            r.message = ! r.teamMatches ? anotherDeveloper (r.team)
                                        : (r.notarised ? juce::String (checkFailedMessage) : juce::String (notNotarisedMessage));
        else if (! r.notarised)
            r.message = ! r.teamMatches ? anotherDeveloper (r.team) : juce::String (notNotarisedMessage);
        else
        {
            r.ok = r.teamMatches;
            r.message = r.ok ? juce::String (passMessage) : anotherDeveloper (r.team);
        }
        return r;
    }
}

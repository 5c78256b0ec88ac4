/*
 * Orders dotted version texts component by component, each split into a leading number and a
 * suffix, and picks the highest of a list.
 */
#include "scan/Versions.h"

#include <climits>

namespace hub
{
    void splitComponent (const juce::String& component, int& number, juce::String& suffix)
    {
        auto p = component.getCharPointer();
        int n = 0;
        juce::int64 value = 0;
        for (auto c = p; ! c.isEmpty(); ++c)
        {
            const auto ch = *c;
            if (ch < '0' || ch > '9')
                break;
            // Clamping stops long digit runs from overflowing: 99999999999 reads as 2147483647, so
            // it ties with any larger run.
            value = juce::jmin ((juce::int64) INT_MAX, value * 10 + (ch - '0'));
            ++n;
        }
        number = (int) value;
        // Without digits the whole component is the suffix: "beta" gives 0 and "beta", while
        // "3rc1" gives 3 and "rc1".
        suffix = n > 0 ? component.substring (n) : component;
    }

    namespace
    {
        // Cuts at every ".", keeping empty components; the empty text has none.
        juce::StringArray components (const juce::String& text)
        {
            juce::StringArray parts;
            if (text.isEmpty())
                return parts;
            int start = 0;
            for (;;)
            {
                const int dot = text.indexOfChar (start, '.');
                if (dot < 0)
                {
                    parts.add (text.substring (start));
                    return parts;
                }
                parts.add (text.substring (start, dot));
                start = dot + 1;
            }
        }

        // Plain code-point order, case-sensitive: "Beta" sorts before "alpha".
        int compareCodePoints (const juce::String& a, const juce::String& b)
        {
            auto pa = a.getCharPointer();
            auto pb = b.getCharPointer();
            for (;;)
            {
                const auto ca = pa.getAndAdvance();
                const auto cb = pb.getAndAdvance();
                if (ca != cb)
                    return ca < cb ? -1 : 1;   // the end (0) sorts before any character
                if (ca == 0)
                    return 0;
            }
        }
    }

    int Versions::compare (const juce::String& a, const juce::String& b)
    {
        const auto ca = components (a);
        const auto cb = components (b);
        const int m = juce::jmax (ca.size(), cb.size());

        for (int i = 0; i < m; ++i)
        {
            int na = 0, nb = 0;
            juce::String sa, sb;
            // A missing component reads as empty (number 0, no suffix), so "1.0" equals "1" and
            // "1.0.1" is newer.
            splitComponent (i < ca.size() ? ca[i] : juce::String(), na, sa);
            splitComponent (i < cb.size() ? cb[i] : juce::String(), nb, sb);

            if (na != nb)
                return na < nb ? -1 : 1;

            if (sa != sb)
            {
                // The bare number wins over its pre-release: "1.0" beats "1.0rc1" because "" meets
                // "rc1".
                if (sa.isEmpty()) return 1;
                if (sb.isEmpty()) return -1;
                return compareCodePoints (sa, sb);
            }
        }
        return 0;
    }

    juce::String Versions::highestOf (const juce::StringArray& versions)
    {
        juce::String best;
        // The strict > keeps the earlier of equals. The second test is needed because "" compares
        // newer than "beta" (an empty suffix wins), and without it an empty text would replace a
        // non-empty one.
        for (auto& v : versions)
            if (best.isEmpty() || compare (v, best) > 0)
                if (v.isNotEmpty() || best.isEmpty())
                    best = v;
        return best;
    }
}

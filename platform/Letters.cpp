/*
 * Classifies letters and digits independently of the process's locale. ASCII is checked by direct
 * ranges; other characters go through iswalnum_l in a UTF-8 locale created once, or through the
 * framework's classification when the system has no such locale.
 */
#include "platform/Letters.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

// Some C libraries declare the locale-taking functions in a header of their own.
#if __has_include(<xlocale.h>)
 #include <xlocale.h>
#endif

namespace hub
{
    namespace
    {
        locale_t classificationLocale()
        {
            // The locale is built once, on first use, and kept for the process. The first name the
            // system accepts is used; null selects the framework fallback.
            static locale_t loc = []
            {
                for (auto* name : { "C.UTF-8", "en_US.UTF-8", "C.utf8", "en_US.utf8" })
                    if (auto l = ::newlocale (LC_CTYPE_MASK, name, (locale_t) nullptr))
                        return l;
                return (locale_t) nullptr;
            }();
            return loc;
        }
    }

    bool Letters::isLetterOrDigit (juce::juce_wchar c)
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (auto loc = classificationLocale())
            return ::iswalnum_l ((wint_t) c, loc) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c);
    }
}

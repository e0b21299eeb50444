// The command's texts in the user's language, through gettext (text domain "kelvo").
//
// The texts are English in the source; po/pl.po translates them into Polish, and its
// messages of the library's result codes are the library's own Polish texts.  The catalogue
// is looked for in ../share/locale beside the program first (so that the build tree and a
// moved installation both find theirs) and then where it was installed.
//
// Translated texts carry their values as %s (or %1$s, %2$s, ... where a language needs another
// order), filled in by `format` from strings alone, so that a translation can never make it
// read an argument of another type; msgfmt --check holds each translation to the directives of
// its original.
#pragma once

#include <initializer_list>
#include <libintl.h>
#include <string>

#define _(text) ::gettext(text)
#define N_(text) text

namespace kelvo::tool {

inline constexpr const char* TEXT_DOMAIN = "kelvo";

// Takes the user's LC_CTYPE and LC_MESSAGES (LC_NUMERIC stays "C", so numbers written for
// programs keep their '.') and binds the text domain.  Called once, before any other thread.
void start_translation();

std::string format_strings(const char* pattern, std::initializer_list<const char*> values);

inline const char* format_value(const std::string& s) { return s.c_str(); }
inline const char* format_value(const char* s) { return s; }

// `pattern` with each %s replaced by the next value, each %N$s by value N, and %% by %.
template <class... Values>
std::string format(const char* pattern, const Values&... values) {
    return format_strings(pattern, {format_value(values)...});
}

// The singular or plural form of a text for the count n, in the user's language.
inline const char* plural(const char* one, const char* many, unsigned long long n) {
    return ::ngettext(one, many, static_cast<unsigned long>(n));
}

}  // namespace kelvo::tool

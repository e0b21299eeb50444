// File names as the command prints them: every byte that could drive a terminal escaped.
//
// A file name may hold any byte but '/' and NUL, escape sequences and newlines included; printed
// raw, such a name would move the cursor, recolour or clear the screen, or forge a line of
// output.  Names are therefore printed the way `ls --quoting-style=escape` prints them: a
// backslash as "\\", the C escapes \a \b \t \n \v \f \r for those control characters, and a
// three-digit octal escape ("\033") for every other control character, for every character
// the user's locale does not count as printable (the C1 controls among them) and for every byte
// that is no character of the locale's encoding.  Everything else, letters of any script
// included, is printed as it is.  Used for every name in messages, prompts and `info`; JSON
// output escapes by its own rules.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::tool {

std::string shown_name(std::string_view name);

}  // namespace kelvo::tool

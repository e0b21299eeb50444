// Text as a terminal shows it: widths in display columns, cuts that never split a character,
// and paragraphs wrapped to a width.
//
// Widths come from the user's LC_CTYPE (mbrtowc and wcwidth), so Polish letters count one
// column each whether they take one byte (ISO 8859-2) or two (UTF-8), and a wide character
// two.  A byte that is not a character of the locale's encoding, and a control character,
// count one column: they are shown as '?' by `printable`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::tool {

std::size_t display_width(std::string_view text);

// `text` with every control character and every byte that is no character of the user's
// encoding replaced by '?', so that a file name cannot move the cursor or change the terminal.
std::string printable(std::string_view text);

// The longest end of `text` (keep_end) or beginning of it that fits `width` columns, with
// "..." where the rest was; `text` itself when it fits.
std::string fit_width(std::string_view text, std::size_t width, bool keep_end);

// `text` followed by spaces up to `width` columns.
std::string pad_to_width(std::string_view text, std::size_t width);

// The words of `text` in lines of at most `width` columns (a longer word gets a line of its
// own): the first line goes on after `first_used` columns already written, each further line
// is indented by `indent` spaces; a newline in `text` starts a line.  The result ends in a
// newline.
std::string wrap_text(std::string_view text, std::size_t first_used, std::size_t indent, std::size_t width);

}  // namespace kelvo::tool

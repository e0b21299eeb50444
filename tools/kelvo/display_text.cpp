// Display widths through the locale's multibyte functions.
#include "display_text.h"

#include <cwchar>
#include <vector>

namespace kelvo::tool {
namespace {

// A text becomes a run of pieces whose bytes add up to its length, so code that steps by bytes
// stands at the start of a character or stray byte after each step. Measuring, replacing and
// cutting all rest on that; padding and wrapping use only the resulting widths.
struct Piece {
    std::size_t bytes;   // length of the character in `text` (1 for a stray byte)
    std::size_t width;   // its columns
    bool shown;          // false: a control character or a stray byte, shown as '?'
};

// The character at the start of `text`.
Piece next_piece(std::string_view text, std::mbstate_t& state) {
    wchar_t wide = 0;
    std::size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
    // The two large values mean an invalid sequence and one cut off by the end of the text; 0 is a
    // NUL byte. None of them is a usable length: 0 would keep pieces_of on the same byte for ever.
    // One byte is taken instead, and the state is cleared so that decoding starts afresh at the
    // next.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
        state = std::mbstate_t{};
        return {1, 1, false};
    }
    int width = ::wcwidth(wide);
    // A control character keeps its full byte length here, so one that takes two bytes is still
    // shown as a single '?'.
    if (width < 0) return {n, 1, false};
    return {n, static_cast<std::size_t>(width), true};
}

std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        Piece p = next_piece(text.substr(i), state);
        pieces.push_back(p);
        i += p.bytes;
    }
    return pieces;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (const Piece& p : pieces_of(text)) width += p.width;
    return width;
}

std::string printable(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    for (const Piece& p : pieces_of(text)) {
        if (p.shown) out.append(text.substr(i, p.bytes));
        else out.push_back('?');
        i += p.bytes;
    }
    return out;
}

// With keep_end and width 10, "archive-name.kel" (16 columns) has room for 7 after the marker and
// gives "...ame.kel".
std::string fit_width(std::string_view text, std::size_t width, bool keep_end) {
    std::vector<Piece> pieces = pieces_of(text);
    std::size_t total = 0;
    for (const Piece& p : pieces) total += p.width;
    if (total <= width) return std::string(text);
    const std::string marker = "...";
    // Below three columns there is no room for the marker, so only dots fill the width; width 0
    // gives an empty string.
    if (width < marker.size()) return std::string(width, '.');
    std::size_t room = width - marker.size();
    std::size_t used = 0;
    if (keep_end) {
        std::size_t start = text.size();
        for (std::size_t k = pieces.size(); k-- > 0;) {
            // A two-column character that meets one free column ends the cut, so the result can be
            // one column short of the width.
            if (used + pieces[k].width > room) break;
            used += pieces[k].width;
            start -= pieces[k].bytes;
        }
        return marker + std::string(text.substr(start));
    }
    std::size_t end = 0;
    for (const Piece& p : pieces) {
        if (used + p.width > room) break;
        used += p.width;
        end += p.bytes;
    }
    return std::string(text.substr(0, end)) + marker;
}

std::string pad_to_width(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t w = display_width(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

// With first_used 0, indent 2 and width 9, "pack each file" gives "pack each", then "file" after
// two spaces: "each" ends exactly at column 9, while "file" would end at 14. Runs of spaces shrink
// to one.
std::string wrap_text(std::string_view text, std::size_t first_used, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = first_used;
    bool line_empty = true;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (text[i] == '\n') {  // a line break the text asks for
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of(" \n", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(i, end - i);
        std::size_t w = display_width(word);
        // The 1 is the space before the word. An empty line never breaks, so an overlong word
        // cannot cause blank lines, and the first word stays on the first line whatever first_used
        // is.
        if (!line_empty && column + 1 + w > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out.append(word);
        column += w;
        line_empty = false;
        i = end;
    }
    out += '\n';
    return out;
}

}  // namespace kelvo::tool

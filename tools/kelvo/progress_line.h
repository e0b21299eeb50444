// The line of the progress bar, laid out for a terminal of a given width.
//
//     kelvo: report.txt   45% [=========>           ] 12.3 MiB / 27.0 MiB  5.1 MiB/s  0:03 left
//
// Everything is measured in display columns, and the line is kept one column short of the
// width, so that the terminal never wraps it (a wrapped line could not be erased with "\r").
// When the width is short, the parts go in this order: the bar shrinks and then goes, then
// the time left, the rate and the byte counts; the name is cut (keeping its end, where its
// extension is) but never in the middle of a character.  Without a total (a pipe) there is no
// percentage, bar or time left.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::tool {

struct Progress {
    std::string label;         // the file's name, or "3/10 files"
    std::uint64_t done = 0;    // bytes so far
    std::uint64_t total = 0;   // 0: not known
    double seconds = 0;        // since the start
};

std::string progress_line(const Progress& progress, std::size_t width);

// "0:07", "12:34", "1:02:03".
std::string duration_text(double seconds);

}  // namespace kelvo::tool

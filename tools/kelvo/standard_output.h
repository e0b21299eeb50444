// Standard output: the data of `unpack -c`, the archive of `pack -c`, and what info and help
// print, written straight to descriptor 1 so that a failed write is seen at once with the
// system's reason.
//
// The first failure is kept: the command then reports it as its own failure (status 16,
// naming standard output and the reason), not as a failure of the file it was reading.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::tool {

// Writes all of `data`; false after a failure (this one or an earlier one).
bool write_standard_output(const void* data, std::size_t size);
inline bool write_standard_output(const std::string& text) { return write_standard_output(text.data(), text.size()); }

// The errno of the first failed write, or 0.
int standard_output_error();

// "standard output: cannot write: <reason>", for the first failed write.
std::string standard_output_failure_text();

}  // namespace kelvo::tool

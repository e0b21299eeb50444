// How a failure of the library is told: after the file's name and, where one volume file is
// concerned, that volume's name, what went wrong in the user's language.  In English these are
// the command's own texts; the Polish catalogue gives the library's own messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

// The English text of a result code (untranslated: the msgid), which differs between packing
// and unpacking where the code does ("cannot open the source file" or "the archive").
const char* result_text(int code, bool packing);

// "FILE: volume VOLUME: <text>"; the volume part only when `volume` is not empty and differs
// from FILE.  The names are escaped for the terminal (shown_name.h).
std::string failure_text(const std::string& file, int code, const std::string& volume, bool packing);

// Whether the failure `code` concerns the volume file the operation had reached.
bool concerns_volume(int code);

// After a failure `code` reading the archive whose volume 0 is the file `archive`: when a volume
// file is shorter than the header says (or volume 0 shorter than a header), the text that says
// which one is truncated, with the bytes expected and found; nothing when none is, since the
// failure was then something else.
std::optional<std::string> truncated_archive_text(const std::string& archive, int code);

// The same for an archive read from a stream (standard input) and shown as `shown`: `expected`
// is the size its header gives (0 when the header was not read), `found` the bytes the stream
// held when that can be told (a regular file).
std::optional<std::string> truncated_stream_text(const std::string& shown, int code, std::uint64_t expected,
                                                 std::optional<std::uint64_t> found);

}  // namespace kelvo::tool

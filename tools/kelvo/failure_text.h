// How a failure of the library is told: after the file's name and, where one volume file is
// concerned, that volume's name, what went wrong in the user's language.  In English these are
// the command's own texts; the Polish catalogue gives the library's own messages.
#pragma once

#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

// The English text of a result code (untranslated: the msgid), which differs between packing
// and unpacking where the code does ("cannot open the source file" or "the archive").
const char* result_text(int code, bool packing);

// "FILE: volume VOLUME: <text>"; the volume part only when `volume` is not empty and differs
// from FILE.
std::string failure_text(const std::string& file, int code, const std::string& volume, bool packing);

// Whether the failure `code` concerns the volume file the operation had reached.
bool concerns_volume(int code);

}  // namespace kelvo::tool

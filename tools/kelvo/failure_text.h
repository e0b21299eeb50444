// How a failure of the library is told: its Polish message in UTF-8 with an English gloss,
// after the file's name and, where one volume file is concerned, that volume's name.
#pragma once

#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

// The English gloss of a result code.
const char* english_gloss(int code, bool packing);

// "FILE: volume VOLUME: <Polish message> (<gloss>)"; the volume part only when `volume` is
// not empty and differs from FILE.
std::string failure_text(const std::string& file, int code, const std::string& volume, bool packing);

// Whether the failure `code` concerns the volume file the operation had reached.
bool concerns_volume(int code);

}  // namespace kelvo::tool

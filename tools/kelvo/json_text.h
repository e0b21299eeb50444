// JSON string literals for `kelvo info --json`.
//
// File names are bytes; valid UTF-8 passes through, control characters are escaped, and a
// byte that is not part of valid UTF-8 is written as the character of the same value, so the
// output is always valid JSON.
#pragma once

#include <string>

namespace kelvo::tool {

std::string json_string(const std::string& text);

}  // namespace kelvo::tool

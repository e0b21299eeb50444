// JSON text for `kelvo info --json`.
//
// File names are bytes, and JSON strings are Unicode: a name that is valid UTF-8 is written as
// a string under its key ("path"), exactly; any other name is written under the key with
// "_bytes" appended ("path_bytes"), as the base64 of its bytes, so that no name is ever
// turned into another one.  Control characters in strings are escaped.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::tool {

// True when `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view text);

// A JSON string literal of valid UTF-8 `text`.
std::string json_string(std::string_view text);

// The standard base64 of `bytes`, with padding.
std::string base64(std::string_view bytes);

// "KEY":"NAME" when `name` is valid UTF-8, "KEY_bytes":"BASE64" otherwise.
std::string json_name(const std::string& key, std::string_view name);

}  // namespace kelvo::tool

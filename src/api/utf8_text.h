// Windows-1250 text of the library turned into UTF-8 for the people who read it.
//
// The engine's messages and prompts stay Windows-1250 bytes; only the edges that show text to a
// person convert it (the C++ interface, and through it the command-line tool).  The conversion
// uses iconv, one descriptor per call so that it is safe on any thread (on Windows, the
// system's code page functions).
#pragma once

#include <string>

namespace kelvo::engine {

// The UTF-8 form of NUL-terminated Windows-1250 text.  Should iconv be unavailable, ASCII
// passes through and every other byte becomes '?', so the result is still valid UTF-8.
std::string cp1250_to_utf8(const char* text);

}  // namespace kelvo::engine

// The messages of the result codes.
//
// The codes themselves are shared by every layer of the engine (format/result_codes.h); the
// messages belong to the library's interface.  They are Polish, stored as Windows-1250 bytes in
// a table indexed by the negated code (index 0 for success).
#pragma once

#include <cstdint>

#include "format/result_codes.h"

namespace kelvo::engine {

inline constexpr int MESSAGE_COUNT = 15;

struct Message {
    const char* text;  // Windows-1250, NUL-terminated
    std::int16_t length;
};

// The message of any code: codes of 0 or more give message 0, codes below -13 message 14.
const Message& message_for(std::int32_t code);

}  // namespace kelvo::engine

// Result codes of the operations and their messages.
//
// A value of 1 or more is the number of volume files written or read; negative values are the
// fourteen error codes.  The messages are Polish, stored as Windows-1250 bytes in a table
// indexed by the negated code (index 0 for success).
#pragma once

#include <cstdint>

namespace kelvo::engine {

enum ResultCode : std::int16_t {
    RESULT_SUCCESS = 0,
    RESULT_SOURCE_OPEN = -1,
    RESULT_TARGET_CREATE = -2,
    RESULT_READ_ERROR = -3,
    RESULT_WRITE_ERROR = -4,
    RESULT_CRC_ERROR = -5,
    RESULT_DAMAGED_FILE = -6,
    RESULT_HEADER_CHECKSUM = -7,
    RESULT_UNKNOWN_FORMAT = -8,
    RESULT_OUT_OF_MEMORY = -9,
    RESULT_CLOSE_ERROR = -10,
    RESULT_FILE_TOO_SHORT = -11,
    RESULT_WRONG_PASSWORD = -12,
    RESULT_USER_ABORTED = -13,
    RESULT_OTHER_ERROR = -14,
};

inline constexpr int MESSAGE_COUNT = 15;

struct Message {
    const char* text;  // Windows-1250, NUL-terminated
    std::int16_t length;
};

// The message of any code: codes of 0 or more give message 0, codes below -13 message 14.
const Message& message_for(std::int32_t code);

}  // namespace kelvo::engine

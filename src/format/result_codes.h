// The result codes of the operations, and the record of an operation's first failure.
//
// A value of 1 or more is the number of volume files written or read; negative values are the
// fourteen error codes, the same in every layer of the engine and in the library's interface.
//
// The error convention: a routine that meets a failure calls `record_failure` (which replaces
// any code recorded before) and returns; every caller tests `failed()` after each call that can
// record one and returns at once, so the first failure ends the operation.  No exception
// crosses the engine.  The record belongs to the operation; the routines that can fail are
// handed it, directly or through the stream they work on.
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

struct ErrorState {
    std::uint16_t error_flag = 0;  // 1 once a failure is recorded
    std::int16_t error_code = 0;   // the code recorded last; meaningful only while error_flag is 1
};

// Records a failure: replaces any code recorded before and sets the flag.
inline void record_failure(ErrorState& error, ResultCode code) {
    error.error_code = static_cast<std::int16_t>(code);
    error.error_flag = 1;
}

inline bool failed(const ErrorState& error) { return error.error_flag != 0; }

}  // namespace kelvo::engine

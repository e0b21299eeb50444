// English texts of the result codes, for hosts and users who do not read Polish.
//
// The library's own messages (KOMUNIKAT, kelvo::message) are Polish and stay so; these say the
// same in English, one per code, with the same mapping of codes out of range.
#pragma once

#include <cstdint>

namespace kelvo::engine {

// The English text of any code: codes of 0 or more give the success text, codes below -13
// that of -14 (other error).
const char* english_message_for(std::int32_t code);

}  // namespace kelvo::engine

// The fifteen English texts, indexed like the Polish table by the negated code.
#include "api/english_messages.h"

namespace kelvo::engine {
namespace {

const char* const kEnglish[] = {
    "Everything is all right.",
    "Cannot open the source file",
    "Cannot create the target file",
    "Read error",
    "Write error",
    "CRC error",
    "Damaged file",
    "Bad header checksum",
    "Unknown file format",
    "Out of memory",
    "Cannot close a file",
    "File too short",
    "Wrong password",
    "The user cancelled unpacking",
    "Other error",
};

static_assert(sizeof kEnglish / sizeof kEnglish[0] == 15, "one text per code, success included");

}  // namespace

const char* english_message_for(std::int32_t code) {
    if (code >= 0) code = 0;
    if (code < -13) code = -14;
    return kEnglish[-code];
}

}  // namespace kelvo::engine

// Where the password comes from: the terminal (-p), a file (--password-file), or the
// environment (KELVO_PASSWORD); never the command line, which other users can read in the
// process list.
//
// The password is an access check stored scrambled in the archive's header; the data is not
// encrypted.  When packing it must be storable: at most 15 bytes (longer ones would be cut
// without a word), and no control characters (some would scramble to the field's
// terminating zero).
#pragma once

#include <optional>
#include <string>

#include "command_line.h"

namespace kelvo::tool {

inline constexpr const char* PASSWORD_VARIABLE = "KELVO_PASSWORD";
inline constexpr std::size_t PASSWORD_MAX_BYTES = 15;

struct PasswordOutcome {
    std::string password;  // empty: none
    std::string error;     // not empty: it could not be obtained
    bool usage = false;    // the error is a refused password rather than a failure to read one
    bool from_environment = false;  // it came from KELVO_PASSWORD
};

// With -v, says where a password from the environment came from, since nothing else shows it.
void note_password_source(const PasswordOutcome& password);

PasswordOutcome obtain_password(const CommandLine& line, bool packing);

// Why a password cannot be stored, or nothing.
std::optional<std::string> password_problem(const std::string& password);

}  // namespace kelvo::tool

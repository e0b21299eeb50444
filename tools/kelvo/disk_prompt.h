// The command's answer to the library's question for a missing volume file.
//
// On a terminal it beeps, says which volume file is missing, where it was looked for, and
// reads the answer from the terminal (never from standard input): Enter or "r" tries again,
// "c" cancels.  Without a terminal it cancels at once, so the run ends with the library's code
// (13) instead of waiting; an archive read from standard input cannot have its further volumes
// found at all.  Why it cancelled is recorded, so that the final message says what happened
// rather than that a user cancelled.
#pragma once

#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

struct PromptRecord {
    enum class Cancel { none, by_user, no_terminal, from_stdin } why = Cancel::none;
    std::string volume_path;  // the volume asked for last
    int volume_index = 0;
    std::string where;  // its absolute path
};

// The handler writes into `record`, which must outlive the unpack it serves.
kelvo::PromptHandler make_disk_prompt(const std::string& archive, bool archive_from_stdin, PromptRecord& record);

// The message for an unpack that ended with KELVO_USER_ABORTED after `record`'s cancel;
// empty when the user cancelled (the library's text then says so).
std::string cancel_text(const std::string& archive, const PromptRecord& record);

}  // namespace kelvo::tool

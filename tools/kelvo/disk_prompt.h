// The command's answer to the library's question for a missing volume file.
//
// On a terminal it beeps, says which volume file is missing, where it was looked for and what
// the library said, and reads the answer from the terminal (never from standard input): Enter
// or "r" tries again, "c" cancels.  Without a terminal it says the same on standard error and
// cancels at once, so the run ends with the library's code (13) instead of waiting; an archive
// read from standard input cannot have its further volumes found at all.
#pragma once

#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

kelvo::PromptHandler make_disk_prompt(const std::string& archive, bool archive_from_stdin);

}  // namespace kelvo::tool

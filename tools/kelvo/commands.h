// The commands of kelvo, each in a file of its own; each returns the exit status.
#pragma once

#include <string>

#include "command_line.h"

namespace kelvo::tool {

int pack_command(const CommandLine& line);
int unpack_command(const CommandLine& line);  // unpack and test
int info_command(const CommandLine& line);

// --help, help COMMAND, COMMAND --help: the text on standard output; EXIT_USAGE for an unknown
// topic.
int help_command(const std::string& topic);
int version_command();
// The short usage note after a usage error, on standard error.
void usage_hint(const std::string& error);

// The status of a run over several files: that of the first file (in command-line order) that
// failed.
inline int combine_status(int so_far, int next) { return so_far != 0 ? so_far : next; }

}  // namespace kelvo::tool

// The command line of kelvo: the command, its operands and its options.
//
// Options may come before or after the operands, short ones may be grouped ("-fv") and take
// their value joined or separate ("-s10k", "-s 10k"), long ones take it after "=" or as the
// next argument; "--" ends the options.  Each command accepts only the options it uses, so a
// misplaced option is reported instead of being silently ignored.  Passwords are never
// options: -p only says "ask on the terminal".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::tool {

enum class Command { none, pack, unpack, info, test, help, version };

enum class PasswordSource { none, terminal, file };

struct CommandLine {
    Command command = Command::none;
    // FILEs or ARCHIVEs ("-" for standard input, also when none is given to pack, unpack or
    // test); for help, the command asked about.
    std::vector<std::string> operands;
    std::optional<std::string> output;  // -o
    std::optional<std::string> output_dir;  // -C
    std::optional<std::uint32_t> volume_size;  // -s
    PasswordSource password_source = PasswordSource::none;
    std::string password_file;
    bool force = false;
    bool keep_broken = false;
    bool remove_source = false;  // --rm (-k, --keep: false)
    bool to_stdout = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    unsigned jobs = 0;  // 0: the number of processors
    std::optional<int> level;         // -1 to -9, --fast, --best, --exact (0): the last one given
    std::optional<unsigned> threads;  // -T; 0: one per processor
    bool help = false;  // --help after a command
};

struct ParseOutcome {
    CommandLine line;
    std::string error;  // not empty: a usage error
};

ParseOutcome parse_command_line(const std::vector<std::string>& arguments);

const char* command_name(Command command);

}  // namespace kelvo::tool

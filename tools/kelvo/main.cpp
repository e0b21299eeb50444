// kelvo: the command-line tool over the library's C++ interface.
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "interrupt.h"
#include "output_files.h"
#include "translation.h"

namespace {

int run(int argc, char** argv) {
    using namespace kelvo::tool;
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        ParseOutcome parsed = parse_command_line(arguments);
        if (!parsed.error.empty()) {
            usage_hint(parsed.error);
            return EXIT_USAGE;
        }
        const CommandLine& line = parsed.line;
        Console::instance().configure(line.quiet, line.verbose);
        if (line.help) return help_command(command_name(line.command));
        switch (line.command) {
            case Command::help: return help_command(line.operands.empty() ? std::string() : line.operands[0]);
            case Command::version: return version_command();
            case Command::pack: return pack_command(line);
            case Command::unpack:
            case Command::test: return unpack_command(line);
            case Command::info: return info_command(line);
            case Command::none: break;
        }
        usage_hint(_("no command given"));
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        Console::instance().error(format(_("internal failure: %s"), e.what()));
        return EXIT_TOOL_FAILURE;
    }
}

}  // namespace

int main(int argc, char** argv) {
    kelvo::tool::remember_umask();
    // Before any other thread exists, so that every thread leaves the signals to the watcher.
    kelvo::tool::interrupt::start();
    kelvo::tool::start_translation();
    int status = run(argc, argv);
    kelvo::tool::interrupt::stop();
    return status;
}

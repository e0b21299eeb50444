// kelvo: the command-line tool over the library's C++ interface.
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>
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
    } catch (const std::bad_alloc&) {
        Console::instance().error(_("out of memory"));
        return EXIT_TOOL_FAILURE;
    } catch (const std::exception& e) {
        Console::instance().error(format(_("internal failure: %s"), e.what()));
        return EXIT_TOOL_FAILURE;
    }
}

}  // namespace

// The last word when even a message cannot be made (no memory left for it).
void say_plainly(const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(2, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

int main(int argc, char** argv) {
    using namespace kelvo::tool;
    try {
        remember_umask();
        start_translation();
        // Before any other thread exists, so that every thread leaves the signals to the watcher.
        if (!interrupt::start()) {
            int e = errno;
            Console::instance().error(format(_("cannot start: %s"), std::strerror(e)));
            return EXIT_TOOL_FAILURE;
        }
        int status = run(argc, argv);
        interrupt::stop();
        return status;
    } catch (...) {
        // Out of memory before or after the command ran (run() deals with its own failures).
        say_plainly("kelvo: out of memory\n");
        return EXIT_TOOL_FAILURE;
    }
}

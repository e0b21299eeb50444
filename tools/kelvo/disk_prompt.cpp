// Prompts for missing volume files.
#include "disk_prompt.h"

#include <cctype>

#include "console.h"
#include "names.h"
#include "terminal.h"

namespace kelvo::tool {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

kelvo::PromptAnswer ask(const std::string& archive, const kelvo::PromptRequest& request) {
    Console& console = Console::instance();
    const std::string where = absolute_path(request.volume_path);
    auto terminal = Terminal::open();
    if (!terminal) {
        console.error(archive + ": volume file " + request.volume_path + " is missing (looked for at " + where +
                      "); no terminal to ask for it");
        return kelvo::PromptAnswer::cancel;
    }
    console.erase_progress();
    std::string text = "\a";
    text += "kelvo: " + archive + ": volume file " + request.volume_path + " (volume " +
            std::to_string(request.volume_index) + ") is missing\n";
    text += "  looked for it at: " + where + "\n";
    text += "  " + request.text + (request.disk_prompt ? " (insert the disk that holds this file)\n"
                                                       : " (cannot open this file)\n");
    const std::string question = request.disk_prompt ? "  Insert the disk and press Enter, or type c to cancel [OK/c]: "
                                                     : "  Put the file there and press Enter to retry, or type c to cancel [R/c]: ";
    terminal->write(text);
    for (;;) {
        auto answer = terminal->read_line(question, true);
        if (!answer) {
            terminal->write("\n");
            return kelvo::PromptAnswer::cancel;
        }
        std::string a = lower(*answer);
        if (a.empty() || a == "r" || a == "retry" || a == "o" || a == "ok" || a == "y" || a == "yes")
            return kelvo::PromptAnswer::retry;
        if (a == "c" || a == "cancel" || a == "q" || a == "quit" || a == "n" || a == "no")
            return kelvo::PromptAnswer::cancel;
    }
}

}  // namespace

kelvo::PromptHandler make_disk_prompt(const std::string& archive, bool archive_from_stdin) {
    if (archive_from_stdin) {
        return [](const kelvo::PromptRequest&) {
            Console::instance().error(
                "-: the archive has further volumes, which cannot be found when volume 0 comes from standard input; "
                "unpack it by its file name");
            return kelvo::PromptAnswer::cancel;
        };
    }
    return [archive](const kelvo::PromptRequest& request) { return ask(archive, request); };
}

}  // namespace kelvo::tool

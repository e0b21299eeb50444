// Prompts for missing volume files.
#include "disk_prompt.h"

#include <cctype>

#include "console.h"
#include "names.h"
#include "terminal.h"
#include "translation.h"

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
        console.error(format(_("%s: volume file %s is missing (looked for at %s); no terminal to ask for it"), archive,
                             request.volume_path, where));
        return kelvo::PromptAnswer::cancel;
    }
    console.erase_progress();
    std::string text = "\a";
    text += "kelvo: " +
            format(_("%s: volume file %s (volume %s) is missing"), archive, request.volume_path,
                   std::to_string(request.volume_index)) +
            "\n";
    text += "  " + format(_("looked for it at: %s"), where) + "\n";
    // The floppy case names the file on the disk and the drive, as the library's prompt does.
    const std::string& v = request.volume_path;
    text += "  " +
            (request.disk_prompt && v.size() > 2
                 ? format(_("Insert the disk with the file %s into drive %s"), v.substr(2), v.substr(0, 2))
                 : format(_("Cannot open the file %s"), v)) +
            "\n";
    const std::string question =
        std::string("  ") + (request.disk_prompt ? _("Insert the disk and press Enter, or type c to cancel [OK/c]: ")
                                                 : _("Put the file there and press Enter to retry, or type c to cancel [R/c]: "));
    terminal->write(text);
    for (;;) {
        auto answer = terminal->read_line(question, true);
        if (!answer) {
            terminal->write("\n");
            return kelvo::PromptAnswer::cancel;
        }
        std::string a = lower(*answer);
        // The English keys and the Polish ones (ponów, tak; anuluj, nie) whatever the language.
        if (a.empty() || a == "r" || a == "retry" || a == "o" || a == "ok" || a == "y" || a == "yes" || a == "p" ||
            a == "t" || a == "tak")
            return kelvo::PromptAnswer::retry;
        if (a == "c" || a == "cancel" || a == "q" || a == "quit" || a == "n" || a == "no" || a == "a" || a == "nie")
            return kelvo::PromptAnswer::cancel;
    }
}

}  // namespace

kelvo::PromptHandler make_disk_prompt(const std::string& archive, bool archive_from_stdin) {
    if (archive_from_stdin) {
        return [](const kelvo::PromptRequest&) {
            Console::instance().error(
                _("-: the archive has further volumes, which cannot be found when volume 0 comes from standard input; "
                  "unpack it by its file name"));
            return kelvo::PromptAnswer::cancel;
        };
    }
    return [archive](const kelvo::PromptRequest& request) { return ask(archive, request); };
}

}  // namespace kelvo::tool

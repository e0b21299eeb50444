// Prompts for missing volume files.
#include "disk_prompt.h"

#include <cctype>

#include "console.h"
#include "names.h"
#include "shown_name.h"
#include "terminal.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

// Asks on the terminal whether to retry or cancel when a volume file is missing, and keeps what is
// needed to explain a cancel later. make_disk_prompt() returns the handler; each call of it fills
// the caller's PromptRecord and answers retry or cancel, and cancel_text() afterwards turns that
// record into a message. The handler holds the record by reference, so the record must outlive it.
std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of UTF-8 letters can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

kelvo::PromptAnswer ask(const std::string& archive, const kelvo::PromptRequest& request, PromptRecord& record) {
    Console& console = Console::instance();
    const std::string where = absolute_path(request.volume_path);
    // Filled in before the terminal is opened, so cancel_text() has the path and number even when
    // nobody can be asked.
    record.volume_path = request.volume_path;
    record.volume_index = request.volume_index;
    record.where = where;
    auto terminal = Terminal::open();
    if (!terminal) {
        record.why = PromptRecord::Cancel::no_terminal;
        return kelvo::PromptAnswer::cancel;
    }
    // Set before the answer is known, and it stays after a retry too, so `why` has meaning only
    // once the handler has returned cancel.
    record.why = PromptRecord::Cancel::by_user;
    console.erase_progress();
    std::string text = "\a";
    text += "kelvo: " +
            format(_("%s: volume file %s (volume %s) is missing"), shown_name(archive), shown_name(request.volume_path),
                   std::to_string(request.volume_index)) +
            "\n";
    text += "  " + format(_("looked for it at: %s"), shown_name(where)) + "\n";
    // The floppy case names the file on the disk and the drive, as the library's prompt does.
    const std::string& v = request.volume_path;
    // For a disk prompt the first two characters are taken as the drive: "A:DATA.001" becomes the
    // file "DATA.001" and the drive "A:". The size test makes sure a file name is left after them.
    text += "  " +
            (request.disk_prompt && v.size() > 2
                 ? format(_("Insert the disk with the file %s into drive %s"), shown_name(v.substr(2)),
                          shown_name(v.substr(0, 2)))
                 : format(_("Cannot open the file %s"), shown_name(v))) +
            "\n";
    const std::string question =
        std::string("  ") + (request.disk_prompt ? _("Insert the disk and press Enter, or type c to cancel [OK/c]: ")
                                                 : _("Put the file there and press Enter to retry, or type c to cancel [R/c]: "));
    terminal->write(text);
    // An answer that is not recognised repeats the question alone, without the text above it.
    for (;;) {
        auto answer = terminal->read_line(question, true);
        // No answer at all counts as cancel, since asking again could loop forever.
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

kelvo::PromptHandler make_disk_prompt(const std::string& archive, bool archive_from_stdin, PromptRecord& record) {
    if (archive_from_stdin) {
        // Cancels without opening the terminal. `where` is not set on this path, and cancel_text()
        // doesn't use it for from_stdin.
        return [&record](const kelvo::PromptRequest& request) {
            record.why = PromptRecord::Cancel::from_stdin;
            record.volume_path = request.volume_path;
            record.volume_index = request.volume_index;
            return kelvo::PromptAnswer::cancel;
        };
    }
    // The archive name is copied into the handler, so the caller's string need not live on.
    return [archive, &record](const kelvo::PromptRequest& request) { return ask(archive, request, record); };
}

std::string cancel_text(const std::string& archive, const PromptRecord& record) {
    switch (record.why) {
        case PromptRecord::Cancel::no_terminal:
            return format(_("%s: volume %s (%s) is missing (looked for at %s), and there is no terminal to ask for it"),
                          shown_name(archive), std::to_string(record.volume_index), shown_name(record.volume_path),
                          shown_name(record.where));
        case PromptRecord::Cancel::from_stdin:
            return format(_("%s: the archive has further volumes, which cannot be found when volume 0 comes from "
                            "standard input; unpack it by its file name"),
                          shown_name(archive));
        // Here the text is empty, so callers must be ready for a cancel without a message.
        case PromptRecord::Cancel::by_user:
        case PromptRecord::Cancel::none: break;
    }
    return {};
}

}  // namespace kelvo::tool

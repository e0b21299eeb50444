// Parsing of the command line into a CommandLine.
//
// A table says which options exist, what they take and which commands use them; the parser
// walks the arguments once.
#include "command_line.h"

#include <algorithm>
#include <cstdlib>

#include "kelvo/kelvo.hpp"
#include "shown_name.h"
#include "translation.h"
#include "volume_size.h"

namespace kelvo::tool {
namespace {

// Turns the argument list into a CommandLine, or into the text of the first usage error.
// parse_command_line() settles the command first, because apply() needs it to decide whether an
// option is allowed, then looks up each option in kOptions and hands it to apply(), which checks
// the value and stores it. Checks on combinations of options and operands wait until all arguments
// are read, since these may come in any order. The Uses values are single bits, so one table row
// can name several commands.
enum Uses : unsigned {
    FOR_PACK = 1,
    FOR_UNPACK = 2,
    FOR_INFO = 4,
    FOR_TEST = 8,
};

enum class Id {
    output,
    output_dir,
    size,
    password,
    password_file,
    force,
    jobs,
    quiet,
    verbose,
    keep_broken,
    to_stdout,
    keep,
    remove,
    json,
    level,
    fast,
    best,
    exact,
    threads,
    help,
    version
};

// One row of the option table. Rows may share an Id, in which case apply() tells them apart by
// short_name, as it does for the digits.
struct OptionRule {
    char short_name;  // 0: none
    const char* long_name;  // null: none
    bool takes_value;
    Id id;
    // A union of Uses bits. 0 matches no command, so such an option needs an exception in apply(),
    // as --version has.
    unsigned uses;
};

// The lookups run through the whole table without stopping at a match, so a later row with the
// same name would win over an earlier one; names must stay unique. The order of the rows does not
// matter otherwise.
constexpr OptionRule kOptions[] = {
    {'o', "output", true, Id::output, FOR_PACK | FOR_UNPACK},
    {'C', "output-dir", true, Id::output_dir, FOR_PACK | FOR_UNPACK},
    {'s', "size", true, Id::size, FOR_PACK},
    {'p', "password", false, Id::password, FOR_PACK | FOR_UNPACK | FOR_TEST},
    {0, "password-file", true, Id::password_file, FOR_PACK | FOR_UNPACK | FOR_TEST},
    {'f', "force", false, Id::force, FOR_PACK | FOR_UNPACK},
    {'j', "jobs", true, Id::jobs, FOR_PACK},
    {'q', "quiet", false, Id::quiet, FOR_PACK | FOR_UNPACK | FOR_TEST | FOR_INFO},
    {'v', "verbose", false, Id::verbose, FOR_PACK | FOR_UNPACK | FOR_TEST},
    {0, "keep-broken", false, Id::keep_broken, FOR_UNPACK},
    {'c', "stdout", false, Id::to_stdout, FOR_PACK | FOR_UNPACK},
    {'k', "keep", false, Id::keep, FOR_PACK | FOR_UNPACK},
    {0, "rm", false, Id::remove, FOR_PACK | FOR_UNPACK},
    {0, "json", false, Id::json, FOR_INFO},
    {'1', nullptr, false, Id::level, FOR_PACK},
    {'2', nullptr, false, Id::level, FOR_PACK},
    {'3', nullptr, false, Id::level, FOR_PACK},
    {'4', nullptr, false, Id::level, FOR_PACK},
    {'5', nullptr, false, Id::level, FOR_PACK},
    {'6', nullptr, false, Id::level, FOR_PACK},
    {'7', nullptr, false, Id::level, FOR_PACK},
    {'8', nullptr, false, Id::level, FOR_PACK},
    {'9', nullptr, false, Id::level, FOR_PACK},
    {0, "fast", false, Id::fast, FOR_PACK},
    {0, "best", false, Id::best, FOR_PACK},
    {0, "exact", false, Id::exact, FOR_PACK},
    {'T', "threads", true, Id::threads, FOR_PACK},
    {'h', "help", false, Id::help, FOR_PACK | FOR_UNPACK | FOR_TEST | FOR_INFO},
    {'V', "version", false, Id::version, 0},
};

// Gives the bit to test against OptionRule::uses. Help, version and none give 0, which no mask can
// match, so apply() lets the help command through before it makes the test.
unsigned uses_of(Command c) {
    switch (c) {
        case Command::pack: return FOR_PACK;
        case Command::unpack: return FOR_UNPACK;
        case Command::info: return FOR_INFO;
        case Command::test: return FOR_TEST;
        default: return 0;
    }
}

// Matches whole words, case included. There is no word for Command::version, which is reached
// through --version or -V.
std::optional<Command> command_of(const std::string& word) {
    if (word == "pack") return Command::pack;
    if (word == "unpack") return Command::unpack;
    if (word == "info") return Command::info;
    if (word == "test") return Command::test;
    if (word == "help") return Command::help;
    return std::nullopt;
}

// Applies one option; returns an error text or "".
std::string apply(CommandLine& line, const OptionRule& rule, const std::string& shown, const std::string& value) {
    // With unpack, -j has uses 1 and the command's bit is 2; 1 & 2 is 0, so the option is refused.
    // After the help command every known option passes this test, though its value is still
    // checked below.
    if (line.command != Command::help && (rule.uses & uses_of(line.command)) == 0 && rule.id != Id::help &&
        rule.id != Id::version)
        return format(_("option %s is not used by '%s'"), shown_name(shown), command_name(line.command));
    switch (rule.id) {
        case Id::output:
            if (value.empty()) return format(_("option %s needs a file name"), shown_name(shown));
            line.output = value;
            break;
        case Id::output_dir:
            if (value.empty()) return format(_("option %s needs a directory"), shown);
            line.output_dir = value;
            break;
        case Id::size: {
            std::string error;
            auto size = parse_volume_size(value, error);
            if (!size) return error;
            line.volume_size = *size;
            break;
        }
        case Id::password:
            // Each of the two password cases looks for the other's mark, so the clash is found in
            // either order. Repeating the same option is allowed.
            if (line.password_source == PasswordSource::file) return _("-p and --password-file exclude each other");
            line.password_source = PasswordSource::terminal;
            break;
        case Id::password_file:
            if (line.password_source == PasswordSource::terminal) return _("-p and --password-file exclude each other");
            if (value.empty()) return format(_("option %s needs a file name"), shown_name(shown));
            line.password_source = PasswordSource::file;
            line.password_file = value;
            break;
        case Id::force: line.force = true; break;
        case Id::jobs: {
            char* end = nullptr;
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // strtoul would accept a sign and wrap "-1" to a huge number, so signs are refused by
            // hand. "12x" stops at the x and fails the *end test; a number too large for the type
            // comes back as ULONG_MAX and fails the upper limit.
            if (value.empty() || *end != 0 || n == 0 || n > 1024 || value[0] == '-' || value[0] == '+')
                return format(_("option %s needs a number of jobs from 1 to 1024, not '%s'"), shown_name(shown), shown_name(value));
            line.jobs = static_cast<unsigned>(n);
            break;
        }
        // -q and -v cancel each other, so the last one counts and both are never set together:
        // "-qv" ends up verbose.
        case Id::quiet:
            line.quiet = true;
            line.verbose = false;
            break;
        case Id::verbose:
            line.verbose = true;
            line.quiet = false;
            break;
        case Id::keep_broken: line.keep_broken = true; break;
        case Id::to_stdout: line.to_stdout = true; break;
        case Id::keep: line.remove_source = false; break;
        case Id::remove: line.remove_source = true; break;
        case Id::json: line.json = true; break;
        // The digit is the level: for the row '7', '7' - '0' gives 7.
        case Id::level: line.level = rule.short_name - '0'; break;
        case Id::fast: line.level = 1; break;
        case Id::best: line.level = 9; break;
        // Level 0 is a real choice, distinct from an empty optional, so code using the level must
        // test has_value() and not the number.
        case Id::exact: line.level = 0; break;
        case Id::threads: {
            char* end = nullptr;
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // Unlike for jobs, 0 is valid here. The test for an empty value is therefore
            // essential: strtoul turns "" into 0 with *end at the terminator, which would pass as
            // one thread per processor.
            if (value.empty() || *end != 0 || n > kelvo::MAX_THREADS || value[0] == '-' || value[0] == '+')
                return format(_("option %s needs a number of threads from 0 (one per processor) to %s, not '%s'"),
                              shown_name(shown), std::to_string(kelvo::MAX_THREADS), shown_name(value));
            line.threads = static_cast<unsigned>(n);
            break;
        }
        case Id::help: line.help = true; break;
        // Replaces the command already chosen, so "pack -V" becomes a version run.
        case Id::version: line.command = Command::version; break;
    }
    return {};
}

}  // namespace

// The names are literals, so the pointer stays valid for the whole run. Command::none gives "" and
// not null.
const char* command_name(Command command) {
    switch (command) {
        case Command::pack: return "pack";
        case Command::unpack: return "unpack";
        case Command::info: return "info";
        case Command::test: return "test";
        case Command::help: return "help";
        case Command::version: return "version";
        case Command::none: break;
    }
    return "";
}

// Stops at the first error, leaving `line` only partly filled, so callers must look at `error`
// before using it.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments) {
    ParseOutcome out;
    CommandLine& line = out.line;
    std::size_t i = 0;
    // Before the command only --help and --version make sense.
    if (i < arguments.size()) {
        const std::string& first = arguments[i];
        // Returns at once, so anything after the option is neither read nor checked.
        if (first == "--help" || first == "-h") {
            line.command = Command::help;
            return out;
        }
        if (first == "--version" || first == "-V") {
            line.command = Command::version;
            return out;
        }
        auto command = command_of(first);
        if (!command) {
            // An empty first argument is tested before first[0] and gets the same message as a
            // leading option.
            out.error = first.empty() || first[0] == '-' ? std::string(_("a command must come first (pack, unpack, info, test or help)"))
                                                         : format(_("unknown command '%s'"), shown_name(first));
            return out;
        }
        line.command = *command;
        ++i;
    } else {
        out.error = _("no command given");
        return out;
    }

    bool options_ended = false;
    for (; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // A lone "-" is an operand, standing for standard input, and so is an empty argument.
        // After "--" even "-f" is taken as a file name.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            // Optional, to tell "--output=" (an empty value, which apply() refuses) from
            // "--output" (no value yet, so the next argument is taken). It also lets "--force=" be
            // reported as taking no value.
            std::optional<std::string> value;
            // Only the first "=" splits: "--output=a=b" gives the name "output" and the value
            // "a=b".
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            const OptionRule* rule = nullptr;
            // The full name must match; a shortened form such as "--out" is unknown.
            for (const auto& s : kOptions)
                if (s.long_name != nullptr && name == s.long_name) rule = &s;
            if (rule == nullptr) {
                out.error = format(_("unknown option '%s'"), shown_name("--" + name));
                return out;
            }
            if (rule->takes_value && !value) {
                if (i + 1 >= arguments.size()) {
                    out.error = format(_("option %s needs a value"), shown_name("--" + name));
                    return out;
                }
                // The next argument is taken whatever it looks like: "--output --force" names a
                // file "--force". The increment keeps the main loop from reading it again.
                value = arguments[++i];
            } else if (!rule->takes_value && value) {
                out.error = format(_("option %s takes no value"), shown_name("--" + name));
                return out;
            }
            out.error = apply(line, *rule, "--" + name, value.value_or(""));
            if (!out.error.empty()) return out;
            continue;
        }
        // A group of short options.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionRule* rule = nullptr;
            for (const auto& s : kOptions)
                if (s.short_name != 0 && s.short_name == arg[k]) rule = &s;
            if (rule == nullptr) {
                out.error = format(_("unknown option '%s'"), shown_name(std::string("-") + arg[k]));
                return out;
            }
            std::string shown = std::string("-") + arg[k];
            std::string value;
            if (rule->takes_value) {
                // The first option that takes a value claims the rest of the group: in "-fvs10k",
                // f and v are applied, then s gets "10k". If nothing follows it, as in "-fs 10k",
                // the next argument is used.
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    out.error = format(_("option %s needs a value"), shown_name(shown));
                    return out;
                }
                // Ends the group; otherwise the characters of the value would be read as further
                // options.
                k = arg.size();
            }
            out.error = apply(line, *rule, shown, value);
            if (!out.error.empty()) return out;
        }
    }

    // Must come before the operand checks: "pack --help" is valid without files, and help without
    // a topic must not receive the "-" added below.
    if (line.help || line.command == Command::help || line.command == Command::version) return out;
    if (line.operands.empty()) {
        // Without a file: standard input, as with gzip; info finds volumes by the archive's name.
        if (line.command == Command::info) {
            out.error = format(_("'%s' needs at least one ARCHIVE"), command_name(line.command));
            return out;
        }
        // Added before the checks that follow, so they treat implied standard input like a typed
        // "-".
        line.operands.push_back("-");
    }
    if (std::count(line.operands.begin(), line.operands.end(), "-") > 1) {
        out.error = _("standard input ('-') can be read only once");
        return out;
    }
    if (line.output && line.operands.size() > 1) {
        // The count is passed twice: as a number to choose the grammatical form, and as text to
        // fill in the %s.
        out.error = format(plural("-o names one output, but %s input is given", "-o names one output, but %s inputs are given",
                                  line.operands.size()),
                           std::to_string(line.operands.size()));
        return out;
    }
    if (line.output && line.to_stdout) {
        out.error = _("-o and -c exclude each other");
        return out;
    }
    if (line.output_dir && (line.output || line.to_stdout)) {
        // -o together with -c was refused just above, so exactly one of them is set here and the
        // message names the right one.
        out.error = line.output ? _("-C and -o exclude each other: -o names the output itself")
                                : _("-C and -c exclude each other");
        return out;
    }
    if (line.remove_source && line.to_stdout) {
        out.error = _("--rm removes the input once its output file has been checked, and -c writes no file; "
                      "they exclude each other");
        return out;
    }
    // Only pack is limited to one operand here; unpack may send several archives to standard
    // output.
    if (line.command == Command::pack && line.to_stdout && line.operands.size() > 1) {
        out.error = _("-c writes one archive to standard output, but several FILEs are given");
        return out;
    }
    // Tests whether -s was given at all, not its size.
    if (line.command == Command::pack && line.to_stdout && line.volume_size) {
        out.error = _("an archive on standard output has one volume: -s needs an archive file (-o)");
        return out;
    }
    if (line.keep_broken && line.to_stdout) {
        out.error = _("--keep-broken concerns an output file, not standard output (-c)");
        return out;
    }
    // The default "-" is never added for info, so one found here was typed by the user.
    if (line.command == Command::info) {
        for (const auto& f : line.operands)
            if (f == "-") {
                out.error = _("info needs the archive's file name, since its volumes are found by that name");
                return out;
            }
    }
    return out;
}

}  // namespace kelvo::tool

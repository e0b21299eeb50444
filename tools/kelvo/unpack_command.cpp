// kelvo unpack and kelvo test: each ARCHIVE decoded in full and its CRC checked.
//
// unpack writes into a temporary file beside the target and renames it into place only after
// the library has checked the CRC, so a failed or interrupted unpack leaves an existing file
// of the target's name as it was; the temporary file is removed, or with --keep-broken
// renamed to the target's name.  The target gets the permission bits and modification time
// of volume 0.  test decodes the same way with the data thrown away; -c sends it to standard
// output; "-", or no ARCHIVE at all, reads volume 0 from standard input (an archive of one
// volume) and writes to standard output unless -o names the output.  -C puts the outputs into
// a directory; --rm removes the archive's volumes once the output is in place.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "console.h"
#include "disk_prompt.h"
#include "exit_status.h"
#include "failure_text.h"
#include "interrupt.h"
#include "kelvo/kelvo.hpp"
#include "names.h"
#include "numbers.h"
#include "output_files.h"
#include "password.h"
#include "source_removal.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr const char* PROMPT_CAPTION = "kelvo";

bool write_stdout(const std::uint8_t* data, std::size_t size) { return write_standard_output(data, size); }

enum class Output { file, standard_output, discard };

struct UnpackRun {
    const CommandLine* line = nullptr;
    std::string password;
    bool password_from_environment = false;
    bool testing = false;
};

int unpack_one(const UnpackRun& run, const std::string& archive) {
    Console& console = Console::instance();
    const CommandLine& line = *run.line;
    const bool from_stdin = archive == "-";

    // A directory is no archive: kelvo does not recurse into directories.
    struct stat archive_stat{};
    if (!from_stdin && ::stat(archive.c_str(), &archive_stat) == 0 && S_ISDIR(archive_stat.st_mode)) {
        console.error(format(_("%s: is a directory"), archive));
        return EXIT_USAGE;
    }

    Output output = Output::file;
    std::string target;
    if (run.testing) output = Output::discard;
    else if (line.to_stdout || (from_stdin && !line.output && !line.output_dir)) output = Output::standard_output;
    else if (line.output) target = *line.output;
    else if (from_stdin) {
        console.error(_("standard input has no name to unpack into -C DIR: name the output with -o instead"));
        return EXIT_USAGE;
    } else if (auto derived = default_target_name(archive))
        target = line.output_dir ? join_path(*line.output_dir, file_name_of(*derived)) : *derived;
    else {
        console.error(format(_("%s: the name does not end in .kel, so the output's name is unknown; give it with -o"), archive));
        return EXIT_USAGE;
    }

    kelvo::ArchiveInfo info;
    if (!from_stdin) {
        if (::stat(archive.c_str(), &archive_stat) != 0) {
            int e = errno;
            console.error(format(_("%s: %s"), failure_text(archive, KELVO_SOURCE_OPEN_ERROR, "", false), std::strerror(e)));
            return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
        }
        // A pipe would lose the header to this look.
        if (S_ISREG(archive_stat.st_mode)) {
            info = kelvo::read_info(archive);
            if (info.code != 0) {
                console.error(truncated_archive_text(archive, info.code).value_or(failure_text(archive, info.code, "", false)));
                return exit_status_of(info.code);
            }
            // A password where none is needed may mean the wrong archive, or a forgotten
            // KELVO_PASSWORD.
            if (!info.has_password && !run.password.empty())
                console.note(run.password_from_environment
                                 ? format(_("%s: warning: the archive has no password; the one in %s is not used"), archive,
                                          PASSWORD_VARIABLE)
                                 : format(_("%s: warning: the archive has no password; the one given is not used"), archive));
        }
    }

    if (output == Output::file) {
        bool replaces_input = !from_stdin && same_file(target, archive);
        // Standard input may be the very file the output would replace (-o a.kel < a.kel).
        struct stat input, output_stat;
        if (from_stdin && ::fstat(0, &input) == 0 && ::stat(target.c_str(), &output_stat) == 0 &&
            input.st_dev == output_stat.st_dev && input.st_ino == output_stat.st_ino)
            replaces_input = true;
        for (const kelvo::VolumeInfo& v : info.volumes)
            if (same_file(target, v.path)) replaces_input = true;
        if (replaces_input) {
            console.error(format(_("%s: the output would replace the archive it is unpacked from"), target));
            return EXIT_REFUSED;
        }
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                console.error(format(_("%s: is a directory"), target));
                return EXIT_REFUSED;
            }
            if (!line.force) {
                console.error(format(_("%s: already exists; not overwritten (use -f to overwrite it)"), target));
                return EXIT_REFUSED;
            }
        }
    }

    std::string temporary;
    std::uint64_t cleanup_id = 0;
    if (output == Output::file) {
        std::string error;
        auto made = make_temporary_file(target, error);
        if (!made) {
            console.error(target + ": " + error);
            return EXIT_TOOL_FAILURE;
        }
        temporary = *made;
        cleanup_id = interrupt::add_file(temporary, line.keep_broken ? target : std::string(), line.force);
    }

    const std::string shown = from_stdin ? std::string("-") : archive;
    kelvo::UnpackOptions options;
    options.password = run.password;
    options.caption = PROMPT_CAPTION;
    PromptRecord prompted;
    options.prompt = make_disk_prompt(shown, from_stdin, prompted);
    options.overwrite = true;  // the temporary file is ours, made empty above
    if (from_stdin) options.archive_fd = 0;
    if (output == Output::standard_output) options.output = write_stdout;
    if (output == Output::discard) options.output = [](const std::uint8_t*, std::size_t) { return true; };
    std::uint64_t reported = 0;
    options.progress = [&reported](std::uint64_t done, std::uint64_t total) {
        Console& c = Console::instance();
        c.set_total(total);
        c.add_progress(done - reported);
        reported = done;
    };
    // Where an archive on standard input begins, to tell how much of it there was.
    std::optional<std::uint64_t> stdin_bytes;
    if (from_stdin) {
        struct stat st;
        off_t start = ::lseek(0, 0, SEEK_CUR);
        if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && start >= 0 && start <= st.st_size)
            stdin_bytes = static_cast<std::uint64_t>(st.st_size - start);
    }
    console.start_progress(shown, info.code == 0 ? info.plain_size : 0, 1);
    kelvo::Result result = kelvo::unpack(from_stdin ? std::string("-") : archive, temporary, options);
    console.end_progress();

    if (!result.ok()) {
        if (!temporary.empty()) {
            if (line.keep_broken) {
                // The temporary file's 0600 was for its time under a temporary name.
                std::string ignored;
                set_default_mode(temporary, ignored);
                int r = line.force ? ::rename(temporary.c_str(), target.c_str()) : rename_noreplace(temporary, target);
                // Should the rename fail, it stays under its temporary name.
                console.error(format(_("%s: the incomplete output is kept as %s"), target, r == 0 ? target : temporary));
            } else {
                ::unlink(temporary.c_str());
            }
            interrupt::remove(cleanup_id);
        }
        if (result.code == KELVO_WRITE_ERROR && output == Output::standard_output && standard_output_error() != 0) {
            console.error(standard_output_failure_text());
            return EXIT_TOOL_FAILURE;
        }
        std::string volume = concerns_volume(result.code) && result.volume_index > 0 ? result.volume_path : "";
        // The only file the unpack writes is the output: a write error is its, not the archive's.
        std::string text = result.code == KELVO_WRITE_ERROR && output == Output::file
                               ? failure_text(target, result.code, "", false)
                               : failure_text(shown, result.code, volume, false);
        if (result.error) text = format(_("%s: %s"), text, result.error.message());
        if (result.code == KELVO_USER_ABORTED) {
            if (std::string why = cancel_text(shown, prompted); !why.empty()) text = why;
        }
        auto truncated = from_stdin ? truncated_stream_text(shown, result.code, result.packed_size != 0 || result.plain_size != 0
                                                                                     ? result.packed_size + 40
                                                                                     : 0,
                                                            stdin_bytes)
                                    : truncated_archive_text(archive, result.code);
        if (truncated) text = *truncated;
        if (result.code == KELVO_WRONG_PASSWORD && run.password.empty())
            text += _("; the archive has a password: give it with -p, --password-file or KELVO_PASSWORD");
        console.error(text);
        return exit_status_of(result.code);
    }

    if (!temporary.empty()) {
        std::string error;
        // Data from standard input has no volume 0 to take its mode from.
        bool ok = from_stdin ? set_default_mode(temporary, error) : copy_metadata(archive_stat, temporary, error);
        int status = EXIT_OK;
        if (!ok) {
            console.error(target + ": " + error);
            status = EXIT_TOOL_FAILURE;
        } else {
            int r = line.force ? ::rename(temporary.c_str(), target.c_str()) : rename_noreplace(temporary, target);
            if (r != 0) {
                int e = errno;
                status = e == EEXIST ? EXIT_REFUSED : EXIT_TOOL_FAILURE;
                console.error(e == EEXIST ? format(_("%s: appeared meanwhile; not overwritten"), target)
                                          : format(_("%s: cannot move the output into place: %s"), target, std::strerror(e)));
            }
        }
        if (status != EXIT_OK) ::unlink(temporary.c_str());
        interrupt::remove(cleanup_id);
        if (status != EXIT_OK) return status;
    }

    const unsigned count = static_cast<unsigned>(result.volumes());
    const std::string volumes = format(plural("%s volume", "%s volumes", count), std::to_string(count));
    if (run.testing) {
        console.note(format(_("%s: OK (%s, %s)"), shown, volumes, human_bytes(result.plain_size)));
    } else if (console.verbose()) {
        console.note(format(_("%s -> %s: %s, %s unpacked into %s"), shown,
                            output == Output::file ? target : std::string(_("standard output")), volumes,
                            human_bytes(result.packed_size + 40), human_bytes(result.plain_size)));
    }
    // The unpacked file is in place and its CRC checked: the archive may go.
    if (line.remove_source && output == Output::file && !from_stdin) return remove_unpacked_archive(archive, result.volumes());
    return EXIT_OK;
}

}  // namespace

int unpack_command(const CommandLine& line) {
    Console& console = Console::instance();
    PasswordOutcome password = obtain_password(line, false);
    if (!password.error.empty()) {
        console.error(password.error);
        return password.usage ? EXIT_USAGE : EXIT_TOOL_FAILURE;
    }
    note_password_source(password);
    UnpackRun run;
    run.line = &line;
    run.password_from_environment = password.from_environment;
    run.password = password.password;
    run.testing = line.command == Command::test;
    std::string error;
    if (line.output_dir && !directory_exists(*line.output_dir, error)) {
        usage_hint(error);
        return EXIT_USAGE;
    }
    const bool stdin_used = std::find(line.operands.begin(), line.operands.end(), "-") != line.operands.end();
    if (stdin_used && ::isatty(0) == 1) {
        console.error(_("standard input is a terminal, not an archive; redirect it from the archive"));
        return EXIT_USAGE;
    }
    int status = EXIT_OK;
    for (const std::string& archive : line.operands) status = combine_status(status, unpack_one(run, archive));
    return status;
}

}  // namespace kelvo::tool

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
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "console.h"
#include "disk_prompt.h"
#include "exit_status.h"
#include "failure_text.h"
#include "interrupt.h"
#include "interrupted_runs.h"
#include "kelvo/kelvo.hpp"
#include "names.h"
#include "numbers.h"
#include "output_files.h"
#include "password.h"
#include "shown_name.h"
#include "source_removal.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr const char* PROMPT_CAPTION = "kelvo";

bool write_stdout(const std::uint8_t* data, std::size_t size) { return write_standard_output(data, size); }

enum class Output { file, standard_output, discard };

// The temporary output of one unpack, noted for the cleanup after a signal; removed when it
// goes out of scope unless it was moved into place (or kept) first.  The destructor allocates
// nothing, since it also runs when memory has run out.
struct TemporaryOutput {
    int directory = -1;
    std::optional<TemporaryFile> file;
    std::uint64_t id = 0;
    bool done = false;
    ~TemporaryOutput() {
        if (file && !done) ::unlinkat(directory, file->name.c_str(), 0);
        interrupt::remove(id);
    }
};

// Whether the temporary file's name still reaches the file written through its descriptor: in
// a directory that others may write, someone could have put another file there.
bool still_ours(int directory, const TemporaryFile& temporary) {
    struct stat by_name, by_fd;
    return ::fstatat(directory, temporary.name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(temporary.fd.get(), &by_fd) == 0 && by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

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
        console.error(format(_("%s: is a directory"), shown_name(archive)));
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
        console.error(format(_("%s: the name does not end in .kel, so the output's name is unknown; give it with -o"), shown_name(archive)));
        return EXIT_USAGE;
    }

    kelvo::ArchiveInfo info;
    if (!from_stdin) {
        put_right_interrupted_runs(archive);
        if (::stat(archive.c_str(), &archive_stat) != 0) {
            int e = errno;
            console.error(format(_("%s: %s"), failure_text(archive, KELVO_SOURCE_OPEN_ERROR, "", false), std::strerror(e)));
            return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
        }
        // A pipe or a device at the archive's name would be read without end, or lose the
        // header to the look below; standard input is the way to unpack from a pipe.
        if (!S_ISREG(archive_stat.st_mode)) {
            console.error(format(_("%s: not a regular file; to unpack from a pipe, give '-' and redirect standard "
                                   "input"),
                                 shown_name(archive)));
            return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
        }
        info = kelvo::read_info(archive);
        if (info.code != 0) {
            console.error(truncated_archive_text(archive, info.code).value_or(failure_text(archive, info.code, "", false)));
            return exit_status_of(info.code);
        }
        // A password where none is needed may mean the wrong archive, or a forgotten
        // KELVO_PASSWORD.
        if (!info.has_password && !run.password.empty())
            console.note(run.password_from_environment
                             ? format(_("%s: warning: the archive has no password; the one in %s is not used"),
                                      shown_name(archive), PASSWORD_VARIABLE)
                             : format(_("%s: warning: the archive has no password; the one given is not used"),
                                      shown_name(archive)));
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
            console.error(format(_("%s: the output would replace the archive it is unpacked from"), shown_name(target)));
            return EXIT_REFUSED;
        }
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                console.error(format(_("%s: is a directory"), shown_name(target)));
                return EXIT_REFUSED;
            }
            if (!line.force) {
                console.error(format(_("%s: already exists; not overwritten (use -f to overwrite it)"), shown_name(target)));
                return EXIT_REFUSED;
            }
        }
    }

    // The output goes into a temporary file of ours beside the target, written through its
    // descriptor; the library never opens the target by any name.
    Descriptor directory;
    TemporaryOutput temporary;
    const std::string target_name = file_name_of(target);
    if (output == Output::file) {
        std::string error;
        auto opened = open_output_directory(target, error);
        if (opened) {
            directory = std::move(*opened);
            temporary.directory = directory.get();
            const std::string kept =
                "kelvo: " + format(_("interrupted; the incomplete output is kept as %s"), shown_name(target)) + "\n";
            interrupt::Registration registration;
            temporary.file = make_temporary_file(directory.get(), directory_of(target), error);
            if (temporary.file) {
                const std::string left = "kelvo: " +
                                         format(_("interrupted; the incomplete output is kept as %s"),
                                                shown_name(directory_of(target) + "/" + temporary.file->name)) +
                                         "\n";
                temporary.id = registration.add_file(directory.get(), temporary.file->name, temporary.file->fd.get(),
                                                     line.keep_broken ? target_name : std::string(), line.force, kept, left);
                if (temporary.id == 0) error = std::strerror(ENOMEM);
            }
        }
        if (!temporary.file || temporary.id == 0) {
            console.error(format(_("%s: %s"), shown_name(target), error));
            return EXIT_TOOL_FAILURE;
        }
    }

    const std::string shown = from_stdin ? std::string("-") : archive;
    kelvo::UnpackOptions options;
    options.password = run.password;
    options.caption = PROMPT_CAPTION;
    PromptRecord prompted;
    options.prompt = make_disk_prompt(shown, from_stdin, prompted);
    if (from_stdin) options.archive_fd = 0;
    int write_error = 0;
    if (output == Output::file) {
        const int fd = temporary.file->fd.get();
        options.output = [fd, &write_error](const std::uint8_t* data, std::size_t size) {
            if (write_all(fd, data, size)) return true;
            write_error = errno;
            return false;
        };
    }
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
    kelvo::Result result = kelvo::unpack(from_stdin ? std::string("-") : archive, target, options);
    console.end_progress();

    if (!result.ok()) {
        if (temporary.file && line.keep_broken && still_ours(directory.get(), *temporary.file)) {
            const std::string& name = temporary.file->name;
            // The temporary file's 0600 was for its time under a temporary name.
            std::string ignored;
            set_default_mode(temporary.file->fd.get(), target, ignored);
            int r = line.force ? ::renameat(directory.get(), name.c_str(), directory.get(), target_name.c_str())
                               : rename_noreplace_at(directory.get(), name, directory.get(), target_name);
            // Should the rename fail, it stays under its temporary name.
            temporary.done = true;
            console.error(format(_("%s: the incomplete output is kept as %s"), shown_name(target),
                                 shown_name(r == 0 ? target : directory_of(target) + "/" + name)));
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
        else if (result.code == KELVO_WRITE_ERROR && write_error != 0) text = format(_("%s: %s"), text, std::strerror(write_error));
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

    if (temporary.file) {
        const int fd = temporary.file->fd.get();
        const std::string& name = temporary.file->name;
        std::string error;
        // Data from standard input has no volume 0 to take its mode from.
        if (from_stdin ? !set_default_mode(fd, target, error) : !copy_metadata(archive_stat, fd, target, error)) {
            console.error(error);
            return EXIT_TOOL_FAILURE;
        }
        if (::fsync(fd) != 0) {
            int e = errno;
            console.error(format(_("%s: cannot write the output to the disk: %s"), shown_name(target), std::strerror(e)));
            return EXIT_TOOL_FAILURE;
        }
        if (!still_ours(directory.get(), *temporary.file)) {
            temporary.done = true;  // whatever is at that name now is not ours to remove
            console.error(format(_("%s: the temporary file was replaced by someone else; the output is not moved into "
                                   "place"),
                                 shown_name(target)));
            return EXIT_TOOL_FAILURE;
        }
        int r = line.force ? ::renameat(directory.get(), name.c_str(), directory.get(), target_name.c_str())
                           : rename_noreplace_at(directory.get(), name, directory.get(), target_name);
        if (r != 0) {
            int e = errno;
            console.error(e == EEXIST ? format(_("%s: appeared meanwhile; not overwritten"), shown_name(target))
                                      : format(_("%s: cannot move the output into place: %s"), shown_name(target),
                                               std::strerror(e)));
            return e == EEXIST ? EXIT_REFUSED : EXIT_TOOL_FAILURE;
        }
        temporary.done = true;
    }

    const unsigned count = static_cast<unsigned>(result.volumes());
    const std::string volumes = format(plural("%s volume", "%s volumes", count), std::to_string(count));
    if (run.testing) {
        console.note(format(_("%s: OK (%s, %s)"), shown_name(shown), volumes, human_bytes(result.plain_size)));
    } else if (console.verbose()) {
        console.note(format(_("%s -> %s: %s, %s unpacked into %s"), shown_name(shown),
                            output == Output::file ? shown_name(target) : std::string(_("standard output")), volumes,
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

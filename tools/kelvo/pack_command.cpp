// kelvo pack: each FILE into an archive of its own, N files at a time.
//
// The library writes the volumes of an archive into a private temporary directory beside the
// archive's final place; only when it has succeeded are the volumes given the source's
// permission bits and modification time and renamed into place.  So an interrupted or failed
// pack leaves no partial archive, and an existing archive or volume is replaced only with -f
// (never when it is the source itself).  Each file packs on a context of its own, so the
// files of one run pack in parallel.
//
// Standard input ("-", or no FILE at all) is read through a reader, since it may be a pipe;
// its archive goes to standard output, unless -o names one.  An archive on standard output
// (-c, or standard input's) goes through a temporary file without a name and is copied out
// once complete (archive_to_stdout.h).  With --rm a source is removed once its archive has
// been verified (source_removal.h).
#include <algorithm>
#include <memory>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "failure_text.h"
#include "interrupt.h"
#include "kelvo/kelvo.hpp"
#include "names.h"
#include "numbers.h"
#include "output_files.h"
#include "archive_to_stdout.h"
#include "password.h"
#include "source_removal.h"
#include "standard_input.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr int LAST_VOLUME = 999;

struct PackSettings {
    // Without -s the archive is not split at all (see kelvo::NO_SPLIT).
    std::uint32_t volume_size = kelvo::NO_SPLIT;
    std::string password;
    bool force = false;
    bool remove_source = false;
};

std::string ratio_text(std::uint64_t plain, std::uint64_t archive_bytes) {
    if (plain == 0) return _("empty");
    return percent(archive_bytes, plain);
}

// One FILE and where its archive goes.
struct PackJob {
    std::string source;     // "-": standard input
    std::string archive;    // empty: standard output
    bool from_stdin() const { return source == "-"; }
    bool to_stdout() const { return archive.empty(); }
};

kelvo::PlainSource source_of(const PackJob& job) {
    if (!job.from_stdin()) return kelvo::PlainSource::from_file(job.source);
    return kelvo::PlainSource::from_reader(standard_input_reader(), standard_input_size().value_or(0));
}

kelvo::PackOptions options_of(const PackSettings& settings) {
    kelvo::PackOptions options;
    options.volume_size = settings.volume_size;
    options.password = settings.password;
    auto reported = std::make_shared<std::uint64_t>(0);
    options.progress = [reported](std::uint64_t done, std::uint64_t) {
        Console::instance().add_progress(done - *reported);
        *reported = done;
    };
    return options;
}

// The message of a failed pack.
std::string pack_failure(const PackJob& job, const kelvo::Result& result, const std::string& shown_archive) {
    const std::string shown_source = job.from_stdin() ? std::string("-") : job.source;
    std::string volume = concerns_volume(result.code) && !job.to_stdout()
                             ? kelvo::volume_path(shown_archive, result.volume_index)
                             : "";
    std::string text = failure_text(shown_source, result.code, volume, true);
    if (result.error) text = format(_("%s: %s"), text, result.error.message());
    // Volume names have three digits: the library refuses a volume past .999.
    if (result.code == KELVO_TARGET_CREATE_ERROR && result.volume_index > LAST_VOLUME)
        text += format(_("; the archive would need more than %s volume files (.001 to .999 after volume 0): choose a "
                         "larger -s"),
                       std::to_string(LAST_VOLUME + 1));
    return text;
}

void note_packed(const PackJob& job, const kelvo::Result& result) {
    Console& console = Console::instance();
    if (!console.verbose()) return;
    const unsigned count = static_cast<unsigned>(result.volumes());
    std::uint64_t archive_bytes = result.packed_size + 40;
    console.note(format(plural("%s -> %s: %s packed into %s (%s), %s volume",
                               "%s -> %s: %s packed into %s (%s), %s volumes", count),
                        job.source, job.to_stdout() ? std::string(_("standard output")) : job.archive,
                        human_bytes(result.plain_size), human_bytes(archive_bytes),
                        ratio_text(result.plain_size, archive_bytes), std::to_string(count)));
}

// The archive of `job` on standard output, through a temporary file without a name.
int pack_to_stdout(const PackSettings& settings, const PackJob& job) {
    Console& console = Console::instance();
    std::string error;
    auto temporary = UnnamedTemporary::make(error);
    if (!temporary) {
        console.error(error);
        return EXIT_TOOL_FAILURE;
    }
    kelvo::PackOptions options = options_of(settings);
    options.volume_size = kelvo::NO_SPLIT;
    kelvo::Result result = kelvo::pack(source_of(job), kelvo::ArchiveSink::to_writer(temporary->writer()), options);
    if (!result.ok()) {
        console.error(pack_failure(job, result, "-"));
        return exit_status_of(result.code);
    }
    int read_error = 0;
    if (!temporary->copy_to_standard_output(result.packed_size + 40, read_error)) {
        console.error(read_error != 0 ? format(_("cannot read the temporary file: %s"), std::strerror(read_error))
                                      : standard_output_failure_text());
        return EXIT_TOOL_FAILURE;
    }
    note_packed(job, result);
    return EXIT_OK;
}


class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string path) : path_(std::move(path)), id_(interrupt::add_directory(path_)) {}
    ~TemporaryDirectory() {
        remove_directory_files(path_);
        ::rmdir(path_.c_str());
        interrupt::remove(id_);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::uint64_t id_;
};

int pack_one(const PackSettings& settings, const PackJob& job) {
    Console& console = Console::instance();
    const std::string& source = job.source;
    const std::string& archive = job.archive;
    struct stat source_stat{};
    if (job.from_stdin() ? ::fstat(0, &source_stat) != 0 : ::stat(source.c_str(), &source_stat) != 0) {
        int e = errno;
        console.error(format(_("%s: %s"), failure_text(source, KELVO_SOURCE_OPEN_ERROR, "", true), std::strerror(e)));
        return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
    }
    // Directories are not recursed into: a usage error, as a plain file was expected.
    if (S_ISDIR(source_stat.st_mode)) {
        console.error(format(_("%s: is a directory; kelvo packs one file into each archive"), source));
        return EXIT_USAGE;
    }
    if (job.to_stdout()) {
        // Standard output appended to the source itself (kelvo pack -c a >> a) would change it.
        struct stat out;
        if (::fstat(1, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == source_stat.st_dev &&
            out.st_ino == source_stat.st_ino) {
            console.error(format(_("%s: standard output is the source itself"), source));
            return EXIT_REFUSED;
        }
        return pack_to_stdout(settings, job);
    }
    if (auto problem = archive_name_problem(archive)) {
        console.error(archive + ": " + *problem);
        return EXIT_REFUSED;
    }
    // Standard input may be the very file the archive would replace (kelvo pack -o a < a).
    struct stat archive_stat;
    const bool replaces_source =
        job.from_stdin() ? ::stat(archive.c_str(), &archive_stat) == 0 && archive_stat.st_dev == source_stat.st_dev &&
                               archive_stat.st_ino == source_stat.st_ino
                         : same_file(source, archive);
    if (replaces_source) {
        console.error(format(_("%s: the archive would replace its own source"), archive));
        return EXIT_REFUSED;
    }
    struct stat existing;
    if (::lstat(archive.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            console.error(format(_("%s: is a directory"), archive));
            return EXIT_REFUSED;
        }
        if (!settings.force) {
            console.error(format(_("%s: already exists; not overwritten (use -f to overwrite it)"), archive));
            return EXIT_REFUSED;
        }
    }

    std::string error;
    auto directory = make_temporary_directory(archive, error);
    if (!directory) {
        console.error(archive + ": " + error);
        return EXIT_TOOL_FAILURE;
    }
    TemporaryDirectory temporary(*directory);
    const std::string temporary_archive = temporary.path() + "/" + file_name_of(archive);

    kelvo::Result result =
        kelvo::pack(source_of(job), kelvo::ArchiveSink::to_files(temporary_archive), options_of(settings));
    if (!result.ok()) {
        console.error(pack_failure(job, result, archive));
        return exit_status_of(result.code);
    }

    const int count = result.volumes();
    std::vector<std::string> finals;
    std::vector<std::string> temporaries;
    for (int i = 0; i < count; ++i) {
        finals.push_back(i == 0 ? archive : kelvo::volume_path(archive, i));
        temporaries.push_back(i == 0 ? temporary_archive : kelvo::volume_path(temporary_archive, i));
    }
    for (const std::string& name : finals) {
        if (::lstat(name.c_str(), &existing) != 0) continue;
        if (!job.from_stdin() && same_file(name, source)) {
            console.error(format(_("%s: its volume %s would replace the source; nothing written"), archive, name));
            return EXIT_REFUSED;
        }
        if (S_ISDIR(existing.st_mode)) {
            console.error(format(_("%s: its volume %s is a directory; nothing written"), archive, name));
            return EXIT_REFUSED;
        }
        if (!settings.force) {
            console.error(format(_("%s: volume %s already exists; nothing written (use -f to overwrite)"), archive, name));
            return EXIT_REFUSED;
        }
    }
    for (const std::string& name : temporaries) {
        // Data from standard input has no file to take its mode and time from.
        if (job.from_stdin() ? !set_default_mode(name, error) : !copy_metadata(source_stat, name, error)) {
            console.error(archive + ": " + error);
            return EXIT_TOOL_FAILURE;
        }
    }
    for (int i = 0; i < count; ++i) {
        int r = settings.force ? ::rename(temporaries[i].c_str(), finals[i].c_str())
                               : rename_noreplace(temporaries[i], finals[i]);
        if (r == 0) continue;
        int e = errno;
        // Without -f every volume placed so far is a new file of ours: take them back.
        if (!settings.force)
            for (int j = 0; j < i; ++j) ::unlink(finals[j].c_str());
        if (e == EEXIST) {
            console.error(format(_("%s: volume %s appeared meanwhile; not overwritten"), archive, finals[i]));
            return EXIT_REFUSED;
        }
        console.error(format(_("%s: cannot move %s into place: %s"), archive, finals[i], std::strerror(e)));
        return EXIT_TOOL_FAILURE;
    }
    note_packed(job, result);
    // Standard input is never removed: there is no file to remove.
    if (settings.remove_source && !job.from_stdin())
        return remove_packed_source(source, source_stat, archive, settings.password);
    return EXIT_OK;
}

// Where each FILE's archive goes; a usage error (with `error` set) when one cannot go anywhere.
std::vector<PackJob> jobs_of(const CommandLine& line, std::string& error) {
    std::vector<PackJob> jobs;
    for (const std::string& f : line.operands) {
        PackJob job{f, {}};
        if (line.output) job.archive = *line.output;
        else if (job.from_stdin() && line.output_dir) {
            error = _("standard input has no name to give its archive in -C DIR: name the archive with -o instead");
            return {};
        } else if (job.from_stdin() || line.to_stdout) job.archive.clear();
        else if (line.output_dir) job.archive = join_path(*line.output_dir, file_name_of(default_archive_name(f)));
        else job.archive = default_archive_name(f);
        jobs.push_back(job);
    }
    for (const PackJob& job : jobs) {
        if (job.from_stdin() && ::isatty(0) == 1) {
            error = _("standard input is a terminal: give a FILE, or redirect standard input from one");
            return {};
        }
        if (!job.to_stdout()) continue;
        if (line.volume_size) {
            error = _("an archive on standard output has one volume: -s needs an archive file (-o)");
            return {};
        }
        if (::isatty(1) == 1 && !line.force) {
            error = _("will not write an archive to a terminal: redirect standard output, name the archive with -o, "
                      "or force it with -f");
            return {};
        }
    }
    return jobs;
}

}  // namespace

int pack_command(const CommandLine& line) {
    Console& console = Console::instance();
    PasswordOutcome password = obtain_password(line, true);
    if (!password.error.empty()) {
        console.error(password.error);
        return password.usage ? EXIT_USAGE : EXIT_TOOL_FAILURE;
    }
    note_password_source(password);
    PackSettings settings;
    if (line.volume_size) settings.volume_size = *line.volume_size;
    settings.password = password.password;
    settings.force = line.force;
    settings.remove_source = line.remove_source;

    std::string error;
    if (line.output_dir && !directory_exists(*line.output_dir, error)) {
        usage_hint(error);
        return EXIT_USAGE;
    }
    const std::vector<PackJob> jobs = jobs_of(line, error);
    if (!error.empty()) {
        usage_hint(error);
        return EXIT_USAGE;
    }
    std::uint64_t total = 0;
    for (const PackJob& job : jobs) {
        struct stat st;
        if (job.from_stdin()) total += standard_input_size().value_or(0);
        else if (::stat(job.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
    unsigned threads_wanted = line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads_wanted = std::min<unsigned>(threads_wanted, static_cast<unsigned>(jobs.size()));

    console.start_progress(jobs.size() == 1 ? jobs[0].source : std::string(), total, static_cast<unsigned>(jobs.size()));
    std::vector<int> statuses(jobs.size(), EXIT_OK);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            statuses[i] = pack_one(settings, jobs[i]);
            console.file_finished();
        }
    };
    if (threads_wanted <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < threads_wanted; ++t) threads.emplace_back(work);
        for (auto& t : threads) t.join();
    }
    console.end_progress();
    int status = EXIT_OK;
    for (int s : statuses) status = combine_status(status, s);
    return status;
}

}  // namespace kelvo::tool

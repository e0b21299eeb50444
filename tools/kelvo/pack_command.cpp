// kelvo pack: each FILE into an archive of its own, N files at a time.
//
// The library writes the volumes of an archive into a private temporary directory beside the
// archive's final place; only when it has succeeded are the volumes given the source's
// permission bits and modification time and renamed into place.  So an interrupted or failed
// pack leaves no partial archive, and an existing archive or volume is replaced only with -f
// (never when it is the source itself).  Each file packs on a context of its own, so the
// files of one run pack in parallel.
#include <algorithm>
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
#include "password.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr int LAST_VOLUME = 999;

struct PackSettings {
    // Without -s the archive is not split at all (see kelvo::NO_SPLIT).
    std::uint32_t volume_size = kelvo::NO_SPLIT;
    std::string password;
    bool force = false;
};

std::string ratio_text(std::uint64_t plain, std::uint64_t archive_bytes) {
    if (plain == 0) return _("empty");
    return percent(archive_bytes, plain);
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

int pack_one(const PackSettings& settings, const std::string& source, const std::string& archive) {
    Console& console = Console::instance();
    if (auto problem = archive_name_problem(archive)) {
        console.error(archive + ": " + *problem);
        return EXIT_REFUSED;
    }
    struct stat source_stat;
    if (::stat(source.c_str(), &source_stat) != 0) {
        int e = errno;
        console.error(format(_("%s: %s"), failure_text(source, KELVO_SOURCE_OPEN_ERROR, "", true), std::strerror(e)));
        return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
    }
    // Directories are not recursed into: a usage error, as a plain file was expected.
    if (S_ISDIR(source_stat.st_mode)) {
        console.error(format(_("%s: is a directory; kelvo packs one file into each archive"), source));
        return EXIT_USAGE;
    }
    if (same_file(source, archive)) {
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

    kelvo::PackOptions options;
    options.volume_size = settings.volume_size;
    options.password = settings.password;
    std::uint64_t reported = 0;
    options.progress = [&reported](std::uint64_t done, std::uint64_t) {
        Console::instance().add_progress(done - reported);
        reported = done;
    };
    kelvo::Result result = kelvo::pack(source, temporary_archive, options);
    if (!result.ok()) {
        std::string volume = concerns_volume(result.code) ? kelvo::volume_path(archive, result.volume_index) : "";
        std::string text = failure_text(source, result.code, volume, true);
        if (result.error) text = format(_("%s: %s"), text, result.error.message());
        // Volume names have three digits: the library refuses a volume past .999.
        if (result.code == KELVO_TARGET_CREATE_ERROR && result.volume_index > LAST_VOLUME)
            text += format(_("; the archive would need more than %s volume files (.001 to .999 after volume 0): choose a "
                             "larger -s"),
                           std::to_string(LAST_VOLUME + 1));
        console.error(text);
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
        if (same_file(name, source)) {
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
        if (!copy_metadata(source_stat, name, error)) {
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
    if (console.verbose()) {
        std::uint64_t archive_bytes = result.packed_size + 40;
        console.note(format(plural("%s -> %s: %s packed into %s (%s), %s volume",
                                   "%s -> %s: %s packed into %s (%s), %s volumes", static_cast<unsigned>(count)),
                            source, archive, human_bytes(result.plain_size), human_bytes(archive_bytes),
                            ratio_text(result.plain_size, archive_bytes), std::to_string(count)));
    }
    return EXIT_OK;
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

    const std::vector<std::string>& files = line.operands;
    std::vector<std::string> archives;
    std::uint64_t total = 0;
    for (const std::string& f : files) {
        archives.push_back(line.output ? *line.output : default_archive_name(f));
        struct stat st;
        if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
    unsigned jobs = line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min<unsigned>(jobs, static_cast<unsigned>(files.size()));

    console.start_progress(files.size() == 1 ? files[0] : std::string(), total, static_cast<unsigned>(files.size()));
    std::vector<int> statuses(files.size(), EXIT_OK);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            statuses[i] = pack_one(settings, files[i], archives[i]);
            console.file_finished();
        }
    };
    if (jobs <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
        for (auto& t : threads) t.join();
    }
    console.end_progress();
    int status = EXIT_OK;
    for (int s : statuses) status = combine_status(status, s);
    return status;
}

}  // namespace kelvo::tool

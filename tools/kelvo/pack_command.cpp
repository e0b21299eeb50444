// kelvo pack: each FILE into an archive of its own, N files at a time.
//
// The source is opened once, and the library reads it through that descriptor; its size and
// modification time before and after, and the bytes the library read, must all agree, or the
// file changed while it was packed and no archive is written.  A source of 4 GiB or more, which
// the format cannot hold, is refused before any work.  The library writes the volumes into a
// private temporary directory beside the archive's place, each created by this command
// exclusively through the directory's descriptor (so that no one can swap the directory
// meanwhile); once it has succeeded, the volumes have the source's permission bits and
// modification time, have reached the disk, and are moved into place by the commit of
// archive_commit.h: all of them or none, the old archive (with -f) kept until the new one is
// whole, and its later volumes removed when the new archive has fewer.  So an interrupted or
// failed pack leaves the old archive or the new one, never a mix, and no temporary files; an
// existing archive or volume is replaced only with -f, and never when it is the source itself.
// Names the new archive might need are looked at before any work: one that exists without -f
// is refused at once.  Each file packs on a context of its own, so the files of one run pack in
// parallel.
//
// Standard input ("-", or no FILE at all) is read through a reader, since it may be a pipe;
// its archive goes to standard output, unless -o names one.  An archive on standard output
// (-c, or standard input's) goes through a temporary file without a name and is copied out
// once complete (archive_to_stdout.h).  With --rm a source is removed once its archive has
// been verified (source_removal.h).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archive_commit.h"
#include "archive_to_stdout.h"
#include "commands.h"
#include "console.h"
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
#include "standard_input.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr int LAST_VOLUME = 999;
// The header's sizes are 32-bit: a source of 4 GiB or more cannot be stored.
constexpr std::uint64_t LARGEST_SOURCE = kelvo::MAX_PLAIN_SIZE;

// A source larger than this is packed on every thread of the pool by default; a smaller one,
// which holds few chunks, on its job's thread alone.
constexpr std::uint64_t MANY_THREADS_FROM = 4 * 1024 * 1024;

struct PackSettings {
    // Without -s the archive is not split at all (see kelvo::NO_SPLIT).
    std::uint32_t volume_size = kelvo::NO_SPLIT;
    std::string password;
    bool force = false;
    bool remove_source = false;
    int level = kelvo::LEVEL_DEFAULT;
    std::optional<unsigned> threads;  // -T (0: one per processor); none: by the source's size
    unsigned large_source_threads = 1;  // without -T, for a large source or one of unknown size
    kelvo::WorkerPool* pool = nullptr;  // the run's threads, shared by every file
};

// The threads a source is packed on: -T, or for a large file its share of the run's threads;
// one for a small file, and for a source whose size is not known in advance (a pipe), whose
// archive then comes out as its data comes in: with more threads the chunks encoded meanwhile
// wait for the next read to return before they are written.
unsigned threads_for(const PackSettings& settings, std::optional<std::uint64_t> size) {
    if (settings.threads) return *settings.threads;
    return size && *size > MANY_THREADS_FROM ? settings.large_source_threads : 1;
}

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
    std::string shown_source() const { return from_stdin() ? std::string("-") : source; }
};

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string too_large_text(const std::string& source) {
    return format(_("%s: too large for an archive: the format holds at most 4 GiB - 1 byte (4294967295 bytes)"),
                  shown_name(source));
}

std::string changed_text(const std::string& source) {
    return format(_("%s: file changed as we read it; no archive written"), shown_name(source));
}

// The source of a pack, open: the file the library reads, whatever its name reaches later.
struct OpenedSource {
    int fd = 0;           // standard input's, or `owned`
    Descriptor owned;
    struct stat before {};
    bool regular() const { return S_ISREG(before.st_mode); }
};

// Opens the source of `job` and says why it cannot be packed, if it cannot: a status, with the
// message told.
std::optional<int> open_source(const PackJob& job, OpenedSource& opened) {
    Console& console = Console::instance();
    if (!job.from_stdin()) {
        int fd;
        do fd = ::open(job.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); while (fd < 0 && errno == EINTR);
        opened.owned = Descriptor(fd);
        opened.fd = fd;
    }
    if (opened.fd < 0 || ::fstat(opened.fd, &opened.before) != 0) {
        int e = errno;
        console.error(format(_("%s: %s"), failure_text(job.source, KELVO_SOURCE_OPEN_ERROR, "", true), std::strerror(e)));
        return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
    }
    // Directories are not recursed into: a usage error, as a plain file was expected.
    if (S_ISDIR(opened.before.st_mode)) {
        console.error(format(_("%s: is a directory; kelvo packs one file into each archive"), shown_name(job.source)));
        return EXIT_USAGE;
    }
    if (opened.regular() && static_cast<std::uint64_t>(opened.before.st_size) > LARGEST_SOURCE) {
        console.error(too_large_text(job.shown_source()));
        return exit_status_of(KELVO_OTHER_ERROR);
    }
    return std::nullopt;
}

// The library reads the open source through this reader.
kelvo::PlainSource source_of(const PackJob& job, const OpenedSource& opened) {
    if (job.from_stdin())
        return kelvo::PlainSource::from_reader(standard_input_reader(), standard_input_size().value_or(0));
    const int fd = opened.fd;
    kelvo::Reader read = [fd](std::span<std::uint8_t> buffer) -> std::int64_t {
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return n;
            if (errno != EINTR) throw std::system_error(errno, std::generic_category());
        }
    };
    return kelvo::PlainSource::from_reader(std::move(read), opened.regular() ? opened.before.st_size : 0);
}

// Whether the source is still as it was before the pack: the same size and modification time,
// and every byte of that size read.  (A pipe has no size to compare.)
bool unchanged(const OpenedSource& opened, const kelvo::Result& result) {
    if (!opened.regular()) return true;
    struct stat after;
    return ::fstat(opened.fd, &after) == 0 && after.st_size == opened.before.st_size &&
           after.st_mtim.tv_sec == opened.before.st_mtim.tv_sec && after.st_mtim.tv_nsec == opened.before.st_mtim.tv_nsec &&
           result.plain_size == static_cast<std::uint64_t>(opened.before.st_size);
}

kelvo::PackOptions options_of(const PackSettings& settings, const OpenedSource& opened) {
    kelvo::PackOptions options;
    options.volume_size = settings.volume_size;
    options.password = settings.password;
    options.level = settings.level;
    options.threads = threads_for(settings, opened.regular() ? std::optional<std::uint64_t>(opened.before.st_size)
                                                               : std::nullopt);
    options.pool = settings.pool;
    auto reported = std::make_shared<std::uint64_t>(0);
    options.progress = [reported](std::uint64_t done, std::uint64_t) {
        Console::instance().add_progress(done - *reported);
        *reported = done;
    };
    return options;
}

// The message of a failed pack.
std::string pack_failure(const PackJob& job, const kelvo::Result& result, const std::string& shown_archive) {
    if (result.code == KELVO_OTHER_ERROR && result.error == std::errc::file_too_large)
        return too_large_text(job.shown_source());
    std::string volume = concerns_volume(result.code) && !job.to_stdout()
                             ? kelvo::volume_path(shown_archive, result.volume_index)
                             : "";
    std::string text = failure_text(job.shown_source(), result.code, volume, true);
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
                        shown_name(job.source), job.to_stdout() ? std::string(_("standard output")) : shown_name(job.archive),
                        human_bytes(result.plain_size), human_bytes(archive_bytes),
                        ratio_text(result.plain_size, archive_bytes), std::to_string(count)));
}

// The archive of `job` on standard output, through a temporary file without a name.
int pack_to_stdout(const PackSettings& settings, const PackJob& job, const OpenedSource& opened) {
    Console& console = Console::instance();
    std::string error;
    auto temporary = UnnamedTemporary::make(error);
    if (!temporary) {
        console.error(error);
        return EXIT_TOOL_FAILURE;
    }
    kelvo::PackOptions options = options_of(settings, opened);
    options.volume_size = kelvo::NO_SPLIT;
    kelvo::Result result = kelvo::pack(source_of(job, opened), kelvo::ArchiveSink::to_writer(temporary->writer()), options);
    if (!result.ok()) {
        console.error(pack_failure(job, result, "-"));
        return exit_status_of(result.code);
    }
    if (!unchanged(opened, result)) {
        console.error(changed_text(job.shown_source()));
        return EXIT_TOOL_FAILURE;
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

// The most volume files an archive of a source of `size` bytes could need; all that can be
// named when the size cannot be told.  Packed data is at most twice the plain data (codes of 16
// bits for every byte) and the code tables of its blocks: three times as much and 4 KiB more is
// a bound with room to spare.
int most_volumes(std::optional<std::uint64_t> size, std::uint32_t volume_size) {
    if (!size) return LAST_VOLUME + 1;
    const std::uint64_t packed = std::min<std::uint64_t>(*size * 3 + 4096, LARGEST_SOURCE);
    const std::uint64_t per_volume = volume_size == kelvo::LIBRARY_DEFAULT_VOLUME_SIZE ? 2000000000u : volume_size;
    if (per_volume <= 40) return 1;
    return static_cast<int>(std::min<std::uint64_t>((packed + 40) / per_volume + 1, LAST_VOLUME + 1));
}

// The private directory a pack writes its volumes into, locked for as long as it exists so that
// no other run takes it for a leftover; removed with everything in it unless the commit took
// it over.
class PackDirectory {
public:
    PackDirectory(int directory, const std::string& shown_directory, std::string& error)
        : directory_(directory) {
        // Locked, and then still there: another run's recovery may have taken it for the empty
        // rest of an interrupted run just before the lock.
        for (int attempt = 0; attempt < 10 && !fd_; ++attempt) {
            interrupt::Registration registration;
            auto made = make_temporary_directory(directory, shown_directory, error);
            if (!made) return;
            struct stat by_fd, by_name;
            const bool kept = ::flock(made->fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(made->fd.get(), &by_fd) == 0 &&
                              ::fstatat(directory, made->name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
                              same_inode(by_fd, by_name);
            if (kept) id_ = registration.add_directory(directory, made->name, made->fd.get());
            if (id_ == 0) {
                // Another run's recovery holds it, or took it away, or there is no memory to note
                // it for the cleanup after a signal: not kept.  Still ours and empty, it goes.
                struct stat now;
                if (::fstatat(directory, made->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(made->fd.get(), &by_fd) == 0 &&
                    same_inode(now, by_fd))
                    ::unlinkat(directory, made->name.c_str(), AT_REMOVEDIR);
                if (kept) break;  // no memory: trying again would not help
                continue;
            }
            name_ = made->name;
            fd_ = std::move(made->fd);
        }
        if (!fd_ && error.empty())
            error = format(_("cannot create a temporary directory in %s: %s"), shown_name(shown_directory),
                                 std::strerror(ENOMEM));
    }

    // Writes its first record, naming the archive: from now on a recovery knows what it is for.
    // False (errno set) when that fails; the destructor removes the directory then as ever.
    bool begin(const std::string& archive_name) {
        try {
            return record_writing(system_directory_calls(), fd_.get(), archive_name) == 0;
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
    }
    // Allocates nothing: it also runs when memory has run out.
    ~PackDirectory() {
        if (fd_ && !handed_over_) remove_private_directory(directory_, name_.c_str(), fd_.get());
        interrupt::remove(id_);
    }
    PackDirectory(const PackDirectory&) = delete;
    PackDirectory& operator=(const PackDirectory&) = delete;

    bool made() const { return static_cast<bool>(fd_) && id_ != 0; }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // The commit removes the directory or leaves it for the next run: no cleanup any more.
    void hand_over() {
        handed_over_ = true;
        if (id_ != 0) interrupt::remove(id_);
        id_ = 0;
    }

private:
    int directory_;
    std::string name_;
    Descriptor fd_;
    std::uint64_t id_ = 0;
    bool handed_over_ = false;
};

// The volumes of the library's pack, each a new file (O_EXCL) in the private directory, made
// and written through the directory's descriptor; volume 0's header goes last, at its start.
class VolumeFiles {
public:
    VolumeFiles(int directory, std::string archive_name, const struct stat& metadata_from, bool default_mode)
        : directory_(directory), archive_name_(std::move(archive_name)), metadata_from_(metadata_from),
          default_mode_(default_mode) {}

    kelvo::VolumeWriter writer() {
        kelvo::VolumeWriter w;
        w.begin = [this](std::uint32_t v) { return begin(v); };
        w.write = [this](std::uint32_t v, std::uint64_t offset, std::span<const std::uint8_t> data) {
            return write(v, offset, data);
        };
        w.end = [this](std::uint32_t v) { return end(v); };
        w.discard = [this](std::uint32_t v) {
            ::unlinkat(directory_, volume_file_name(archive_name_, static_cast<int>(v)).c_str(), 0);
        };
        return w;
    }
    // The error of a volume that could not be given its metadata or be synced, if any.
    int error() const { return error_; }

private:
    bool begin(std::uint32_t v) {
        if (v > static_cast<std::uint32_t>(LAST_VOLUME)) return false;
        const std::string name = volume_file_name(archive_name_, static_cast<int>(v));
        int fd = ::openat(directory_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category());
        if (files_.size() <= v) files_.resize(v + 1);
        files_[v] = Descriptor(fd);
        return true;
    }
    bool write(std::uint32_t v, std::uint64_t offset, std::span<const std::uint8_t> data) {
        if (v >= files_.size() || !files_[v]) return false;
        const std::uint8_t* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::pwrite(files_[v].get(), p, left, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
            p += n;
            offset += static_cast<std::uint64_t>(n);
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Complete: it gets the source's permissions and time, and reaches the disk before the
    // commit may put it in place.
    bool end(std::uint32_t v) {
        if (v >= files_.size() || !files_[v]) return false;
        const int fd = files_[v].get();
        std::string ignored;
        const bool metadata = default_mode_ ? set_default_mode(fd, "", ignored) : copy_metadata(metadata_from_, fd, "", ignored);
        if (!metadata || ::fsync(fd) != 0) {
            error_ = errno;
            throw std::system_error(errno, std::generic_category());
        }
        Descriptor closing = std::move(files_[v]);
        if (::close(closing.release()) != 0) throw std::system_error(errno, std::generic_category());
        return true;
    }

    int directory_;
    std::string archive_name_;
    struct stat metadata_from_;
    bool default_mode_;
    std::vector<Descriptor> files_;
    int error_ = 0;
};

int pack_one(const PackSettings& settings, const PackJob& job) {
    Console& console = Console::instance();
    const std::string& archive = job.archive;
    if (!job.to_stdout()) {
        if (auto problem = archive_name_problem(archive)) {
            console.error(format(_("%s: %s"), shown_name(archive), *problem));
            return EXIT_REFUSED;
        }
    }
    // Cheap refusals by name first: a FIFO source is opened (and its writer waited for) only once
    // the archive's names are known to be free.
    struct stat named{};
    if (!job.from_stdin() && ::stat(job.source.c_str(), &named) != 0) {
        int e = errno;
        console.error(format(_("%s: %s"), failure_text(job.source, KELVO_SOURCE_OPEN_ERROR, "", true), std::strerror(e)));
        return exit_status_of(KELVO_SOURCE_OPEN_ERROR);
    }
    if (job.from_stdin() && ::fstat(0, &named) != 0) named = {};
    if (S_ISDIR(named.st_mode)) {
        console.error(format(_("%s: is a directory; kelvo packs one file into each archive"), shown_name(job.source)));
        return EXIT_USAGE;
    }
    if (S_ISREG(named.st_mode) && static_cast<std::uint64_t>(named.st_size) > LARGEST_SOURCE) {
        console.error(too_large_text(job.shown_source()));
        return exit_status_of(KELVO_OTHER_ERROR);
    }
    if (job.to_stdout()) {
        // Standard output appended to the source itself (kelvo pack -c a >> a) would change it.
        struct stat out;
        if (::fstat(1, &out) == 0 && S_ISREG(out.st_mode) && same_inode(out, named)) {
            console.error(format(_("%s: standard output is the source itself"), shown_name(job.source)));
            return EXIT_REFUSED;
        }
        OpenedSource opened;
        if (auto refused = open_source(job, opened)) return *refused;
        return pack_to_stdout(settings, job, opened);
    }
    // The archive may not replace its source (by any name; standard input may be the very file:
    // kelvo pack -o a < a).
    struct stat archive_stat;
    const bool replaces_source = ::stat(archive.c_str(), &archive_stat) == 0 && S_ISREG(named.st_mode) &&
                                 same_inode(archive_stat, named);
    if (replaces_source || (!job.from_stdin() && same_file(job.source, archive))) {
        console.error(format(_("%s: the archive would replace its own source"), shown_name(archive)));
        return EXIT_REFUSED;
    }

    std::string error;
    auto opened_directory = open_output_directory(archive, error);
    if (!opened_directory) {
        console.error(format(_("%s: %s"), shown_name(archive), error));
        return EXIT_TOOL_FAILURE;
    }
    const Descriptor directory = std::move(*opened_directory);
    const int d = directory.get();
    const std::string archive_name = file_name_of(archive);
    put_right_interrupted_runs(d, archive);

    // The names the archive may need, before any work.
    struct stat existing;
    if (::fstatat(d, archive_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            console.error(format(_("%s: is a directory"), shown_name(archive)));
            return EXIT_REFUSED;
        }
        if (!settings.force) {
            console.error(format(_("%s: already exists; not overwritten (use -f to overwrite it)"), shown_name(archive)));
            return EXIT_REFUSED;
        }
    }
    const int most = most_volumes(S_ISREG(named.st_mode) ? std::optional<std::uint64_t>(named.st_size) : std::nullopt,
                                  settings.volume_size);
    std::vector<std::string> old_volumes;  // of the archive that -f replaces, volume 0 first
    if (settings.force) {
        kelvo::ArchiveInfo old = kelvo::read_info(archive);
        if (old.code == 0)
            for (const kelvo::VolumeInfo& v : old.volumes) old_volumes.push_back(file_name_of(v.path));
    }
    for (int k = 1; k < std::max<int>(most, static_cast<int>(old_volumes.size())); ++k) {
        const std::string name = volume_file_name(archive_name, k);
        if (::fstatat(d, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string shown = shown_name(volume_file_name(archive, k));
        struct stat target;
        if (S_ISREG(named.st_mode) && ::fstatat(d, name.c_str(), &target, 0) == 0 && same_inode(target, named)) {
            console.error(format(_("%s: its volume %s would replace the source; nothing written"), shown_name(archive), shown));
            return EXIT_REFUSED;
        }
        if (!settings.force && k < most) {
            console.error(format(_("%s: volume %s already exists; nothing written (use -f to overwrite)"),
                                 shown_name(archive), shown));
            return EXIT_REFUSED;
        }
    }

    OpenedSource opened;
    if (auto refused = open_source(job, opened)) return *refused;
    if (!job.from_stdin() && !same_inode(opened.before, named)) {
        console.error(changed_text(job.source));
        return EXIT_TOOL_FAILURE;
    }

    PackDirectory temporary(d, directory_of(archive), error);
    if (!temporary.made()) {
        console.error(format(_("%s: %s"), shown_name(archive), error));
        return EXIT_TOOL_FAILURE;
    }
    if (!temporary.begin(archive_name)) {
        int e = errno;
        console.error(format(_("%s: %s"), shown_name(archive),
                             format(_("cannot create a temporary directory in %s: %s"), shown_name(directory_of(archive)),
                                    std::strerror(e))));
        return EXIT_TOOL_FAILURE;
    }

    // Data from standard input has no file to take its mode and time from.
    VolumeFiles volumes(temporary.fd(), archive_name, opened.before, job.from_stdin());
    kelvo::Result result =
        kelvo::pack(source_of(job, opened), kelvo::ArchiveSink::to_writer(volumes.writer()), options_of(settings, opened));
    if (!result.ok()) {
        console.error(pack_failure(job, result, archive));
        return exit_status_of(result.code);
    }
    if (!unchanged(opened, result)) {
        console.error(changed_text(job.shown_source()));
        return EXIT_TOOL_FAILURE;
    }

    // What the new archive replaces: files at its names, and the old archive's later volumes.
    const int count = result.volumes();
    CommitPlan plan;
    plan.directory = d;
    plan.temporary_name = temporary.name();
    plan.temporary = temporary.fd();
    plan.archive_name = archive_name;
    plan.volume_count = count;
    for (int k = 0; k < std::max<int>(count, static_cast<int>(old_volumes.size())); ++k) {
        const std::string name = volume_file_name(archive_name, k);
        if (::fstatat(d, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string shown = shown_name(volume_file_name(archive, k));
        struct stat target;
        if (opened.regular() && ::fstatat(d, name.c_str(), &target, 0) == 0 && same_inode(target, opened.before)) {
            console.error(format(_("%s: its volume %s would replace the source; nothing written"), shown_name(archive), shown));
            return EXIT_REFUSED;
        }
        if (S_ISDIR(existing.st_mode)) {
            if (k >= count) continue;  // not the old archive's: left alone
            console.error(format(_("%s: its volume %s is a directory; nothing written"), shown_name(archive), shown));
            return EXIT_REFUSED;
        }
        if (!settings.force) {
            console.error(format(_("%s: volume %s appeared meanwhile; not overwritten"), shown_name(archive), shown));
            return EXIT_REFUSED;
        }
        plan.replaced.push_back(name);
    }

    CommitOutcome outcome;
    {
        interrupt::Deferral deferral;
        outcome = commit_archive(system_directory_calls(), plan);
        temporary.hand_over();
    }
    const std::string failed = outcome.file.empty() ? shown_name(archive) : shown_name(directory_of(archive) + "/" + outcome.file);
    const std::string kept_in = shown_name(directory_of(archive) + "/" + temporary.name());
    switch (outcome.end) {
        case CommitEnd::committed: break;
        case CommitEnd::rolled_back:
            if (outcome.error == EEXIST) {
                console.error(format(_("%s: volume %s appeared meanwhile; not overwritten"), shown_name(archive), failed));
                return EXIT_REFUSED;
            }
            console.error(format(_("%s: cannot move %s into place: %s; nothing was changed"), shown_name(archive), failed,
                                 std::strerror(outcome.error)));
            if (outcome.leftovers)
                console.error(format(_("%s: the temporary directory %s could not be removed"), shown_name(archive), kept_in));
            return EXIT_TOOL_FAILURE;
        case CommitEnd::stranded:
            console.error(format(_("%s: cannot move %s into place: %s, nor put everything back: the files are in %s, "
                                   "and the next kelvo run on this archive puts them right"),
                                 shown_name(archive), failed, std::strerror(outcome.error), kept_in));
            return EXIT_TOOL_FAILURE;
    }
    if (outcome.leftovers)
        console.error(format(_("%s: the temporary directory %s could not be removed"), shown_name(archive), kept_in));
    note_packed(job, result);
    // Standard input is never removed: there is no file to remove.
    if (settings.remove_source && !job.from_stdin())
        return remove_packed_source(job.source, opened.before, archive, settings.password);
    return EXIT_OK;
}

// Runs out of memory without needing any to say so.
void say_out_of_memory() {
    static const char text[] = "kelvo: out of memory\n";
    [[maybe_unused]] ssize_t n = ::write(2, text, sizeof text - 1);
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
    settings.level = line.level.value_or(kelvo::LEVEL_DEFAULT);
    settings.threads = line.threads;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned at_once =
        std::max(1u, std::min<unsigned>(line.jobs != 0 ? line.jobs : processors, static_cast<unsigned>(jobs.size())));
    if (settings.threads && *settings.threads == 0) settings.threads = processors;
    // -j and -T share one set of threads: as many as the files packed at once, as -T asks for, or
    // as there are processors when a large file is packed without -T.
    // Such a file then takes its share of them, so that the files packed at once never hold many
    // more chunks than the threads encode.  The exact encoder packs on one thread.
    bool large_source = false;
    if (settings.level != kelvo::LEVEL_EXACT && !settings.threads) {
        for (const PackJob& job : jobs) {
            struct stat st;
            std::optional<std::uint64_t> size;
            if (job.from_stdin()) size = standard_input_size();
            else if (::stat(job.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
            large_source = large_source || (size && *size > MANY_THREADS_FROM);
        }
    }
    unsigned workers = at_once;
    if (settings.level != kelvo::LEVEL_EXACT && settings.threads) workers = std::max(workers, *settings.threads);
    if (large_source) workers = std::max(workers, processors);
    settings.large_source_threads = (workers + at_once - 1) / at_once;

    console.start_progress(jobs.size() == 1 ? jobs[0].source : std::string(), total, static_cast<unsigned>(jobs.size()));
    std::vector<int> statuses(jobs.size(), EXIT_OK);
    // Nothing may leave a job as an exception (that would end the process without cleanup): a
    // file that runs out of memory fails on its own.
    auto pack_file = [&](std::size_t i) {
        try {
            statuses[i] = pack_one(settings, jobs[i]);
        } catch (const std::bad_alloc&) {
            statuses[i] = EXIT_TOOL_FAILURE;
            try {
                console.error(format(_("%s: out of memory"), shown_name(jobs[i].source)));
            } catch (...) {
                say_out_of_memory();
            }
        }
        console.file_finished();
    };
    // The pool starts as many of its threads as can be made (none under a tight memory limit:
    // then this thread packs every file, each on this thread alone).
    std::unique_ptr<kelvo::WorkerPool> pool;
    if (workers > 1) pool.reset(new (std::nothrow) kelvo::WorkerPool(workers));
    bool ran = false;
    if (pool && pool->workers() > 0) {
        settings.pool = pool.get();
        try {
            pool->run(jobs.size(), at_once, pack_file);
            ran = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!ran) {
        // No thread could be started: each file on this thread alone.
        settings.pool = nullptr;
        settings.threads = 1;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (statuses[i] == EXIT_OK) pack_file(i);
    }
    console.end_progress();
    int status = EXIT_OK;
    for (int s : statuses) status = combine_status(status, s);
    return status;
}

}  // namespace kelvo::tool

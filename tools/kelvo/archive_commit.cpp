// The commit of a packed archive, its rollback, and the recovery after an interrupted one.
#include "archive_commit.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvo/kelvo.hpp"
#include "output_files.h"

namespace kelvo::tool {
namespace {

constexpr const char* RECORD = "commit";
// The file a record is written to before it is renamed over RECORD (write_record's NAME-new).
constexpr const char* FRESH_RECORD = "commit-new";
constexpr const char* RECORD_HEADER = "kelvo-commit 1";
constexpr const char* WRITING = "writing";
constexpr const char* MOVING = "moving";
constexpr const char* REPLACED = "old";

class SystemDirectoryCalls final : public DirectoryCalls {
public:
    int move(int from_directory, const std::string& from, int to_directory, const std::string& to) override {
        return rename_noreplace_at(from_directory, from, to_directory, to);
    }
    int remove(int directory, const std::string& name) override { return ::unlinkat(directory, name.c_str(), 0); }
    int remove_directory(int directory, const std::string& name) override {
        return ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
    int make_directory(int directory, const std::string& name) override {
        return ::mkdirat(directory, name.c_str(), 0700);
    }
    int write_record(int directory, const std::string& name, const std::string& bytes) override {
        const std::string fresh = name + "-new";  // no dot: never the name of a volume
        int fd = ::openat(directory, fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
        int e = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            e = errno;
        }
        if (!ok || ::renameat(directory, fresh.c_str(), directory, name.c_str()) != 0) {
            if (ok) e = errno;
            ::unlinkat(directory, fresh.c_str(), 0);
            errno = e;
            return -1;
        }
        return 0;
    }
    int sync(int fd) override { return ::fsync(fd); }
};

struct Record {
    std::string state;
    int count = 0;
    std::string archive_name;
};

std::string record_text(const char* state, int count, const std::string& archive_name) {
    return std::string(RECORD_HEADER) + "\n" + state + "\n" + std::to_string(count) + "\n" + archive_name;
}

std::optional<Record> read_record(int temporary) {
    int fd = ::openat(temporary, RECORD, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t a = text.find('\n');
    std::size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    std::size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
    if (c == std::string::npos || text.compare(0, a, RECORD_HEADER) != 0) return std::nullopt;
    Record r;
    r.state = text.substr(a + 1, b - a - 1);
    const std::string count = text.substr(b + 1, c - b - 1);
    if (count.empty() || count.size() > 4 || count.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    r.count = std::stoi(count);
    r.archive_name = text.substr(c + 1);
    if ((r.state != WRITING && r.state != MOVING) || r.archive_name.empty() || r.count > 1000) return std::nullopt;
    if (r.state == MOVING && r.count < 1) return std::nullopt;
    return r;
}

bool exists_at(int directory, const std::string& name) {
    struct stat st;
    return ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in the directory `name` within `directory` ("." for itself), sorted; nothing when
// it cannot be listed (no memory included).
std::optional<std::vector<std::string>> entries_of(int directory, const std::string& name) {
    int fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> names;
    try {
        names.emplace();
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names->push_back(std::move(n));
        }
        std::sort(names->begin(), names->end());
    } catch (const std::bad_alloc&) {
        names.reset();
    }
    ::closedir(d);
    return names;
}

struct Failure {
    int error = 0;
    std::string file;
    void note(const std::string& f) {
        if (error != 0) return;  // the first failure is the one told
        error = errno != 0 ? errno : EIO;
        file = f;
    }
};

// Moves back what a commit had moved: the new volumes into the temporary directory, then the
// replaced files to their names, volume 0 of the old archive last.  True when all is back.
bool put_back(DirectoryCalls& calls, int directory, int temporary, const std::string& archive_name, int count,
              bool& moved_any, Failure& failure) {
    bool ok = true;
    for (int k = count - 1; k >= 0; --k) {
        const std::string name = volume_file_name(archive_name, k);
        if (exists_at(temporary, name) || !exists_at(directory, name)) continue;  // never moved
        moved_any = true;
        if (calls.move(directory, name, temporary, name) != 0) {
            failure.note(name);
            ok = false;
        }
    }
    if (!ok) return false;  // the old files cannot go back while new ones hold their names
    // Volume 0 of the old archive goes back last, and only once all of its volumes are back,
    // so that it is never seen without them.
    auto listed = exists_at(temporary, REPLACED) ? entries_of(temporary, REPLACED)
                                                 : std::optional<std::vector<std::string>>(std::vector<std::string>{});
    if (!listed) {
        failure.note(REPLACED);
        return false;
    }
    std::vector<std::string>& replaced = *listed;
    std::stable_partition(replaced.begin(), replaced.end(), [&](const std::string& n) { return n != archive_name; });
    for (const std::string& name : replaced) {
        if (name == archive_name && !ok) break;
        moved_any = true;
        if (calls.move(temporary, std::string(REPLACED) + "/" + name, directory, name) != 0) {
            failure.note(name);
            ok = false;
        }
    }
    return ok;
}

// Removes the temporary directory and everything in it; its record goes last but for the
// directory itself, so that an interruption meanwhile still leaves it recognisable.
bool clear_temporary(DirectoryCalls& calls, int directory, const std::string& temporary_name, int temporary) {
    bool ok = true;
    bool has_record = false;
    auto names = entries_of(temporary, ".");
    if (!names) return false;
    for (const std::string& name : *names) {
        if (name == RECORD) {
            has_record = true;
            continue;
        }
        if (name == REPLACED) continue;
        if (calls.remove(temporary, name) != 0) ok = false;
    }
    if (exists_at(temporary, REPLACED)) {
        auto replaced = entries_of(temporary, REPLACED);
        if (!replaced) return false;
        for (const std::string& name : *replaced)
            if (calls.remove(temporary, std::string(REPLACED) + "/" + name) != 0) ok = false;
        if (calls.remove_directory(temporary, REPLACED) != 0) ok = false;
    }
    if (!ok) return false;
    if (has_record && calls.remove(temporary, RECORD) != 0) return false;
    return calls.remove_directory(directory, temporary_name) == 0;
}

// Moves into place the new volumes still in the temporary directory (none, when the commit
// got as far as volume 0, which goes last).
bool finish(DirectoryCalls& calls, int directory, int temporary, const std::string& archive_name, int count,
            Failure& failure) {
    bool ok = true;
    for (int k = 1; k < count; ++k) {
        const std::string name = volume_file_name(archive_name, k);
        if (exists_at(temporary, name) && calls.move(temporary, name, directory, name) != 0) {
            failure.note(name);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

DirectoryCalls& system_directory_calls() {
    static SystemDirectoryCalls calls;
    return calls;
}

bool clear_temporary_directory(DirectoryCalls& calls, int directory, const std::string& name, int temporary) {
    return clear_temporary(calls, directory, name, temporary);
}

std::string volume_file_name(const std::string& archive_name, int index) {
    return index == 0 ? archive_name : kelvo::volume_path(archive_name, index);
}

int record_writing(DirectoryCalls& calls, int temporary, const std::string& archive_name) {
    return calls.write_record(temporary, RECORD, record_text(WRITING, 0, archive_name));
}

CommitOutcome commit_archive(DirectoryCalls& calls, const CommitPlan& plan) {
    CommitOutcome out;
    Failure failure;
    const int d = plan.directory;
    const int t = plan.temporary;
    auto end_as = [&](CommitEnd end) {
        out.end = end;
        out.error = failure.error;
        out.file = failure.file;
        // Committed or undone, the temporary directory holds nothing that must be kept: when it
        // cannot be cleared step by step (no memory to list it, say), it is removed whole.
        if (end != CommitEnd::stranded) {
            record_writing(calls, t, plan.archive_name);
            if (!clear_temporary(calls, d, plan.temporary_name, t))
                out.leftovers = !remove_private_directory(d, plan.temporary_name.c_str(), t) && errno != ENOENT;
        }
        return out;
    };
    errno = 0;
    if (calls.write_record(t, RECORD, record_text(MOVING, plan.volume_count, plan.archive_name)) != 0 ||
        calls.sync(t) != 0) {
        failure.note(plan.archive_name);
        return end_as(CommitEnd::rolled_back);  // nothing has moved
    }
    bool ok = true;
    if (!plan.replaced.empty() && calls.make_directory(t, REPLACED) != 0) {
        failure.note(plan.archive_name);
        ok = false;
    }
    for (std::size_t i = 0; ok && i < plan.replaced.size(); ++i) {
        const std::string& name = plan.replaced[i];
        if (calls.move(d, name, t, std::string(REPLACED) + "/" + name) == 0) continue;
        if (errno == ENOENT) continue;  // gone meanwhile: nothing to replace
        failure.note(name);
        ok = false;
    }
    for (int k = 1; ok && k <= plan.volume_count; ++k) {
        const std::string name = volume_file_name(plan.archive_name, k % plan.volume_count);  // volume 0 last
        if (calls.move(t, name, d, name) == 0) continue;
        failure.note(name);
        ok = false;
    }
    if (ok) {
        calls.sync(d);  // the new names on the disk; the commit holds either way
        return end_as(CommitEnd::committed);
    }
    bool moved_any = false;
    Failure ignored;
    if (!put_back(calls, d, t, plan.archive_name, plan.volume_count, moved_any, ignored)) return end_as(CommitEnd::stranded);
    calls.sync(d);
    return end_as(CommitEnd::rolled_back);
}

std::vector<RecoveryNote> recover_interrupted(DirectoryCalls& calls, int directory, const std::string& archive_name) {
    std::vector<RecoveryNote> notes;
    const std::string prefix = TEMPORARY_PREFIX;
    auto names = entries_of(directory, ".");
    if (!names) return notes;
    for (const std::string& name : *names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 0077) != 0)
            continue;
        // A running kelvo holds a lock on its temporary directory for as long as it exists.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const int t = fd.get();
        std::optional<Record> record = read_record(t);
        if (!record) {
            // Without a record it is the rest of one whose record was the last thing removed
            // (empty), or of a pack stopped while it wrote its first record, before anything else
            // went in (only the record's fresh file, whole or not): neither holds anything of
            // value, and both go.  Anything else in it is not known for what it is, and stays.
            // (One being set up is locked before it is used, and its maker checks afterwards that
            // it is still there.)
            auto inside = entries_of(t, ".");
            if (!inside || inside->size() > 1 || (inside->size() == 1 && inside->front() != FRESH_RECORD)) continue;
            if (!inside->empty() && calls.remove(t, FRESH_RECORD) != 0) continue;
            calls.remove_directory(directory, name);
            continue;
        }
        if (record->archive_name != archive_name) continue;
        Failure failure;
        errno = 0;
        RecoveryNote note{Recovery::cleared, name, 0};
        if (record->state == MOVING && !exists_at(t, archive_name)) {
            note.what = Recovery::completed;
            if (!finish(calls, directory, t, archive_name, record->count, failure)) note.what = Recovery::stranded;
        } else if (record->state == MOVING) {
            bool moved_any = false;
            if (!put_back(calls, directory, t, archive_name, record->count, moved_any, failure))
                note.what = Recovery::stranded;
            else if (moved_any)
                note.what = Recovery::restored;
            calls.sync(directory);
        }
        if (note.what != Recovery::stranded &&
            (record_writing(calls, t, archive_name) != 0 || !clear_temporary(calls, directory, name, t))) {
            failure.note(name);
            note.what = Recovery::stranded;
        }
        note.error = failure.error;
        notes.push_back(note);
    }
    return notes;
}

}  // namespace kelvo::tool

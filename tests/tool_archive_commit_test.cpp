// The commit of a packed archive: a failure at every step, and the process ended at every step,
// leave the old archive or the new one, never a mix, and the next run's recovery puts every
// interrupted commit right.
//
// Each case is an old archive (or none) in a real directory, beside a file of someone else's,
// and a new archive in a temporary directory, as the pack command leaves them for its commit.
// A clean commit counts its directory calls; then, for every call index, one run makes that call
// fail, and another runs the commit in a child process that ends at that call without any
// cleanup.  Afterwards the archive's names must hold the old archive or the new one whole (a
// child that ended mid-way may also leave no volume 0 at all, never volume 0 of one archive with
// volumes of the other), and once the recovery has run, one of the two whole, with no
// temporary directory left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_commit.h"
#include "output_files.h"

namespace {

using kelvo::tool::CommitEnd;
using kelvo::tool::CommitOutcome;
using kelvo::tool::CommitPlan;
using kelvo::tool::DirectoryCalls;
using kelvo::tool::Recovery;
using kelvo::tool::volume_file_name;

using Files = std::map<std::string, std::string>;

constexpr const char* kArchive = "a.kel";

// The system's calls, with one of them made to fail or to end the process.
class FaultyCalls final : public DirectoryCalls {
public:
    int fail_at = 0;  // the call (counted from 1) that fails with EIO; 0: none
    int end_at = 0;   // the call at which the process ends, before making it; 0: none
    int calls = 0;

    int move(int a, const std::string& f, int b, const std::string& t) override {
        return step([&] { return real().move(a, f, b, t); });
    }
    int remove(int d, const std::string& n) override {
        return step([&] { return real().remove(d, n); });
    }
    int remove_directory(int d, const std::string& n) override {
        return step([&] { return real().remove_directory(d, n); });
    }
    int make_directory(int d, const std::string& n) override {
        return step([&] { return real().make_directory(d, n); });
    }
    int write_record(int d, const std::string& n, const std::string& b) override {
        return step([&] { return real().write_record(d, n, b); });
    }
    int sync(int fd) override {
        return step([&] { return real().sync(fd); });
    }

private:
    static DirectoryCalls& real() { return kelvo::tool::system_directory_calls(); }
    int step(const std::function<int()>& call) {
        ++calls;
        if (calls == end_at) ::_exit(0);
        if (calls == fail_at) {
            errno = EIO;
            return -1;
        }
        return call();
    }
};

std::string read_file(int directory, const std::string& name) {
    int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "<unreadable>";
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void write_file(int directory, const std::string& name, const std::string& bytes) {
    int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Removes `name` in `directory` with everything under it.
void remove_tree(int directory, const std::string& name) {
    int fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(directory, name.c_str(), 0);
        return;
    }
    DIR* d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string& n : names) remove_tree(::dirfd(d), n);
    ::closedir(d);
    ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
}

std::vector<std::string> names_in(int directory) {
    std::vector<std::string> names;
    DIR* d = ::fdopendir(::dup(directory));
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

// The files of the directory apart from temporaries, with their bytes.
Files visible_files(int directory) {
    Files out;
    for (const std::string& n : names_in(directory))
        if (n.rfind(kelvo::tool::TEMPORARY_PREFIX, 0) != 0) out[n] = read_file(directory, n);
    return out;
}

bool has_temporaries(int directory) {
    for (const std::string& n : names_in(directory))
        if (n.rfind(kelvo::tool::TEMPORARY_PREFIX, 0) == 0) return true;
    return false;
}

Files archive_files(const std::string& tag, int count) {
    Files out{{"other", "someone else's file"}};
    for (int k = 0; k < count; ++k) out[volume_file_name(kArchive, k)] = tag + " volume " + std::to_string(k);
    return out;
}

std::string describe(const Files& files) {
    std::ostringstream out;
    for (const auto& [name, bytes] : files) out << name << "=\"" << bytes << "\" ";
    return out.str();
}

struct Case {
    const char* name;
    int old_count;  // volumes of the archive that is there already (0: none)
    int new_count;
};

class Commit : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kelvo_commit_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        path_ = buf.data();
        dir_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_, 0);
        old_ = archive_files("old", GetParam().old_count);
        new_ = archive_files("new", GetParam().new_count);
    }
    void TearDown() override {
        ::close(dir_);
        (void)!std::system(("rm -rf '" + path_ + "'").c_str());
    }

    // The directory as the pack command leaves it for its commit.
    CommitPlan prepare() {
        for (const std::string& n : names_in(dir_)) remove_tree(dir_, n);
        for (const auto& [name, bytes] : old_) write_file(dir_, name, bytes);
        std::string error;
        auto made = kelvo::tool::make_temporary_directory(dir_, path_, error);
        EXPECT_TRUE(made) << error;
        temporary_ = std::move(made->fd);
        EXPECT_EQ(kelvo::tool::record_writing(kelvo::tool::system_directory_calls(), temporary_.get(), kArchive), 0);
        CommitPlan plan;
        plan.directory = dir_;
        plan.temporary_name = made->name;
        plan.temporary = temporary_.get();
        plan.archive_name = kArchive;
        plan.volume_count = GetParam().new_count;
        for (int k = 0; k < GetParam().new_count; ++k)
            write_file(temporary_.get(), volume_file_name(kArchive, k), new_.at(volume_file_name(kArchive, k)));
        for (int k = 0; k < std::max(GetParam().old_count, GetParam().new_count); ++k)
            if (old_.count(volume_file_name(kArchive, k))) plan.replaced.push_back(volume_file_name(kArchive, k));
        return plan;
    }

    // Old or new, whole, and nothing else changed.
    ::testing::AssertionResult whole_archive(const Files& files) const {
        if (files == old_ || files == new_) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a mix: " << describe(files);
    }

    // After a process ended mid-way: volume 0 of either archive only with all of that archive.
    ::testing::AssertionResult never_mixed(const Files& files) const {
        auto zero = files.find(kArchive);
        if (zero == files.end()) {
            for (const auto& [name, bytes] : files)
                if (name != "other" && (old_.count(name) == 0 || old_.at(name) != bytes) &&
                    (new_.count(name) == 0 || new_.at(name) != bytes))
                    return ::testing::AssertionFailure() << "a file of neither archive: " << describe(files);
            return files.count("other") ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "other is gone";
        }
        return whole_archive(files);
    }

    void recover() {
        kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, kArchive);
    }

    int clean_run_calls() {
        CommitPlan plan = prepare();
        FaultyCalls calls;
        CommitOutcome out = kelvo::tool::commit_archive(calls, plan);
        EXPECT_EQ(out.end, CommitEnd::committed);
        EXPECT_FALSE(out.leftovers);
        EXPECT_EQ(visible_files(dir_), new_);
        EXPECT_FALSE(has_temporaries(dir_));
        return calls.calls;
    }

    std::string path_;
    int dir_ = -1;
    kelvo::tool::Descriptor temporary_;
    Files old_, new_;
};

TEST_P(Commit, AFailureAtAnyStepLeavesTheOldArchiveOrTheNewOne) {
    const int total = clean_run_calls();
    ASSERT_GT(total, 3);
    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(total) + " fails");
        CommitPlan plan = prepare();
        FaultyCalls calls;
        calls.fail_at = k;
        CommitOutcome out = kelvo::tool::commit_archive(calls, plan);
        const Files after = visible_files(dir_);
        EXPECT_TRUE(whole_archive(after));
        if (out.end == CommitEnd::rolled_back) {
            EXPECT_EQ(after, old_);
            EXPECT_EQ(out.error, EIO);
        }
        if (out.end == CommitEnd::committed) {
            EXPECT_EQ(after, new_);
        }
        EXPECT_NE(out.end, CommitEnd::stranded) << "one failure is always undone";
        EXPECT_EQ(has_temporaries(dir_), out.leftovers);
        temporary_.reset();
        recover();
        EXPECT_EQ(visible_files(dir_), after) << "the recovery keeps what the commit decided";
        EXPECT_FALSE(has_temporaries(dir_));
    }
}

// Two failures: one on the way, and one while moving back.  The commit gives up with the files
// in its temporary directory, and the recovery puts them right.
TEST_P(Commit, AFailureWhileMovingBackIsPutRightByTheNextRun) {
    const int total = clean_run_calls();
    for (int first = 1; first <= total; ++first) {
        for (int second = first + 1; second <= first + 2 * total; ++second) {
            SCOPED_TRACE("calls " + std::to_string(first) + " and " + std::to_string(second) + " fail");
            CommitPlan plan = prepare();
            struct TwoFaults final : public DirectoryCalls {
                FaultyCalls a, b;
                int n = 0, first = 0, second = 0;
                int pick(const std::function<int(DirectoryCalls&)>& call) {
                    ++n;
                    if (n == first || n == second) {
                        errno = EIO;
                        return -1;
                    }
                    return call(kelvo::tool::system_directory_calls());
                }
                int move(int x, const std::string& f, int y, const std::string& t) override {
                    return pick([&](DirectoryCalls& c) { return c.move(x, f, y, t); });
                }
                int remove(int d, const std::string& s) override {
                    return pick([&](DirectoryCalls& c) { return c.remove(d, s); });
                }
                int remove_directory(int d, const std::string& s) override {
                    return pick([&](DirectoryCalls& c) { return c.remove_directory(d, s); });
                }
                int make_directory(int d, const std::string& s) override {
                    return pick([&](DirectoryCalls& c) { return c.make_directory(d, s); });
                }
                int write_record(int d, const std::string& s, const std::string& b) override {
                    return pick([&](DirectoryCalls& c) { return c.write_record(d, s, b); });
                }
                int sync(int fd) override {
                    return pick([&](DirectoryCalls& c) { return c.sync(fd); });
                }
            } calls;
            calls.first = first;
            calls.second = second;
            CommitOutcome out = kelvo::tool::commit_archive(calls, plan);
            if (out.end != CommitEnd::stranded) {
                EXPECT_TRUE(whole_archive(visible_files(dir_)));
            }
            EXPECT_TRUE(never_mixed(visible_files(dir_)));
            temporary_.reset();
            recover();
            EXPECT_TRUE(whole_archive(visible_files(dir_)));
            EXPECT_FALSE(has_temporaries(dir_));
        }
    }
}

// The process ends at any step (a power cut, SIGKILL): no cleanup runs.  What is left never
// shows a mixed archive, and the next run's recovery (itself ended at any step, then run
// again) makes it one of the two.
TEST_P(Commit, AProcessEndedAtAnyStepIsPutRightByTheNextRun) {
    const int total = clean_run_calls();
    for (int k = 1; k <= total + 1; ++k) {
        SCOPED_TRACE("the process ends at call " + std::to_string(k));
        for (int recovery_end = 0; recovery_end <= total; ++recovery_end) {
            CommitPlan plan = prepare();
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FaultyCalls calls;
                calls.end_at = k;
                ::flock(plan.temporary, LOCK_EX);  // held as a running pack holds it
                kelvo::tool::commit_archive(calls, plan);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            temporary_.reset();
            const Files left = visible_files(dir_);
            EXPECT_TRUE(never_mixed(left));
            if (recovery_end > 0) {
                pid_t again = ::fork();
                ASSERT_GE(again, 0);
                if (again == 0) {
                    FaultyCalls calls;
                    calls.end_at = recovery_end;
                    kelvo::tool::recover_interrupted(calls, dir_, kArchive);
                    ::_exit(0);
                }
                ASSERT_EQ(::waitpid(again, &status, 0), again);
                EXPECT_TRUE(never_mixed(visible_files(dir_))) << "recovery ended at call " << recovery_end;
            }
            recover();
            const Files after = visible_files(dir_);
            EXPECT_TRUE(whole_archive(after)) << "recovery ended at call " << recovery_end;
            if (left.count(kArchive)) {
                EXPECT_EQ(after, left) << "a whole archive stays as it was";
            }
            EXPECT_FALSE(has_temporaries(dir_));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Commit,
                         ::testing::Values(Case{"none_before", 0, 3}, Case{"fewer_volumes", 4, 2},
                                           Case{"more_volumes", 2, 4}, Case{"as_many", 3, 3}, Case{"one_by_one", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class RecoveryScope : public Commit {};

// The recovery leaves alone what is not its business: a temporary directory that a running
// kelvo holds, one for another archive, one of another owner's kind (not private).
TEST_P(RecoveryScope, TouchesOnlyUnheldPrivateDirectoriesOfItsArchive) {
    // A commit ended after its first move: volume 0 of the old archive is gone.
    CommitPlan plan = prepare();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultyCalls calls;
        calls.end_at = 5;  // record, sync, "old", the first move; then the process ends
        kelvo::tool::commit_archive(calls, plan);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(visible_files(dir_).count(kArchive));
    const Files left = visible_files(dir_);
    // Held by a running kelvo: untouched.
    ASSERT_EQ(::flock(temporary_.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, kArchive).empty());
    EXPECT_EQ(visible_files(dir_), left);
    temporary_.reset();
    // For another archive: untouched.
    EXPECT_TRUE(kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, "b.kel").empty());
    EXPECT_EQ(visible_files(dir_), left);
    // Open to others: not ours to trust.
    ASSERT_EQ(::fchmodat(dir_, plan.temporary_name.c_str(), 0755, 0), 0);
    EXPECT_TRUE(kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, kArchive).empty());
    ASSERT_EQ(::fchmodat(dir_, plan.temporary_name.c_str(), 0700, 0), 0);
    auto notes = kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, kArchive);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].what, Recovery::restored);
    EXPECT_EQ(visible_files(dir_), old_);
    EXPECT_FALSE(has_temporaries(dir_));
}

// Makes the kernel end this process at its next call of any of `calls` (before the call runs),
// as SIGKILL would at that moment.  The process makes only native calls, so the filter need not
// look at the architecture.
bool end_at_system_call(const std::vector<long>& calls) {
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (long nr : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A pack ended while it writes the first record of its new temporary directory, at each of the
// system calls that writing makes: the directory holds no record yet, at most the record's
// fresh file.  No other run takes it while its pack lives; once it is dead, the next run on
// any archive of the directory removes it, and nothing else changes.
TEST_P(RecoveryScope, APackEndedWhileWritingItsFirstRecordLeavesNothingBehind) {
    struct Moment {
        const char* name;
        std::vector<long> calls;
    };
    const std::vector<Moment> moments{
        {"creating the record", {SYS_openat}},
        {"writing it", {SYS_write}},
        {"syncing it", {SYS_fsync}},
        {"closing it", {SYS_close}},
#ifdef SYS_renameat
        {"renaming it into place", {SYS_renameat, SYS_renameat2}},
#else
        {"renaming it into place", {SYS_renameat2}},
#endif
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        for (const std::string& n : names_in(dir_)) remove_tree(dir_, n);
        for (const auto& [name, bytes] : old_) write_file(dir_, name, bytes);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            auto made = kelvo::tool::make_temporary_directory(dir_, path_, error);
            if (!made || ::flock(made->fd.get(), LOCK_EX) != 0 || !end_at_system_call(moment.calls)) ::_exit(1);
            kelvo::tool::record_writing(kelvo::tool::system_directory_calls(), made->fd.get(), kArchive);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the child ended at the call: " << status;
        std::string left;
        for (const std::string& n : names_in(dir_))
            if (n.rfind(kelvo::tool::TEMPORARY_PREFIX, 0) == 0) left = n;
        ASSERT_FALSE(left.empty());
        {
            // While a run holds it, it is that run's.
            kelvo::tool::Descriptor held(::openat(dir_, left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
            recover();
            EXPECT_TRUE(has_temporaries(dir_));
        }
        EXPECT_TRUE(kelvo::tool::recover_interrupted(kelvo::tool::system_directory_calls(), dir_, "b.kel").empty());
        EXPECT_FALSE(has_temporaries(dir_));
        EXPECT_EQ(visible_files(dir_), old_);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, RecoveryScope, ::testing::Values(Case{"fewer_volumes", 4, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

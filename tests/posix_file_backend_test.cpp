// The POSIX file backend on a real directory: the results the engine relies on, reads that
// return fewer bytes only at the end of the file (also from a pipe that delivers in pieces and
// under signals), created files that are normal files with the umask's permissions, creates
// that never empty a file the operation reads, and volumes that are regular files only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/file_services.h"
#include "platform/posix_file_backend.h"

namespace {

using kelvo::platform::FileBackend;
using kelvo::platform::HFILE;
using kelvo::platform::HFILE_ERROR;
using kelvo::platform::PosixFileBackend;

constexpr std::uint16_t kVolumeMode = 0x0010;   // OF_READ | OF_SHARE_EXCLUSIVE
constexpr std::uint16_t kHeaderMode = 0x0012;   // OF_READWRITE | OF_SHARE_EXCLUSIVE
constexpr std::uint16_t kSourceMode = 0x0020;   // OF_READ | OF_SHARE_DENY_WRITE

// Runs `call` and gives its result, or fails the test when it has not returned within a few
// seconds (then `unblock` is run, so that the call can end and the test with it).
template <typename Call, typename Unblock>
HFILE within_seconds(Call call, Unblock unblock) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "the call blocked";
    unblock();
    return result.get();
}

class PosixFiles : public ::testing::Test {
protected:
    FileBackend& files = kelvo::platform::posix_file_backend();
    std::string dir;

    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kelvo_posix_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write_file(const std::string& name, const std::string& contents) const {
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(PosixFiles, OpenReadsFromTheStartAndEndsWithZero) {
    write_file("a", "0123456789");
    for (std::uint16_t mode : {std::uint16_t{0x0010}, std::uint16_t{0x0020}, std::uint16_t{0x0000}}) {
        HFILE h = files.open(path("a").c_str(), mode);
        ASSERT_NE(h, HFILE_ERROR);
        char buf[8192];
        EXPECT_EQ(files.read(h, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "0123");
        EXPECT_EQ(files.read(h, buf, 8192), 6) << "fewer only at the end";
        EXPECT_EQ(files.read(h, buf, 8192), 0);
        EXPECT_EQ(files.write(h, "x", 1), HFILE_ERROR) << "opened for reading only";
        EXPECT_EQ(files.close(h), 0);
    }
}

TEST_F(PosixFiles, MissingFileOrDirectoryCannotBeOpened) {
    EXPECT_EQ(files.open(path("missing").c_str(), 0x0010), HFILE_ERROR);
    EXPECT_EQ(files.open(dir.c_str(), 0x0010), HFILE_ERROR);
    EXPECT_EQ(files.open(dir.c_str(), 0x0020), HFILE_ERROR);
    EXPECT_EQ(files.open(dir.c_str(), 0x0012), HFILE_ERROR);
    EXPECT_EQ(files.open("", 0x0010), HFILE_ERROR);
}

// A refused open or create leaves its reason in errno, which the C++ interface reports.
TEST_F(PosixFiles, ARefusedFileSaysWhy) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    write_file("in", "the input");
    HFILE input = files.open(path("in").c_str(), kSourceMode);
    ASSERT_NE(input, HFILE_ERROR);
    struct Case {
        const char* what;
        std::function<HFILE()> call;
        int reason;
    };
    const Case cases[] = {
        {"a missing file", [&] { return files.open(path("missing").c_str(), kVolumeMode); }, ENOENT},
        {"a directory", [&] { return files.open(dir.c_str(), kSourceMode); }, EISDIR},
        {"a FIFO as a volume", [&] { return files.open(path("fifo").c_str(), kVolumeMode); }, EINVAL},
        {"a device as a volume", [&] { return files.open("/dev/null", kHeaderMode); }, EINVAL},
        {"a create over the open input", [&] { return files.create(path("in").c_str(), 0); }, EBUSY},
        {"no path to open", [&] { return files.open(nullptr, kVolumeMode); }, EFAULT},
        {"no path to create", [&] { return files.create(nullptr, 0); }, EFAULT},
        {"no path to create anew", [&] { return files.create_new(nullptr, 0); }, EFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(c.call(), HFILE_ERROR);
        EXPECT_EQ(errno, c.reason) << std::strerror(errno);
    }
    EXPECT_EQ(read_file("in"), "the input");
    files.close(input);
}

// The header is rewritten in place: opening for reading and writing keeps the rest of the file.
TEST_F(PosixFiles, ReadWriteOpenOverwritesFromOffsetZeroWithoutEmptying) {
    write_file("v", "0123456789");
    HFILE h = files.open(path("v").c_str(), 0x0012);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(files.write(h, "AB", 2), 2);
    EXPECT_EQ(files.close(h), 0);
    EXPECT_EQ(read_file("v"), "AB23456789");
}

TEST_F(PosixFiles, CreateMakesANewFileOrEmptiesAnExistingOne) {
    write_file("old", std::string(5000, 'o'));
    for (const char* name : {"new", "old"}) {
        HFILE h = files.create(path(name).c_str(), 0);
        ASSERT_NE(h, HFILE_ERROR) << name;
        EXPECT_EQ(files.write(h, "xyz", 3), 3);
        EXPECT_EQ(files.close(h), 0);
        EXPECT_EQ(read_file(name), "xyz") << name;
    }
}

TEST_F(PosixFiles, CreatedFileHasTheUmasksPermissions) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        mode_t old = umask(mask);
        std::string name = "perm" + std::to_string(mask);
        HFILE h = files.create(path(name).c_str(), 0);
        umask(old);
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(files.close(h), 0);
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(PosixFiles, CreateInAMissingDirectoryFails) {
    EXPECT_EQ(files.create(path("no/such/dir/file").c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(files.create(dir.c_str(), 0), HFILE_ERROR);
}

TEST_F(PosixFiles, HandlesAreNotInheritedByChildPrograms) {
    write_file("a", "1");
    HFILE h = files.open(path("a").c_str(), 0x0010);
    HFILE c = files.create(path("b").c_str(), 0);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(c, F_GETFD) & FD_CLOEXEC);
    files.close(h);
    files.close(c);
}

TEST_F(PosixFiles, CloseReportsAFailureForABadHandle) {
    write_file("a", "1");
    HFILE h = files.open(path("a").c_str(), 0x0010);
    EXPECT_EQ(files.close(h), 0);
    EXPECT_EQ(files.close(h), HFILE_ERROR);
    EXPECT_EQ(files.close(HFILE_ERROR), HFILE_ERROR);
    char buf[4];
    EXPECT_EQ(files.read(h, buf, 4), HFILE_ERROR);
    EXPECT_EQ(files.write(h, buf, 4), HFILE_ERROR);
}

void on_alarm(int) {}

// A pipe that receives its bytes in small pieces, with a timer signal interrupting the reads:
// every read still returns the full count until the writer has finished.
TEST_F(PosixFiles, ReadLoopsOverShortReadsAndSignals) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::size_t total = 3 * 8192 + 100;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::vector<char> piece(97);
        for (std::size_t sent = 0; sent < total; sent += piece.size()) {
            std::size_t n = std::min(piece.size(), total - sent);
            for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>((sent + i) % 251);
            if (write(fds[1], piece.data(), n) != static_cast<ssize_t>(n)) _exit(1);
            usleep(200);
        }
        _exit(0);
    }
    close(fds[1]);
    struct sigaction sa {};
    struct sigaction old_sa {};
    sa.sa_handler = on_alarm;
    sa.sa_flags = 0;  // no restart: blocked reads return EINTR
    sigaction(SIGALRM, &sa, &old_sa);
    itimerval timer{{0, 700}, {0, 700}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    std::vector<char> got;
    std::vector<std::int32_t> results;
    char buf[8192];
    for (;;) {
        std::int32_t n = files.read(fds[0], buf, sizeof buf);
        results.push_back(n);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);

    EXPECT_EQ(results, (std::vector<std::int32_t>{8192, 8192, 8192, 100, 0}));
    ASSERT_EQ(got.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], static_cast<char>(i % 251)) << i;
}

TEST_F(PosixFiles, WriteStoresEverything) {
    HFILE h = files.create(path("big").c_str(), 0);
    std::vector<char> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    EXPECT_EQ(files.write(h, data.data(), static_cast<std::uint32_t>(data.size())), 100000);
    EXPECT_EQ(files.close(h), 0);
    EXPECT_EQ(read_file("big"), std::string(data.begin(), data.end()));
}

// A create that reaches a file the same backend holds open fails and leaves the file as it
// was, by whatever name it reaches it; once the file is closed the create empties it as usual.
TEST_F(PosixFiles, CreateNeverEmptiesAFileTheOperationHoldsOpen) {
    struct Case {
        const char* name;
        std::uint16_t held_as;
        std::string (*make_name)(const std::string& dir);
    };
    const Case cases[] = {
        {"the same name", kSourceMode, [](const std::string& d) { return d + "/in"; }},
        {"another spelling", kVolumeMode, [](const std::string& d) { return d + "/./in"; }},
        {"a hard link", kVolumeMode,
         [](const std::string& d) {
             EXPECT_EQ(link((d + "/in").c_str(), (d + "/hard").c_str()), 0);
             return d + "/hard";
         }},
        {"a symbolic link", kSourceMode,
         [](const std::string& d) {
             EXPECT_EQ(symlink("in", (d + "/soft").c_str()), 0);
             return d + "/soft";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PosixFileBackend operation;
        write_file("in", "the input");
        HFILE input = operation.open(path("in").c_str(), c.held_as);
        ASSERT_NE(input, HFILE_ERROR);
        const std::string other = c.make_name(dir);
        EXPECT_EQ(operation.create(other.c_str(), 0), HFILE_ERROR);
        EXPECT_EQ(read_file("in"), "the input");
        char buf[16];
        EXPECT_EQ(operation.read(input, buf, sizeof buf), 9) << "the input still reads in full";
        // Another operation holds nothing: its create empties the file.
        PosixFileBackend another;
        HFILE h = another.create(other.c_str(), 0);
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(read_file("in"), "");
        EXPECT_EQ(another.close(h), 0);
        EXPECT_EQ(operation.close(input), 0);
        write_file("in", "the input");
        h = operation.create(other.c_str(), 0);
        EXPECT_NE(h, HFILE_ERROR) << "closed: no longer an input";
        EXPECT_EQ(read_file("in"), "");
        operation.close(h);
        ::unlink(path("hard").c_str());
        ::unlink(path("soft").c_str());
    }
}

// The further volumes an unpack will read are guarded before it opens them.
TEST_F(PosixFiles, CreateNeverEmptiesANotedLaterInput) {
    PosixFileBackend operation;
    write_file("a.002", "volume two");
    ASSERT_EQ(link(path("a.002").c_str(), path("target").c_str()), 0);
    operation.note_later_input(path("a.002").c_str());
    operation.note_later_input(path("a.003").c_str());  // missing: nothing to note
    EXPECT_EQ(operation.create(path("target").c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(read_file("a.002"), "volume two");
    HFILE h = operation.create(path("a.003").c_str(), 0);
    EXPECT_NE(h, HFILE_ERROR);
    operation.close(h);
    operation.forget_later_inputs();
    h = operation.create(path("target").c_str(), 0);
    EXPECT_NE(h, HFILE_ERROR);
    operation.close(h);
    EXPECT_EQ(read_file("a.002"), "");
}

TEST_F(PosixFiles, CreateNewNeverReplacesAFileOrALink) {
    write_file("old", "kept");
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    EXPECT_EQ(files.create_new(path("old").c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(files.create_new(path("dangling").c_str(), 0), HFILE_ERROR);
    EXPECT_EQ(read_file("old"), "kept");
    EXPECT_EQ(access(path("nowhere").c_str(), F_OK), -1) << "the link was not followed";
    HFILE h = files.create_new(path("new").c_str(), 0);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(files.write(h, "n", 1), 1);
    EXPECT_EQ(files.close(h), 0);
    EXPECT_EQ(read_file("new"), "n");
}

// A FIFO or a device where a volume should be is a volume that cannot be opened, at once: the
// open neither waits for a writer nor hands out something that is no file.
TEST_F(PosixFiles, VolumesAreRegularFilesOnlyAndNeverBlock) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string fifo = path("fifo");
    auto release = [&] {
        // A writer (or reader) on the other side lets a blocked open return.
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    };
    for (std::uint16_t mode : {kVolumeMode, kHeaderMode}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(within_seconds([&] { return files.open(fifo.c_str(), mode); }, release), HFILE_ERROR);
        EXPECT_EQ(files.open("/dev/null", mode), HFILE_ERROR);
    }
    // Nothing reads the FIFO: a create there cannot be made, and does not wait for a reader.
    EXPECT_EQ(within_seconds([&] { return files.create(fifo.c_str(), 0); }, release), HFILE_ERROR);
    write_file("regular", "data");
    HFILE h = files.open(path("regular").c_str(), kVolumeMode);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0) << "reads block as usual once the file is open";
    files.close(h);
}

// The source of a pack may be a pipe: its open waits for the writer, and its reads deliver
// what the writer sends.
TEST_F(PosixFiles, TheSourceMayBeAFifo) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::thread writer([&] { write_file("fifo", "through the pipe"); });
    HFILE h = files.open(path("fifo").c_str(), kSourceMode);
    ASSERT_NE(h, HFILE_ERROR);
    char buf[64];
    EXPECT_EQ(files.read(h, buf, sizeof buf), 16);
    EXPECT_EQ(std::string(buf, 16), "through the pipe");
    files.close(h);
    writer.join();
}

}  // namespace

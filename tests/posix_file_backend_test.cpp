// The POSIX file backend on a real directory: the results the engine relies on, reads that
// return fewer bytes only at the end of the file (also from a pipe that delivers in pieces and
// under signals), created files that are normal files with the umask's permissions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/file_services.h"

namespace {

using kelvo::platform::FileBackend;
using kelvo::platform::HFILE;
using kelvo::platform::HFILE_ERROR;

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

}  // namespace

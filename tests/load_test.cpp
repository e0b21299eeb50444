// Load: many threads packing and unpacking at once, through the exported functions (which
// serve one operation at a time on their shared state), through the C++ interface and through
// operations on contexts of their own (both of which run in parallel), on real files and in
// memory, with every output checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/kelvo.h"
#include "kelvo/kelvo.hpp"
#include "support/operation_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace engine = kelvo::engine;
using Bytes = std::vector<std::uint8_t>;

// Runs full pack and unpack round trips from several threads at once and checks each result. A
// round derives its data, volume size and password from its thread and round numbers, goes through
// one of four ways into the library, and compares the returned volume count with one computed from
// the first volume's header, then the restored bytes with the source. Threads share the fixture's
// directory, in which each round has its own subdirectory, and a mutex-guarded list of failures
// that the main thread reports after joining them.
constexpr int kThreads = 12;
constexpr int kRoundsPerThread = 8;

enum class Way { exported, cpp_interface, own_context_on_disk, own_context_in_memory };
// Must equal the number of enumerators in Way, because a remainder modulo this value is cast to
// Way.
constexpr int kWays = 4;

// A volume_size of -1 means a single volume. The password may be null and otherwise points to a
// string literal, so a job never owns it.
struct Job {
    Bytes data;
    std::int32_t volume_size;
    const char* password;
};

// Thread 2, round 3 gives seed 2004: size 2004 * 7919 % 150000 = 119676, noise because 2004 is
// divisible by 3, and index 4, so volumes of 41 + 239 = 280 bytes and password "x". The index
// depends on the round alone, as thread * 1000 is a multiple of 5, so the eight rounds of a thread
// cover all five pairs.
Job job_for(int thread, int round) {
    static const char* const passwords[] = {nullptr, "", "Tajne1", "exactlyfifteen!", "x"};
    const std::uint32_t seed = static_cast<std::uint32_t>(thread * 1000 + round + 1);
    const std::size_t size = (seed * 7919u) % 150000u;
    Bytes data = (seed % 3 == 0) ? kelvo::test::sample_noise(size, seed) : kelvo::test::sample_text(size, seed);
    // The last size is at least one byte more than the 40 that precede the packed data, and grows
    // with the input to keep the volume count in the hundreds.
    const std::int32_t sizes[] = {-1, 3000, 20000, 65536, 41 + static_cast<std::int32_t>(size / 500)};
    return {std::move(data), sizes[seed % 5], passwords[seed % 5]};
}

// The quotient plus one holds for exact multiples too: 2960 packed bytes and volumes of 3000 give
// 3000 / 3000 + 1 = 2.
std::int64_t expected_volumes(const Job& job, std::uint32_t packed) {
    if (job.volume_size == -1) return 1;
    return (40ll + packed) / job.volume_size + 1;
}

// The temporary stream is closed at the end of the statement, so the data are in the file before
// packing opens it.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the little-endian 32-bit value at offset 8. The top byte is converted to unsigned before
// its shift, since shifting it as an int could reach the sign bit.
std::uint32_t packed_size_in(const Bytes& volume0) {
    if (volume0.size() < 40) return 0;
    return static_cast<std::uint32_t>(volume0[8] | volume0[9] << 8 | volume0[10] << 16) | static_cast<std::uint32_t>(volume0[11]) << 24;
}

class Load : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("kelvo-load-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Records a failure without ending the round, so one round can report several. The text is put
    // together before the lock is taken, which keeps the locked part short.
    template <typename... Parts>
    void fail(const Parts&... parts) {
        std::ostringstream what;
        (what << ... << parts);
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back(what.str());
    }

    void run_round(int thread, int round, Way way) {
        const Job job = job_for(thread, round);
        std::ostringstream name;
        name << "thread " << thread << " round " << round << ": ";
        const std::string tag = name.str();
        // Distinct for each round as long as a thread runs fewer than 100 of them: thread 3, round
        // 5 uses 305.
        const fs::path dir = dir_ / std::to_string(thread * 100 + round);
        fs::create_directories(dir);
        const std::string src = (dir / "src.bin").string(), arc = (dir / "a.kel").string(), out = (dir / "out.bin").string();

        std::int16_t volumes = 0, unpacked = 0;
        Bytes restored, volume0;
        if (way == Way::own_context_in_memory) {
            kelvo::test::MemoryOperation m;
            m.files.put("src", job.data);
            volumes = m.pack("src", "a.kel", job.volume_size, job.password);
            volume0 = m.files.contents("a.kel");
            unpacked = m.unpack("a.kel", "out", job.password);
            restored = m.files.contents("out");
            if (m.files.open_handles() != 0) fail(tag, "handles left open");
            if (m.platform.memory.blocks_held() != 0) fail(tag, "memory left held");
        } else {
            write_file(src, job.data);
            if (way == Way::exported) {
                volumes = SPAKUJ(src.c_str(), arc.c_str(), job.volume_size, job.password);
                unpacked = ROZPAKUJ(arc.c_str(), out.c_str(), job.password, nullptr, nullptr);
            } else if (way == Way::cpp_interface) {
                kelvo::PackOptions options;
                options.volume_size = static_cast<std::uint32_t>(job.volume_size);  // -1: the library's default
                // A null password becomes an empty one, so jobs without a password and jobs with
                // "" look the same to the C++ interface.
                options.password = job.password == nullptr ? "" : job.password;
                const kelvo::Result packed = kelvo::pack(src, arc, options);
                volumes = static_cast<std::int16_t>(packed.code);
                kelvo::UnpackOptions unpack_options;
                unpack_options.password = options.password;
                const kelvo::Result back = kelvo::unpack(arc, out, unpack_options);
                unpacked = static_cast<std::int16_t>(back.code);
                // Sizes are compared only after success; a failed call shows up in the volume
                // count checks below.
                if (packed.ok() && packed.plain_size != job.data.size()) fail(tag, "C++ pack reports ", packed.plain_size, " plain bytes");
                if (back.ok() && back.plain_size != job.data.size()) fail(tag, "C++ unpack reports ", back.plain_size, " plain bytes");
            } else {
                // Platform and context belong to this round alone. The context refers to the
                // platform, so it is declared later and destroyed first.
                kelvo::platform::Platform platform;
                platform.prompts.handler = [](void*, void*, const char*, const char*, unsigned) { return 2; };
                auto ctx = std::make_unique<engine::Context>(platform);
                volumes = engine::pack_operation(*ctx, src.c_str(), arc.c_str(), job.volume_size, job.password);
                unpacked = engine::unpack_operation(*ctx, arc.c_str(), out.c_str(), job.password, nullptr, nullptr);
                // The context is still alive here, so the operations themselves must have returned
                // their memory.
                if (platform.memory.blocks_held() != 0) fail(tag, "memory left held");
            }
            volume0 = read_file(arc);
            restored = read_file(out);
        }
        const std::int64_t expected = expected_volumes(job, packed_size_in(volume0));
        if (volumes != expected) fail(tag, "pack gave ", volumes, ", expected ", expected);
        if (unpacked != volumes) fail(tag, "unpack gave ", unpacked, " after a pack of ", volumes);
        if (restored != job.data) fail(tag, "restored data differ");
        char message[KELVO_MESSAGE_BUFFER_SIZE];
        // Called after every round whatever its way, so this exported function also runs alongside
        // the other threads' operations.
        if (KOMUNIKAT(KELVO_WRONG_PASSWORD, message) != 17) fail(tag, "message length");
        fs::remove_all(dir);
    }

    fs::path dir_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
};

TEST_F(Load, ManyThreadsAtOnceEveryOutputChecked) {
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &rounds] {
            for (int r = 0; r < kRoundsPerThread; ++r) {
                // Neighbouring threads start on different ways, and eight rounds take each thread
                // through every way twice.
                run_round(t, r, static_cast<Way>((t + r) % kWays));
                ++rounds;
            }
        });
    }
    // Joining comes before the failures are read, because that loop takes no lock; it also keeps
    // the captured counter alive for as long as threads use it.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(rounds.load(), kThreads * kRoundsPerThread);
    for (const auto& f : failures_) ADD_FAILURE() << f;
}

}  // namespace

// The soak run: packs and unpacks random files for a given time (or number of rounds) and
// checks every result.
//
// Each round makes a file (0 bytes to tens of MB of text, noise, runs and repeats at random
// distances), a random volume size of at least 41 bytes (or the default), a random password
// (some of which the pack must refuse), and runs a clean round trip, on the memory backend or
// on real files.  Most memory rounds then replay the pack or the unpack with one random fault:
// a failing call, a volume that ends early, or a short write, which the file buffer does not
// count as a failure, so that the archive must then fail to unpack rather than give wrong data.
// A failed check prints the round's seed, which reproduces it with --seed S --rounds 1.
//
//   kelvo_soak [--seconds S | --rounds N] [--seed S] [--max-mb M]
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
namespace fs = std::filesystem;
using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::test::MemoryOperation;
using Bytes = std::vector<std::uint8_t>;

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
};

struct Totals {
    std::uint64_t rounds = 0, packs = 0, unpacks = 0, faulted = 0, refused = 0, plain_bytes = 0, packed_bytes = 0,
                  failures = 0;
};

Totals totals;
std::uint64_t round_seed = 0;

#define SOAK_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ++totals.failures;                                                                               \
            std::fprintf(stderr, "round seed %" PRIu64 ": %s:%d: check failed: %s\n", round_seed, __FILE__, \
                         __LINE__, #condition);                                                              \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

Bytes make_data(Random& r, std::size_t max_bytes) {
    const unsigned size_class = static_cast<unsigned>(r.below(100));
    std::size_t size;
    if (size_class < 30) size = r.below(300);
    else if (size_class < 65) size = r.below(64 * 1024);
    else if (size_class < 92) size = r.below(1024 * 1024);
    else size = r.below(max_bytes);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const std::size_t piece = std::min<std::size_t>(size - out.size(), 1 + r.below(20000));
        switch (r.below(4)) {
            case 0: {
                Bytes t = kelvo::test::sample_text(piece, static_cast<std::uint32_t>(r.next()));
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            case 1: {
                Bytes n = kelvo::test::sample_noise(piece, static_cast<std::uint32_t>(r.next()));
                out.insert(out.end(), n.begin(), n.end());
                break;
            }
            case 2: out.insert(out.end(), piece, static_cast<std::uint8_t>(r.next())); break;
            default:
                // Repeats of earlier bytes at distances around and beyond the window.
                for (std::size_t i = 0; i < piece && !out.empty(); ++i) {
                    const std::size_t distance = 1 + r.below(std::min<std::size_t>(out.size(), 6000));
                    const std::size_t length = std::min<std::size_t>(piece - i, 3 + r.below(300));
                    for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
                    i += length;
                }
                if (out.empty()) out.push_back(0);
                break;
        }
    }
    out.resize(size);
    return out;
}

std::string make_password(Random& r, bool& is_null) {
    is_null = r.chance(30);
    if (is_null) return {};
    if (r.chance(15)) return "";
    std::string p;
    const std::size_t n = 1 + r.below(20);
    for (std::size_t i = 0; i < n; ++i) p.push_back(static_cast<char>(r.chance(80) ? 0x20 + r.below(95) : 1 + r.below(255)));
    if (r.chance(10)) {
        // A character equal to the key byte of its place scrambles to zero: the pack must refuse
        // the password.  The key bytes come out of scrambling ones.
        const std::string ones(engine::PASSWORD_MAX_LENGTH, '\x01');
        char keys[engine::PASSWORD_MAX_LENGTH + 1] = {};
        engine::scramble_password(ones.c_str(), keys, sizeof keys);
        const std::size_t at = r.below(std::min<std::size_t>(n, engine::PASSWORD_MAX_LENGTH));
        const char key = static_cast<char>(keys[at] ^ 1);
        if (key != 0) p[at] = key;
    }
    return p;
}

// A volume size that keeps the archive within 999 further volumes: the packed stream of n bytes
// is never much longer than n.
std::int32_t make_volume_size(Random& r, std::size_t plain_size) {
    if (r.chance(20)) return -1;
    const std::uint64_t bound = plain_size + plain_size / 8 + 4096;
    const std::uint64_t smallest = std::max<std::uint64_t>(41, bound / 900 + 1);
    const unsigned volumes = 1 + static_cast<unsigned>(r.below(r.chance(50) ? 5 : 900));
    std::uint64_t v = std::max<std::uint64_t>(smallest, bound / volumes + r.below(1000));
    return static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7FFFFFFF));
}

std::string volume_path(const std::string& archive, int n) {
    if (n == 0) return archive;
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", n);
    return archive.substr(0, archive.rfind('.')) + digits;
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The volumes an unpack opens: all that the pack wrote, except for an empty file, whose stream
// is never decoded; starting the bit reader takes only its first two bytes.
std::int16_t volumes_opened(const Bytes& data, std::int32_t volume_size, std::int16_t packed) {
    if (!data.empty() || volume_size == -1) return packed;
    return static_cast<std::int16_t>(volume_size - 40 <= 2 ? 2 : 1);
}

bool known_failure(std::int16_t r) { return r <= -1 && r >= -14; }

// A round on the memory backend: the clean round trip, then perhaps one faulted replay.
void memory_round(Random& r, const Bytes& data, std::int32_t volume_size, const char* password) {
    MemoryOperation m;
    m.files.put("src.bin", data);
    const std::int16_t volumes = m.pack("src.bin", "soak.kel", volume_size, password);
    ++totals.packs;
    SOAK_CHECK(m.files.open_handles() == 0 && m.platform.memory.blocks_held() == 0);
    if (password != nullptr && !engine::password_is_storable(password)) {
        SOAK_CHECK(volumes == engine::RESULT_OTHER_ERROR);
        SOAK_CHECK(m.files.paths().size() == 1);
        ++totals.refused;
        return;
    }
    SOAK_CHECK(volumes >= 1);
    const auto pack_log = m.files.calls();
    std::vector<Bytes> archive;
    for (int i = 0; i < volumes; ++i) {
        archive.push_back(m.files.contents(volume_path("soak.kel", i)));
        totals.packed_bytes += archive.back().size();
    }
    SOAK_CHECK(!m.files.exists(volume_path("soak.kel", volumes)));
    totals.plain_bytes += data.size();

    m.files.clear_calls();
    SOAK_CHECK(m.unpack("soak.kel", "out.bin", password) == volumes_opened(data, volume_size, volumes));
    ++totals.unpacks;
    SOAK_CHECK(m.files.contents("out.bin") == data);
    SOAK_CHECK(m.files.open_handles() == 0);
    const auto unpack_log = m.files.calls();

    if (r.chance(40)) return;
    ++totals.faulted;
    const bool fault_pack = r.chance(50);
    const auto& log = fault_pack ? pack_log : unpack_log;
    const std::size_t k = r.below(log.size());
    const auto& call = log[k];
    unsigned nth = 0;
    for (std::size_t i = 0; i <= k; ++i) nth += log[i].call == call.call && log[i].path == call.path;
    Fault fault{call.call, call.path, nth, FaultKind::fail, 0};
    const bool volume_file = call.path.rfind("soak.", 0) == 0;
    if (call.call == FileCall::write && r.chance(50)) {
        fault.kind = FaultKind::short_write;
        fault.short_bytes = static_cast<std::uint32_t>(r.below(call.count));
    } else if (call.call == FileCall::read && volume_file && call.result > 40 && r.chance(50)) {
        fault.kind = FaultKind::ends_early;
        fault.short_bytes = static_cast<std::uint32_t>(r.below(static_cast<std::uint64_t>(call.result)));
    }

    MemoryOperation f;
    if (fault_pack) {
        f.files.put("src.bin", data);
        f.files.inject(fault);
        const std::int16_t result = f.pack("src.bin", "soak.kel", volume_size, password);
        ++totals.packs;
        SOAK_CHECK(f.files.open_handles() == 0 && f.platform.memory.blocks_held() == 0);
        SOAK_CHECK(f.files.stale_handle_calls() == 0);
        // The placeholder is the first write of a pack, the header the write after volume 0 is
        // reopened; every other write to a volume goes through the file buffer.
        bool reopened = false, first_write = true;
        for (std::size_t i = 0; i < k; ++i) {
            reopened = reopened || (log[i].call == FileCall::open && log[i].path == "soak.kel");
            first_write = first_write && log[i].call != FileCall::write;
        }
        const bool buffered_short = fault.kind == FaultKind::short_write && volume_file && !reopened && !first_write;
        if (buffered_short) {
            // Not a failure for the file buffer: the archive is short, and must not unpack.
            SOAK_CHECK(result == volumes);
            f.files.put("out.bin", Bytes{'x'});
            const std::int16_t back = f.unpack("soak.kel", "out.bin", password);
            ++totals.unpacks;
            // (The stream of an empty file is never decoded: its first two bytes are enough.)
            const bool enough = data.empty() && fault.short_bytes >= 2;
            SOAK_CHECK(back == engine::RESULT_FILE_TOO_SHORT || back == engine::RESULT_DAMAGED_FILE ||
                       back == engine::RESULT_CRC_ERROR || (enough && back == volumes));
            SOAK_CHECK(f.files.open_handles() == 0);
            return;
        }
        SOAK_CHECK(known_failure(result));
        for (int i = 0; i < volumes; ++i) {
            const std::string path = volume_path("soak.kel", i);
            if (!f.files.exists(path)) continue;
            const Bytes& expected = archive[static_cast<std::size_t>(i)];
            Bytes got = f.files.contents(path);
            SOAK_CHECK(got.size() <= expected.size());
            // Volume 0 begins with the placeholder (zeros), the header, or a part of the header
            // when its write was short; every other byte is the clean run's.
            for (std::size_t b = 0; b < got.size(); ++b)
                SOAK_CHECK(got[b] == expected[b] || (i == 0 && b < 40 && got[b] == 0));
        }
        SOAK_CHECK(!f.files.exists(volume_path("soak.kel", volumes)));
        return;
    }
    for (int i = 0; i < volumes; ++i) f.files.put(volume_path("soak.kel", i), archive[static_cast<std::size_t>(i)]);
    f.files.inject(fault);
    const std::int16_t result = f.unpack("soak.kel", "out.bin", password);
    ++totals.unpacks;
    SOAK_CHECK(f.files.open_handles() == 0 && f.files.stale_handle_calls() == 0);
    SOAK_CHECK(known_failure(result));
    SOAK_CHECK(is_prefix(f.files.contents("out.bin"), data));
}

// A clean round trip on real files, through the exported engine on its default backend.
void disk_round(const fs::path& dir, const Bytes& data, std::int32_t volume_size, const char* password) {
    kelvo::platform::Platform platform;
    platform.prompts.handler = [](void*, void*, const char*, const char*, unsigned) { return 2; };
    auto ctx = std::make_unique<engine::Context>(platform);
    const std::string src = (dir / "src.bin").string(), arc = (dir / "soak.kel").string(), out = (dir / "out.bin").string();
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::int16_t volumes = engine::pack_operation(*ctx, src.c_str(), arc.c_str(), volume_size, password);
    ++totals.packs;
    if (password != nullptr && !engine::password_is_storable(password)) {
        SOAK_CHECK(volumes == engine::RESULT_OTHER_ERROR && !fs::exists(arc));
        ++totals.refused;
        return;
    }
    SOAK_CHECK(volumes >= 1);
    for (int i = 0; i < volumes; ++i) totals.packed_bytes += fs::file_size(volume_path(arc, i));
    totals.plain_bytes += data.size();
    SOAK_CHECK(engine::unpack_operation(*ctx, arc.c_str(), out.c_str(), password, nullptr, nullptr) ==
               volumes_opened(data, volume_size, volumes));
    ++totals.unpacks;
    std::ifstream in(out, std::ios::binary);
    SOAK_CHECK(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == data);
    for (int i = 0; i < volumes; ++i) fs::remove(volume_path(arc, i));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    std::uint64_t rounds = 0, seed = 1;
    std::size_t max_mb = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (flag == "--rounds") rounds = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--max-mb") max_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--seconds S | --rounds N] [--seed S] [--max-mb M]\n", argv[0]);
            return 2;
        }
    }
    if (seconds <= 0 && rounds == 0) rounds = 20;
    const fs::path dir = fs::temp_directory_path() / ("kelvo-soak-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0;; ++n) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rounds != 0 ? n >= rounds : elapsed >= seconds) break;
        round_seed = seed + n;
        Random r{round_seed * 0x2545F4914F6CDD1Dull};
        const Bytes data = make_data(r, max_mb << 20);
        bool null_password = false;
        const std::string password = make_password(r, null_password);
        const std::int32_t volume_size = make_volume_size(r, data.size());
        if (r.chance(15)) disk_round(dir, data, volume_size, null_password ? nullptr : password.c_str());
        else memory_round(r, data, volume_size, null_password ? nullptr : password.c_str());
        ++totals.rounds;
    }
    fs::remove_all(dir);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %" PRIu64 " rounds in %.0f s: %" PRIu64 " packs, %" PRIu64 " unpacks, %" PRIu64
                " faulted, %" PRIu64 " refused passwords, %" PRIu64 " plain bytes, %" PRIu64 " packed bytes\n",
                totals.rounds, elapsed, totals.packs, totals.unpacks, totals.faulted, totals.refused, totals.plain_bytes,
                totals.packed_bytes);
    std::printf("soak: %" PRIu64 " passed, %" PRIu64 " failed\n", totals.rounds - totals.failures, totals.failures);
    return totals.failures == 0 ? 0 : 1;
}

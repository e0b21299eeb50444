// Fuzz target: pack arbitrary data at an arbitrary compression level, on one thread and on
// several, with an arbitrary volume size, then unpack it.
//
// Both packs must give the same bytes (the levels' output never depends on the threads), the
// unpack must give the data back byte for byte and count the volumes the pack wrote, the pack
// may refuse only an archive that would need more than 999 further volumes, and the best
// level's stream is never longer than the exact encoder's.  With the settings' top bit the data
// is placed right after a first chunk made of copies of it, so that the chunk boundary and the
// matches across it are exercised.
#include "compress/chunk_encoder.h"
#include "container/archive_header.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
namespace layout = kelvo::fuzz::level_trip_input;

constexpr const char* kSource = "plain.bin";
constexpr const char* kArchive = "trip.kel";
constexpr const char* kTarget = "back.bin";

std::int16_t pack(kelvo::test::MemoryOperation& m, int level, unsigned threads, std::int32_t volume_size) {
    return m.pack_at(kSource, kArchive, level, threads, volume_size);
}

// Every volume file of the pack, in order.
std::vector<Bytes> volumes_of(kelvo::test::MemoryOperation& m, int count) {
    std::vector<Bytes> out;
    for (int v = 0; v < count; ++v)
        out.push_back(m.files.contents(engine::volume_file_name(m.ctx->archive.volumes, static_cast<std::int16_t>(v))));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const std::uint8_t settings = in.byte();
    const int level = 1 + (settings & layout::LEVEL_MASK) % 9;
    const unsigned threads = 1 + ((settings & layout::THREADS_MASK) >> layout::THREADS_SHIFT);
    const std::uint16_t selector = in.u16();
    const std::int32_t volume_size = layout::volume_size(selector);
    Bytes plain = in.rest();
    if ((settings & layout::ACROSS_CHUNKS) != 0 && !plain.empty()) {
        // A first chunk of copies of the data (the last ones shifted by a byte), then the data
        // starting a few bytes before the chunk's end.
        Bytes stretched;
        stretched.reserve(engine::CHUNK_SIZE + plain.size());
        while (stretched.size() + plain.size() < engine::CHUNK_SIZE - 3)
            stretched.insert(stretched.end(), plain.begin(), plain.end());
        stretched.resize(engine::CHUNK_SIZE - 3, plain[0]);
        stretched.insert(stretched.end(), plain.begin(), plain.end());
        plain.swap(stretched);
    }

    kelvo::test::MemoryOperation one;
    one.files.put(kSource, plain);
    const std::int16_t volumes = pack(one, level, 1, volume_size);
    FUZZ_CHECK(one.files.open_handles() == 0 && one.platform.memory.blocks_held() == 0);
    if (volumes == engine::RESULT_TARGET_CREATE) {
        // Refused only when the stream needs volumes beyond .999.
        kelvo::test::MemoryOperation probe;
        probe.files.put(kSource, plain);
        FUZZ_CHECK(pack(probe, level, 1, -1) == 1);
        FUZZ_CHECK(kelvo::fuzz::needs_more_than_999_volumes(probe.files.contents(kArchive).size(), volume_size));
        return 0;
    }
    FUZZ_CHECK(volumes >= 1);
    FUZZ_CHECK(kelvo::fuzz::le32(one.files.contents(kArchive), 4) == plain.size());
    if (level == engine::BEST_LEVEL) {
        // The best level's stream is never longer than the exact encoder's.
        kelvo::test::MemoryOperation exact;
        exact.files.put(kSource, plain);
        FUZZ_CHECK(pack(exact, engine::EXACT_LEVEL, 1, -1) == 1);
        FUZZ_CHECK(kelvo::fuzz::le32(one.files.contents(kArchive), 8) <= kelvo::fuzz::le32(exact.files.contents(kArchive), 8));
    }

    if (threads > 1) {
        kelvo::test::MemoryOperation many;
        many.files.put(kSource, plain);
        FUZZ_CHECK(pack(many, level, threads, volume_size) == volumes);
        FUZZ_CHECK(volumes_of(many, volumes) == volumes_of(one, volumes));
        FUZZ_CHECK(many.files.open_handles() == 0 && many.platform.memory.blocks_held() == 0);
    }

    const std::int16_t opened = kelvo::fuzz::volumes_an_unpack_opens(volumes, plain.empty(), volume_size);
    FUZZ_CHECK(one.unpack(kArchive, kTarget) == opened);
    FUZZ_CHECK(one.files.contents(kTarget) == plain);
    FUZZ_CHECK(one.files.open_handles() == 0 && one.files.stale_handle_calls() == 0);
    return 0;
}

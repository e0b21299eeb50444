// Fuzz target: unpacking arbitrary archive bytes, in one to four volumes, through the memory
// backend, with every prompt for a missing volume answered Cancel.
//
// Whatever the bytes, the unpack must end with a result code it can produce for such files,
// close every handle, leave the volumes as they were, leave an earlier target untouched when a
// header check fails, and report success only for a target whose size and CRC are those of the
// header.
#include <cstring>

#include "container/archive_header.h"
#include "format/stream_constants.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
namespace layout = kelvo::fuzz::unpack_input;

// Larger plain sizes only make a run slower: the bytes past the packed data decode from zero bits.
constexpr std::uint32_t kPlainLimit = 1u << 18;
constexpr const char* kTarget = "target.out";
const Bytes kSentinel = {'o', 'l', 'd'};

std::string volume_path(const std::string& archive, int n) {
    if (n == 0) return archive;
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", n);
    return archive.substr(0, archive.rfind('.')) + digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const std::uint8_t flags = in.byte();
    const int volume_count = (flags & layout::VOLUME_COUNT_MASK) + 1;
    std::vector<Bytes> volumes;
    for (int i = 0; i + 1 < volume_count; ++i) volumes.push_back(in.take(in.u16()));
    volumes.push_back(in.rest());

    Bytes& volume0 = volumes[0];
    if (volume0.size() >= engine::HEADER_SIZE) {
        if (kelvo::fuzz::le32(volume0, 4) > kPlainLimit) return 0;
        if (flags & layout::FIX_CHECKSUM) {
            const std::uint16_t sum = engine::header_checksum(volume0.data(), engine::HEADER_SUM_LENGTH);
            volume0[38] = static_cast<std::uint8_t>(sum & 0xFF);
            volume0[39] = static_cast<std::uint8_t>(sum >> 8);
        }
    }

    kelvo::test::MemoryOperation m;
    const std::string archive = (flags & layout::FLOPPY_PATH) ? "A:\\FUZZ.KEL" : "fuzz.kel";
    for (int i = 0; i < volume_count; ++i) m.files.put(volume_path(archive, i), volumes[static_cast<std::size_t>(i)]);
    const bool existing = (flags & layout::EXISTING_TARGET) != 0;
    if (existing) m.files.put(kTarget, kSentinel);
    const char* password = (flags & layout::WITH_PASSWORD) ? layout::PASSWORD : nullptr;

    const std::int16_t result = m.unpack(archive.c_str(), kTarget, password, "Fuzz");

    FUZZ_CHECK(m.files.open_handles() == 0 && m.files.stale_handle_calls() == 0);
    FUZZ_CHECK(m.platform.memory.blocks_held() == 0);
    for (int i = 0; i < volume_count; ++i)
        FUZZ_CHECK(m.files.contents(volume_path(archive, i)) == volumes[static_cast<std::size_t>(i)]);
    // Files the unpack cannot make fail here: every file opens, creates, reads, writes and
    // closes, so only the codes of the data themselves (and the cancelled prompt) can come out.
    switch (result) {
        case engine::RESULT_READ_ERROR:  // a volume 0 of fewer than 40 bytes
        case engine::RESULT_HEADER_CHECKSUM:
        case engine::RESULT_UNKNOWN_FORMAT:
        case engine::RESULT_WRONG_PASSWORD:
            FUZZ_CHECK(existing ? m.files.contents(kTarget) == kSentinel : !m.files.exists(kTarget));
            FUZZ_CHECK(result != engine::RESULT_READ_ERROR || volume0.size() < engine::HEADER_SIZE);
            break;
        case engine::RESULT_DAMAGED_FILE:
            // A plain size the packed size cannot hold is refused before the target is made.
            if (!engine::plain_size_fits(kelvo::fuzz::le32(volume0, 8), kelvo::fuzz::le32(volume0, 4))) {
                FUZZ_CHECK(existing ? m.files.contents(kTarget) == kSentinel : !m.files.exists(kTarget));
                break;
            }
            [[fallthrough]];
        case engine::RESULT_CRC_ERROR:
        case engine::RESULT_FILE_TOO_SHORT:
        case engine::RESULT_USER_ABORTED:
            FUZZ_CHECK(m.files.exists(kTarget));
            FUZZ_CHECK(m.files.contents(kTarget).size() <= kelvo::fuzz::le32(volume0, 4));
            break;
        default: {
            FUZZ_CHECK(result >= 1 && result <= volume_count);
            const Bytes target = m.files.contents(kTarget);
            FUZZ_CHECK(target.size() == kelvo::fuzz::le32(volume0, 4));
            FUZZ_CHECK(kelvo::fuzz::plain_crc(target) == kelvo::fuzz::le32(volume0, 16));
            FUZZ_CHECK(m.prompt_texts.empty());
            break;
        }
    }
    // Only a cancelled prompt ends an unpack with -13, and every prompt beeps first.
    FUZZ_CHECK((result == engine::RESULT_USER_ABORTED) == !m.prompt_texts.empty());
    FUZZ_CHECK(m.beeps == m.prompt_texts.size());
    return 0;
}

// Fuzz target: pack arbitrary data with an arbitrary volume size and password, then unpack it.
//
// The unpack must give the data back byte for byte and count the volumes the pack wrote; with
// a different password it must refuse and leave the target alone.  The pack may refuse only
// what it refuses by design: a password it cannot store (before touching any file) and an
// archive that would need more than 999 further volumes.
#include <cstring>

#include "container/archive_header.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
namespace layout = kelvo::fuzz::round_trip_input;

constexpr const char* kSource = "plain.bin";
constexpr const char* kArchive = "trip.kel";
constexpr const char* kTarget = "back.bin";

std::uint32_t header_field(const kelvo::test::MemoryOperation& m, unsigned offset) {
    return kelvo::fuzz::le32(m.files.contents(kArchive), offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const std::uint16_t selector = in.u16();
    const std::int32_t volume_size = layout::volume_size(selector);
    const std::uint8_t password_byte = in.byte();
    const Bytes password_bytes = in.take(password_byte & layout::LENGTH_MASK);
    std::string password_text(password_bytes.begin(), password_bytes.end());
    password_text = password_text.c_str();
    const char* password = (password_byte & layout::NO_PASSWORD) ? nullptr : password_text.c_str();
    const Bytes plain = in.rest();

    kelvo::test::MemoryOperation m;
    m.files.put(kSource, plain);
    const std::int16_t volumes = m.pack(kSource, kArchive, volume_size, password);
    FUZZ_CHECK(m.files.open_handles() == 0 && m.files.stale_handle_calls() == 0);
    FUZZ_CHECK(m.platform.memory.blocks_held() == 0);

    if (password != nullptr && !engine::password_is_storable(password)) {
        FUZZ_CHECK(volumes == engine::RESULT_OTHER_ERROR);
        FUZZ_CHECK(m.files.paths().size() == 1);  // the source alone
        return 0;
    }
    if (volumes == engine::RESULT_TARGET_CREATE) {
        // Refused only when the stream needs volumes beyond .999.
        kelvo::test::MemoryOperation probe;
        probe.files.put(kSource, plain);
        FUZZ_CHECK(probe.pack(kSource, kArchive, -1, password) == 1);
        FUZZ_CHECK(kelvo::fuzz::needs_more_than_999_volumes(40ull + header_field(probe, 8), volume_size));
        return 0;
    }
    FUZZ_CHECK(volumes >= 1);
    FUZZ_CHECK(header_field(m, 4) == plain.size());
    FUZZ_CHECK(header_field(m, 12) == static_cast<std::uint32_t>(volume_size));

    // The unpack counts the volumes it opened.
    const std::int16_t opened = kelvo::fuzz::volumes_an_unpack_opens(volumes, plain.empty(), volume_size);
    // Without a password the archive opens with any password at all: it is unpacked with one.
    const bool protected_archive = password != nullptr && password[0] != 0;
    FUZZ_CHECK(m.unpack(kArchive, kTarget, protected_archive ? password : "anything") == opened);
    FUZZ_CHECK(m.files.contents(kTarget) == plain);
    FUZZ_CHECK(m.files.open_handles() == 0 && m.files.stale_handle_calls() == 0);

    if (protected_archive) {
        std::string wrong(password);
        wrong[0] = static_cast<char>(wrong[0] == 'x' ? 'y' : 'x');
        m.files.put(kTarget, Bytes{'k', 'e', 'e', 'p'});
        FUZZ_CHECK(m.unpack(kArchive, kTarget, wrong.c_str()) == engine::RESULT_WRONG_PASSWORD);
        FUZZ_CHECK(m.unpack(kArchive, kTarget, nullptr) == engine::RESULT_WRONG_PASSWORD);
        FUZZ_CHECK((m.files.contents(kTarget) == Bytes{'k', 'e', 'e', 'p'}));
    }
    return 0;
}

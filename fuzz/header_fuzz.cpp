// Fuzz target: the header check, on any 40 bytes and any password.
//
// The result is worked out here on its own from the rules of the check (magic first, then the
// checksum, then the password: an all-zero field needs none, otherwise the caller's password,
// up to 15 characters and its terminator, must equal the unscrambled field up to its first zero
// byte) and must match.  The check must read nothing beyond the 40 bytes or the password.  A
// header rebuilt from the fields read back must pass with the password it was built with and
// fail with any other.  An unpack of a volume 0 that holds just these bytes must give the
// check's code and leave an earlier target untouched.
#include <cstring>
#include <memory>

#include "container/archive_header.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;

constexpr const char* kTarget = "kept.txt";
const Bytes kSentinel = {'k', 'e', 'p', 't'};

// The caller's password in a heap block of its exact size, so that reading past it is caught.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
    auto out = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

std::int16_t expected_result(const std::uint8_t* header, const char* password) {
    if (std::memcmp(header, "Tbel", 4) != 0) return engine::RESULT_UNKNOWN_FORMAT;
    const std::uint16_t stored_sum = static_cast<std::uint16_t>(header[38] | (header[39] << 8));
    if (engine::header_checksum(header, engine::HEADER_SUM_LENGTH) != stored_sum) return engine::RESULT_HEADER_CHECKSUM;
    bool all_zero = true;
    for (unsigned i = 0; i < engine::PASSWORD_FIELD_SIZE; ++i) all_zero = all_zero && header[22 + i] == 0;
    if (all_zero) return 0;
    if (password == nullptr || password[0] == 0) return engine::RESULT_WRONG_PASSWORD;
    // Unscrambling stops at the first zero byte of the field, which need not exist.
    char field[engine::PASSWORD_FIELD_SIZE + 1] = {};
    std::memcpy(field, header + 22, engine::PASSWORD_FIELD_SIZE);
    char stored[engine::PASSWORD_FIELD_SIZE + 4] = {};
    engine::scramble_password(field, stored, sizeof stored);
    for (unsigned i = 0; i < engine::PASSWORD_MAX_LENGTH; ++i) {
        if (stored[i] != password[i]) return engine::RESULT_WRONG_PASSWORD;
        if (password[i] == 0) break;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const Bytes header_bytes = in.take(engine::HEADER_SIZE);
    const std::uint8_t flags = in.byte();
    Bytes rest = in.take(40);
    std::string password_text(rest.begin(), rest.end());
    password_text = password_text.c_str();  // up to its first zero byte
    const bool null_password = (flags & kelvo::fuzz::header_input::NULL_PASSWORD) != 0;
    auto password_copy = exact_copy(password_text);
    const char* password = null_password ? nullptr : password_copy.get();

    {
        char stored_password[engine::STORED_PASSWORD_SIZE] = {};
        if (header_bytes.size() == engine::HEADER_SIZE) {
            auto header = std::make_unique<engine::ArchiveHeader>();
            std::memcpy(header->bytes, header_bytes.data(), engine::HEADER_SIZE);
            const std::int16_t result = engine::check_archive_header(*header, password, stored_password);
            FUZZ_CHECK(result == expected_result(header->bytes, password));

            // Rebuilt from its own fields, the header passes with the password it was built with.
            const engine::ArchiveHeaderFields f = engine::read_archive_header_fields(*header);
            if (password == nullptr || engine::password_is_storable(password)) {
                const engine::ArchiveHeader rebuilt =
                    engine::build_archive_header(f.plain_size, f.packed_size, f.volume_size, f.crc, f.volume_count, password);
                const engine::ArchiveHeaderFields g = engine::read_archive_header_fields(rebuilt);
                FUZZ_CHECK(g.plain_size == f.plain_size && g.packed_size == f.packed_size && g.volume_size == f.volume_size &&
                           g.crc == f.crc && g.volume_count == f.volume_count);
                FUZZ_CHECK(engine::check_archive_header(rebuilt, password, stored_password) == 0);
                const bool protected_archive = engine::header_has_password(rebuilt);
                FUZZ_CHECK(protected_archive == (password != nullptr && password[0] != 0));
                if (protected_archive) {
                    std::string other = password_text.substr(0, engine::PASSWORD_MAX_LENGTH);
                    other.back() = static_cast<char>(other.back() == 'x' ? 'y' : 'x');
                    FUZZ_CHECK(engine::check_archive_header(rebuilt, other.c_str(), stored_password) ==
                               engine::RESULT_WRONG_PASSWORD);
                    FUZZ_CHECK(engine::check_archive_header(rebuilt, nullptr, stored_password) ==
                               engine::RESULT_WRONG_PASSWORD);
                    FUZZ_CHECK(engine::check_archive_header(rebuilt, "", stored_password) ==
                               engine::RESULT_WRONG_PASSWORD);
                }
            }
        }
    }

    // The same bytes as a whole volume 0: a failed check (or a short header) ends the unpack
    // before the target is created.
    kelvo::test::MemoryOperation m;
    m.files.put("head.kel", header_bytes);
    m.files.put(kTarget, kSentinel);
    std::int16_t expected = engine::RESULT_READ_ERROR;
    if (header_bytes.size() == engine::HEADER_SIZE) expected = expected_result(header_bytes.data(), password);
    if (expected == 0) return 0;  // an accepted header goes on to the stream: the unpack target's ground
    FUZZ_CHECK(m.unpack("head.kel", kTarget, password) == expected);
    FUZZ_CHECK(m.files.contents(kTarget) == kSentinel);
    FUZZ_CHECK(m.files.open_handles() == 0);
    return 0;
}

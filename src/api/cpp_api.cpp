// The public C++ interface: each call on a platform and a context of its own.
//
// A platform holds the memory and prompt services of one call, so two calls never share
// state; the system's file backend underneath is stateless.  Nothing here throws: an
// allocation that fails before the engine runs is KELVO_OUT_OF_MEMORY, anything else
// KELVO_OTHER_ERROR.
#include <algorithm>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "api/context.h"
#include "api/cpp_operations.h"
#include "api/english_messages.h"
#include "api/result_codes.h"
#include "api/utf8_text.h"
#include "container/archive_header.h"
#include "container/volume_files.h"
#include "kelvo/kelvo.hpp"

namespace kelvo {
namespace {

// The size of a regular file; nothing for anything else (a pipe's size says nothing).
std::optional<std::uint64_t> file_size(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file yields the target's size. No value
    // is not an error for the callers: run_pack then reports progress against a total of 0, and
    // run_read_info records a size of 0.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

template <typename T>
T failure(int code, std::errc why) {
    T r;
    r.code = code;
    // A result type without an error member still compiles here and carries the code alone.
    if constexpr (requires { r.error; }) r.error = std::make_error_code(why);
    return r;
}

// T appears only in the return type and must be named at each call. The overloads that forward to
// another guarded function guard again because their endpoints are built inside the lambda, before
// the inner guard is entered, and building them can throw.
template <typename T, typename F>
T guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return failure<T>(engine::RESULT_OUT_OF_MEMORY, std::errc::not_enough_memory);
    } catch (...) {
        return failure<T>(engine::RESULT_OTHER_ERROR, std::errc::state_not_recoverable);
    }
}

// A single-volume archive is asked for: a size that splits is refused before anything runs.
bool splits(const PackOptions& options) { return options.volume_size < NO_SPLIT; }

}  // namespace

Result pack(const PlainSource& source, const ArchiveSink& archive, const PackOptions& options) {
    return guarded<Result>([&] {
        // The context that run_pack creates keeps a pointer to this platform, so the platform has
        // to outlive that call.
        auto platform = std::make_unique<platform::Platform>();
        return engine::run_pack(*platform, source, archive, options, file_size);
    });
}

// No size probe is passed, unlike in pack: the total for the progress handler comes from the
// archive header, once it has been read.
Result unpack(const ArchiveSource& archive, const PlainSink& target, const UnpackOptions& options) {
    return guarded<Result>([&] {
        auto platform = std::make_unique<platform::Platform>();
        return engine::run_unpack(*platform, archive, target, options);
    });
}

Result pack(const std::string& source, const std::string& archive, const PackOptions& options) {
    return guarded<Result>(
        [&] { return pack(PlainSource::from_file(source), ArchiveSink::to_files(archive), options); });
}

Result unpack(const std::string& archive, const std::string& target, const UnpackOptions& options) {
    return guarded<Result>(
        [&] { return unpack(ArchiveSource::from_files(archive), PlainSink::to_file(target), options); });
}

// What volumes held before survives a refused call: run_pack clears it only after the argument
// checks and the allocation of the context have succeeded.
Result compress(std::span<const std::uint8_t> data, std::vector<std::vector<std::uint8_t>>& volumes,
                const PackOptions& options) {
    return guarded<Result>(
        [&] { return pack(PlainSource::from_memory(data), ArchiveSink::to_memory(volumes), options); });
}

Result compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& archive, const PackOptions& options) {
    return guarded<Result>([&] {
        if (splits(options)) return failure<Result>(engine::RESULT_OTHER_ERROR, std::errc::invalid_argument);
        // Volume 0 straight into the caller's vector; the vector is emptied only when the pack
        // begins it, so that a refusal touches nothing.  A further volume could only come of an
        // archive past the format's sizes.
        VolumeWriter writer;
        // The reference captures are sound because pack finishes with the writer before this
        // function returns.
        writer.begin = [&archive](std::uint32_t volume) {
            if (volume != 0) return false;
            archive.clear();
            return true;
        };
        writer.write = [&archive](std::uint32_t, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            // Writes do not all go to the end, since the header is written over its placeholder
            // last. With 100 bytes held, a write at offset 100 appends, one of 40 bytes at offset
            // 0 replaces bytes 0 to 39 and leaves the size at 100, and one of 20 bytes at offset
            // 90 first grows the vector to 110.
            if (offset == archive.size()) {
                archive.insert(archive.end(), bytes.begin(), bytes.end());
            } else {
                if (archive.size() < offset + bytes.size()) archive.resize(offset + bytes.size());
                std::copy(bytes.begin(), bytes.end(), archive.begin() + static_cast<std::ptrdiff_t>(offset));
            }
            return true;
        };
        writer.discard = [&archive](std::uint32_t) {
            // clear alone would keep the capacity; shrink_to_fit asks for the memory back as well.
            archive.clear();
            archive.shrink_to_fit();
        };
        return pack(PlainSource::from_memory(data), ArchiveSink::to_writer(std::move(writer)), options);
    });
}

// A buffer that is too small does not cut the pack short: it runs to its end, then reports
// RESULT_WRITE_ERROR with no_buffer_space, and size_needed tells the caller how much to provide. A
// volume size that splits is refused by run_pack itself.
Result compress(std::span<const std::uint8_t> data, std::span<std::uint8_t> buffer, const PackOptions& options) {
    return guarded<Result>(
        [&] { return pack(PlainSource::from_memory(data), ArchiveSink::to_buffer(buffer), options); });
}

Result decompress(std::span<const std::uint8_t> archive, std::vector<std::uint8_t>& data,
                  const UnpackOptions& options) {
    return guarded<Result>(
        [&] { return unpack(ArchiveSource::from_memory(archive), PlainSink::to_memory(data), options); });
}

Result decompress(const std::vector<std::vector<std::uint8_t>>& volumes, std::vector<std::uint8_t>& data,
                  const UnpackOptions& options) {
    return guarded<Result>(
        [&] { return unpack(ArchiveSource::from_volumes(volumes), PlainSink::to_memory(data), options); });
}

// size_needed is taken from the header's plain size, so it is set even when the buffer proves too
// small, provided the header was read and accepted.
Result decompress(std::span<const std::uint8_t> archive, std::span<std::uint8_t> buffer,
                  const UnpackOptions& options) {
    return guarded<Result>(
        [&] { return unpack(ArchiveSource::from_memory(archive), PlainSink::to_buffer(buffer), options); });
}

ArchiveInfo read_info(const ArchiveSource& archive) {
    return guarded<ArchiveInfo>([&] {
        auto volume_size = [](const std::string& path) { return file_size(path); };
        // Reading the header neither prompts nor reports progress, so the bare file backend is
        // enough and no platform is built.
        return engine::run_read_info(platform::system_file_backend(), volume_size, archive);
    });
}

ArchiveInfo read_info(const std::string& archive) {
    return guarded<ArchiveInfo>([&] { return read_info(ArchiveSource::from_files(archive)); });
}

// Sizes must match exactly: where 90 bytes are expected, a volume of 89 or of 91 makes the archive
// incomplete. A failed read_info, or one that lists no volumes, is never complete.
bool ArchiveInfo::complete() const noexcept {
    if (code != 0 || volumes.empty()) return false;
    for (const VolumeInfo& v : volumes)
        if (!v.present || v.size != v.expected_size) return false;
    return true;
}

std::string volume_path(const std::string& archive, int index) {
    // The range check has to come before the cast to 16 bits below, where an index of 65536 would
    // wrap to 0 and name the first volume.
    if (index < 0 || index > engine::LAST_VOLUME_NUMBER) return {};
    try {
        auto platform = std::make_unique<platform::Platform>();
        // The context holds the large chunk and read buffers, so it goes on the heap rather than
        // the stack. Only its volume names are used here.
        auto ctx = std::make_unique<engine::Context>(*platform);
        // The split fills in the record that volume_file_name builds from, so it must come first.
        if (!engine::split_archive_path(ctx->archive.volumes, archive.c_str())) return {};
        return engine::volume_file_name(ctx->archive.volumes, static_cast<std::int16_t>(index));
    } catch (...) {
        return {};
    }
}

bool password_is_storable(const std::string& password) {
    // A pack asks for more than this: run_pack also refuses a password longer than
    // PASSWORD_MAX_LENGTH or one with a NUL inside.
    return engine::password_is_storable(password.c_str());
}

std::string message(int code) {
    try {
        // The engine's texts are in code page 1250 while this interface returns UTF-8. If the
        // conversion throws, the caller gets an empty string.
        return engine::cp1250_to_utf8(engine::message_for(code).text);
    } catch (...) {
        return {};
    }
}

std::string english_message(int code) {
    try {
        return engine::english_message_for(code);
    } catch (...) {
        return {};
    }
}

}  // namespace kelvo

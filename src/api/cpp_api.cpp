// The public C++ interface: each call on a platform and a context of its own.
//
// A platform holds the memory and prompt services of one call, so two calls never share
// state; the POSIX file backend underneath is stateless.  Nothing here throws: an allocation
// that fails before the engine runs is KELVO_OUT_OF_MEMORY, anything else KELVO_OTHER_ERROR.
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

std::optional<std::uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

template <typename T>
T failure(int code) {
    T r;
    r.code = code;
    return r;
}

}  // namespace

Result pack(const std::string& source, const std::string& archive, const Options& options) {
    try {
        auto platform = std::make_unique<platform::Platform>();
        struct stat st;
        std::uint64_t size = ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
        return engine::run_pack(*platform, source, archive, options, size);
    } catch (const std::bad_alloc&) {
        return failure<Result>(engine::RESULT_OUT_OF_MEMORY);
    } catch (...) {
        return failure<Result>(engine::RESULT_OTHER_ERROR);
    }
}

Result unpack(const std::string& archive, const std::string& target, const Options& options) {
    try {
        auto platform = std::make_unique<platform::Platform>();
        return engine::run_unpack(*platform, archive, target, options);
    } catch (const std::bad_alloc&) {
        return failure<Result>(engine::RESULT_OUT_OF_MEMORY);
    } catch (...) {
        return failure<Result>(engine::RESULT_OTHER_ERROR);
    }
}

ArchiveInfo read_info(const std::string& archive) {
    try {
        return engine::run_read_info(platform::system_file_backend(), file_size, archive);
    } catch (const std::bad_alloc&) {
        return failure<ArchiveInfo>(engine::RESULT_OUT_OF_MEMORY);
    } catch (...) {
        return failure<ArchiveInfo>(engine::RESULT_OTHER_ERROR);
    }
}

bool ArchiveInfo::complete() const noexcept {
    if (code != 0 || volumes.empty()) return false;
    for (const VolumeInfo& v : volumes)
        if (!v.present || v.size != v.expected_size) return false;
    return true;
}

std::string volume_path(const std::string& archive, int index) {
    if (index < 0 || index > engine::LAST_VOLUME_NUMBER) return {};
    try {
        auto platform = std::make_unique<platform::Platform>();
        auto ctx = std::make_unique<engine::Context>(*platform);
        if (!engine::split_archive_path(ctx->archive.volumes, archive.c_str())) return {};
        return engine::volume_file_name(ctx->archive.volumes, static_cast<std::int16_t>(index));
    } catch (...) {
        return {};
    }
}

bool password_is_storable(const std::string& password) {
    return engine::password_is_storable(password.c_str());
}

std::string message(int code) {
    try {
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

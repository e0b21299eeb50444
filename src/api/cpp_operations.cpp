// The C++ interface's pack, unpack and header reading over a platform.
//
// The engine reports progress through the platform's observer, once per block of plain data,
// and asks its questions through the platform's prompt service; both are pointed at this
// call's state for as long as the call runs.  Exceptions of the host's callbacks stop here:
// they never unwind through the engine.
#include "api/cpp_operations.h"

#include <algorithm>
#include <memory>
#include <new>

#include "api/call_file_backend.h"
#include "api/context.h"
#include "api/operations.h"
#include "api/utf8_text.h"
#include "container/archive_header.h"
#include "container/volume_files.h"

namespace kelvo::engine {
namespace {

struct CallState {
    const Options* options = nullptr;
    Context* ctx = nullptr;
    const CallFileBackend* files = nullptr;
    bool unpacking = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool progress_stopped = false;
};

void report_transfer(void* user_data, std::uint32_t bytes) {
    auto& state = *static_cast<CallState*>(user_data);
    state.done += bytes;
    if (state.progress_stopped || !state.options->progress) return;
    if (state.unpacking && state.total == 0 && state.files->header_seen()) {
        ArchiveHeader header;
        std::copy_n(state.files->header(), HEADER_SIZE, header.bytes);
        state.total = read_archive_header_fields(header).plain_size;
    }
    try {
        state.options->progress(state.done, state.total);
    } catch (...) {
        state.progress_stopped = true;
    }
}

int ask_host(void* user_data, void* owner, const char* text, const char* caption, unsigned style) {
    auto& state = *static_cast<CallState*>(user_data);
    if (!state.options->prompt) return platform::IDCANCEL;
    try {
        PromptRequest request;
        request.text = cp1250_to_utf8(text);
        request.caption = cp1250_to_utf8(caption);
        request.volume_path = state.ctx->archive.volumes.volume_name;
        request.volume_index = state.ctx->archive.volumes.volume_index;
        request.disk_prompt = (style & 0x000F) == platform::MB_OKCANCEL;
        request.style = style;
        request.owner = owner;
        if (state.options->prompt(request) == PromptAnswer::cancel) return platform::IDCANCEL;
        return request.disk_prompt ? platform::IDOK : platform::IDRETRY;
    } catch (...) {
        return platform::IDCANCEL;
    }
}

// Points the platform at this call's backend, observer and prompts, and puts back what was
// there when the call ends.
class PlatformHook {
public:
    PlatformHook(platform::Platform& p, CallFileBackend& files, CallState& state, bool ask)
        : platform_(p), files_(p.files), progress_(p.plain_progress), prompts_(p.prompts) {
        p.files = &files;
        p.plain_progress = {&report_transfer, &state};
        if (ask) p.prompts = {&ask_host, &state, nullptr};
    }
    ~PlatformHook() {
        platform_.files = files_;
        platform_.plain_progress = progress_;
        platform_.prompts = prompts_;
    }
    PlatformHook(const PlatformHook&) = delete;
    PlatformHook& operator=(const PlatformHook&) = delete;

private:
    platform::Platform& platform_;
    platform::FileBackend* files_;
    platform::TransferObserver progress_;
    platform::PromptService prompts_;
};

// The volume file the operation named last, and its number.
void note_volume(Result& result, Context& ctx) {
    VolumeFiles& volumes = ctx.archive.volumes;
    result.volume_path = volumes.volume_name;
    result.volume_index = volumes.volume_index;
    // The pack operation names volume 0 again at its end, to write the header.
    if (result.volume_index != 0 && !result.volume_path.empty() && result.volume_path == volume_file_name(volumes, 0))
        result.volume_index = 0;
}

}  // namespace

Result run_pack(platform::Platform& platform, const std::string& source, const std::string& archive,
                const Options& options, std::uint64_t source_size) {
    Result result;
    std::unique_ptr<Context> ctx(new (std::nothrow) Context(platform));
    if (!ctx) {
        result.code = RESULT_OUT_OF_MEMORY;
        return result;
    }
    CallFileBackend files(*platform.files);
    files.overwrite = options.overwrite;
    CallState state;
    state.options = &options;
    state.ctx = ctx.get();
    state.files = &files;
    state.total = source_size;
    {
        PlatformHook hook(platform, files, state, false);
        result.code = pack_operation(*ctx, source.c_str(), archive.c_str(), static_cast<std::int32_t>(options.volume_size),
                                     options.password.c_str());
    }
    if (result.ok()) {
        result.plain_size = ctx->plain.plain_count;
        result.packed_size = ctx->archive.volumes.packed_count;
    }
    note_volume(result, *ctx);
    return result;
}

Result run_unpack(platform::Platform& platform, const std::string& archive, const std::string& target,
                  const Options& options) {
    Result result;
    std::unique_ptr<Context> ctx(new (std::nothrow) Context(platform));
    if (!ctx) {
        result.code = RESULT_OUT_OF_MEMORY;
        return result;
    }
    CallFileBackend files(*platform.files);
    files.overwrite = options.overwrite;
    files.output = options.output ? &options.output : nullptr;
    files.archive_fd = options.archive_fd;
    CallState state;
    state.options = &options;
    state.ctx = ctx.get();
    state.files = &files;
    state.unpacking = true;
    // Without a handler of the host the library's default asks on the terminal; reading from a
    // descriptor no further volume can ever be opened, so the call answers Cancel itself.
    bool ask = options.prompt || options.archive_fd >= 0;
    {
        PlatformHook hook(platform, files, state, ask);
        result.code = unpack_operation(*ctx, archive.c_str(), target.c_str(), options.password.c_str(),
                                       options.caption.empty() ? nullptr : options.caption.c_str(), options.owner);
    }
    if (files.header_seen() && result.code != RESULT_UNKNOWN_FORMAT && result.code != RESULT_HEADER_CHECKSUM) {
        ArchiveHeader header;
        std::copy_n(files.header(), HEADER_SIZE, header.bytes);
        ArchiveHeaderFields fields = read_archive_header_fields(header);
        result.plain_size = fields.plain_size;
        result.packed_size = fields.packed_size;
    }
    note_volume(result, *ctx);
    return result;
}

std::vector<std::uint64_t> expected_volume_sizes(std::uint32_t packed_size, std::uint32_t volume_size) {
    const std::uint64_t packed = packed_size;
    // An archive packed with the library's default records -1 and was split at its volume size.
    const std::uint64_t size = volume_size_for_reading(volume_size);
    const std::uint64_t count = volume_count_for_reading(packed_size, volume_size);
    if (count == 1) return {HEADER_SIZE + packed};
    std::vector<std::uint64_t> sizes;
    sizes.reserve(count);
    std::uint64_t in_first = std::min(packed, size - HEADER_SIZE);
    sizes.push_back(HEADER_SIZE + in_first);
    std::uint64_t left = packed - in_first;
    for (std::uint64_t k = 1; k < count; ++k) {
        std::uint64_t n = std::min(left, size);
        sizes.push_back(n);
        left -= n;
    }
    return sizes;
}

ArchiveInfo run_read_info(platform::FileBackend& files, const SizeProbe& size_of, const std::string& archive) {
    ArchiveInfo info;
    auto platform = std::make_unique<platform::Platform>();
    platform->files = &files;
    auto ctx = std::make_unique<Context>(*platform);
    if (!split_archive_path(ctx->archive.volumes, archive.c_str())) {
        info.code = RESULT_SOURCE_OPEN;
        return info;
    }
    HFILE h = files.open(archive.c_str(), platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
    if (h == HFILE_ERROR) {
        info.code = RESULT_SOURCE_OPEN;
        return info;
    }
    ArchiveHeader header;
    std::int32_t n = files.read(h, header.bytes, HEADER_SIZE);
    files.close(h);
    if (n != static_cast<std::int32_t>(HEADER_SIZE)) {
        info.code = RESULT_READ_ERROR;
        return info;
    }
    // Without a password the check stops at the password of a protected archive: that header is
    // valid as far as reading it goes.
    std::int16_t check = check_archive_header(header, nullptr, ctx->op.stored_password);
    if (check != 0 && check != RESULT_WRONG_PASSWORD) {
        info.code = check;
        return info;
    }
    ArchiveHeaderFields fields = read_archive_header_fields(header);
    info.code = 0;
    info.plain_size = fields.plain_size;
    info.packed_size = fields.packed_size;
    info.volume_size = fields.volume_size;
    info.crc = fields.crc;
    info.volume_count = fields.volume_count;
    info.has_password = header_has_password(header);
    std::vector<std::uint64_t> sizes = expected_volume_sizes(fields.packed_size, fields.volume_size);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        VolumeInfo volume;
        volume.index = static_cast<int>(i);
        volume.path =
            i == 0 ? archive : std::string(volume_file_name(ctx->archive.volumes, static_cast<std::int16_t>(i)));
        volume.expected_size = sizes[i];
        if (i == 0) {
            volume.present = true;
        } else {
            HFILE v = files.open(volume.path.c_str(), platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
            volume.present = v != HFILE_ERROR;
            if (volume.present) files.close(v);
        }
        if (volume.present) volume.size = size_of(volume.path).value_or(0);
        info.volumes.push_back(std::move(volume));
    }
    return info;
}

}  // namespace kelvo::engine

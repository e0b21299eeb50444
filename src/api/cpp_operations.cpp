// The C++ interface's pack, unpack and header reading over a platform.
//
// The engine reports progress through the platform's observer, once per block of plain data,
// and asks its questions through the platform's prompt service; both are pointed at this
// call's state for as long as the call runs.  Exceptions of the host's callbacks stop here:
// they never unwind through the engine.
//
// A cancel (the progress handler's false, or the stop token) is carried out by the call's file
// backend, which fails every call from then on: the engine ends as it ends on any failure,
// closing what it holds, and the result is then the cancel's code, whatever the engine's was.
// A failed or cancelled call removes what it wrote unless asked to keep it: the files it
// created (never a file that was there before, unless `overwrite` emptied it), and what it put
// into the host's vectors, buffer or volume writer.
#include "api/cpp_operations.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "api/call_file_backend.h"
#include "api/context.h"
#include "api/host_endpoints.h"
#include "api/operations.h"
#include "api/utf8_text.h"
#include "api/worker_pool_access.h"
#include "container/archive_header.h"
#include "container/volume_files.h"

namespace kelvo::engine {
namespace {

// The names the engine is given for what is not a file: volumes get names after the archive
// name (".001", ...), by which the host endpoints tell them apart.
constexpr const char* MEMORY_ARCHIVE_NAME = "memory.kel";
constexpr const char* MEMORY_SOURCE_NAME = "memory-source";

struct CallState {
    const ProgressHandler* progress = nullptr;
    const PromptHandler* prompt = nullptr;
    Context* ctx = nullptr;
    CallFileBackend* files = nullptr;
    bool unpacking = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool progress_stopped = false;
    // Prompts: the host's handler, else the platform's own (the terminal) when `ask_default`,
    // else Cancel at once.
    bool ask_default = false;
    platform::PromptService default_prompts;
    bool archive_in_files = true;
};

Result refused(int code, std::errc why) {
    Result r;
    r.code = code;
    r.error = std::make_error_code(why);
    return r;
}

void report_transfer(void* user_data, std::uint32_t bytes) {
    auto& state = *static_cast<CallState*>(user_data);
    state.done += bytes;
    if (state.progress_stopped || state.progress == nullptr || !*state.progress) return;
    if (state.unpacking && state.total == 0 && state.files->header_seen()) {
        ArchiveHeader header;
        std::copy_n(state.files->header(), HEADER_SIZE, header.bytes);
        state.total = read_archive_header_fields(header).plain_size;
    }
    try {
        if (!(*state.progress)(state.done, state.total)) state.files->request_cancel();
    } catch (...) {
        state.progress_stopped = true;
    }
}

int ask_host(void* user_data, void* owner, const char* text, const char* caption, unsigned style) {
    auto& state = *static_cast<CallState*>(user_data);
    if (state.files->cancelling()) return platform::IDCANCEL;
    if (state.prompt == nullptr || !*state.prompt) {
        if (!state.ask_default) return platform::IDCANCEL;
        return platform::MessageBox(state.default_prompts, owner, text, caption, style);
    }
    try {
        PromptRequest request;
        request.text = cp1250_to_utf8(text);
        request.caption = cp1250_to_utf8(caption);
        request.volume_path = state.ctx->archive.volumes.volume_name;
        request.volume_index = state.ctx->archive.volumes.volume_index;
        request.disk_prompt = (style & 0x000F) == platform::MB_OKCANCEL;
        request.style = style;
        request.owner = owner;
        if (!state.archive_in_files) request.volume_path.clear();
        if ((*state.prompt)(request) == PromptAnswer::cancel) return platform::IDCANCEL;
        return request.disk_prompt ? platform::IDOK : platform::IDRETRY;
    } catch (...) {
        return platform::IDCANCEL;
    }
}

void no_beep(void*, unsigned) {}

// Points the platform at this call's backend, observer and prompts, and puts back what was
// there when the call ends.
class PlatformHook {
public:
    PlatformHook(platform::Platform& p, CallFileBackend& files, CallState& state, bool beep)
        : platform_(p), files_(p.files), progress_(p.plain_progress), prompts_(p.prompts) {
        p.files = &files;
        p.plain_progress = {&report_transfer, &state};
        if (state.unpacking) {
            state.default_prompts = p.prompts;
            p.prompts = {&ask_host, &state, beep ? p.prompts.beep : &no_beep};
        }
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

// The volume the operation named last, and its number.
void note_volume(Result& result, Context& ctx, bool files) {
    VolumeFiles& volumes = ctx.archive.volumes;
    result.volume_path = volumes.volume_name;
    result.volume_index = volumes.volume_index;
    // The pack operation names volume 0 again at its end, to write the header.
    if (result.volume_index != 0 && !result.volume_path.empty() && result.volume_path == volume_file_name(volumes, 0))
        result.volume_index = 0;
    if (!files) result.volume_path.clear();
}

// The reason of a failure, the cancel, and the codes the reason decides.
void explain_failure(Result& result, const CallFileBackend& files) {
    if (files.refused_for_cancel() || files.cancelling()) {
        result.code = RESULT_USER_ABORTED;
        result.error = std::make_error_code(std::errc::operation_canceled);
        result.path.clear();
        return;
    }
    if (const auto& f = files.failure()) {
        result.error = f->error;
        result.path = f->host ? std::string() : f->path;
        // Memory the library grows for the host ran out: that is no write error.
        if (f->error == std::errc::not_enough_memory &&
            (result.code == RESULT_WRITE_ERROR || result.code == RESULT_READ_ERROR ||
             result.code == RESULT_TARGET_CREATE))
            result.code = RESULT_OUT_OF_MEMORY;
    }
}

bool known_volume_size(std::uint64_t v) { return v >= SMALLEST_VOLUME_SIZE && v <= 0xFFFFFFFFu; }

// The level and the threads of a pack: threads 0 is one per processor (or per worker of the
// host's pool), never more than MAX_THREADS.
PackEncoding encoding_of(const PackOptions& options) {
    PackEncoding e;
    e.level = options.level;
    e.pool = options.pool == nullptr ? nullptr : detail::WorkerPoolAccess::of(*options.pool);
    unsigned threads = options.threads;
    if (threads == 0) threads = e.pool != nullptr ? e.pool->workers() : std::thread::hardware_concurrency();
    e.threads = std::clamp(threads, 1u, MAX_THREADS);
    return e;
}

}  // namespace

Result run_pack(platform::Platform& platform, const PlainSource& source, const ArchiveSink& archive,
                const PackOptions& options, const SizeProbe& file_size) {
    // Arguments first: a refusal touches nothing.
    if (!known_volume_size(options.volume_size)) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
    if (options.password.size() > PASSWORD_MAX_LENGTH || options.password.find('\0') != std::string::npos ||
        !password_is_storable(options.password.c_str()))
        return refused(RESULT_WRONG_PASSWORD, std::errc::invalid_argument);
    if (!is_known_level(options.level)) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
    switch (archive.kind) {
        case ArchiveSink::Kind::files: break;
        case ArchiveSink::Kind::memory:
            if (archive.volumes == nullptr) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
            break;
        case ArchiveSink::Kind::buffer:
            if (options.volume_size < NO_SPLIT) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
            break;
        case ArchiveSink::Kind::writer:
            if (!archive.writer.write) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
            break;
    }
    std::uint64_t total = 0;
    switch (source.kind) {
        case PlainSource::Kind::file:
            if (file_size) total = file_size(source.path).value_or(0);
            break;
        case PlainSource::Kind::memory: total = source.bytes.size(); break;
        case PlainSource::Kind::reader:
            if (!source.read) return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
            total = source.size_hint;
            break;
    }
    if (source.kind != PlainSource::Kind::reader && total > MAX_PLAIN_SIZE)
        return refused(RESULT_OTHER_ERROR, std::errc::file_too_large);

    std::unique_ptr<Context> ctx(new (std::nothrow) Context(platform));
    if (!ctx) return refused(RESULT_OUT_OF_MEMORY, std::errc::not_enough_memory);
    const bool archive_in_files = archive.kind == ArchiveSink::Kind::files;
    const std::string archive_name = archive_in_files ? archive.path : MEMORY_ARCHIVE_NAME;
    const std::string source_name = source.kind == PlainSource::Kind::file ? source.path : MEMORY_SOURCE_NAME;

    CallFileBackend files(*platform.files);
    files.overwrite = options.overwrite;
    files.stop = options.stop;
    PackEndpoints endpoints(source, archive, files, archive_name);
    if (!archive_in_files || source.kind != PlainSource::Kind::file) files.host = &endpoints;
    if (archive.kind == ArchiveSink::Kind::memory) archive.volumes->clear();

    CallState state;
    state.progress = &options.progress;
    state.ctx = ctx.get();
    state.files = &files;
    state.total = total;
    Result result;
    {
        PlatformHook hook(platform, files, state, true);
        result.code = pack_operation(*ctx, source_name.c_str(), archive_name.c_str(),
                                     static_cast<std::int32_t>(static_cast<std::uint32_t>(options.volume_size)),
                                     options.password.c_str(), encoding_of(options));
    }
    if (result.ok() && files.cancelling()) result.code = RESULT_USER_ABORTED;
    if (result.ok()) {
        if (int code = endpoints.finish(); code != 0) result.code = code;
    }
    const bool counted = result.ok();
    if (counted) {
        result.plain_size = ctx->plain.plain_count;
        result.packed_size = ctx->archive.volumes.packed_count;
    }
    if (archive.kind == ArchiveSink::Kind::buffer) {
        result.size_needed = endpoints.buffer_size_needed();
        if (result.ok() && endpoints.overflowed()) {
            result.code = RESULT_WRITE_ERROR;
            result.error = std::make_error_code(std::errc::no_buffer_space);
        }
    }
    if (!counted) explain_failure(result, files);
    if (!result.ok() && !options.keep_partial) {
        files.remove_created();
        endpoints.discard();
    }
    note_volume(result, *ctx, archive_in_files);
    return result;
}

Result run_unpack(platform::Platform& platform, const ArchiveSource& archive, const PlainSink& target,
                  const UnpackOptions& options) {
    const bool to_output = static_cast<bool>(options.output);
    if (archive.kind == ArchiveSource::Kind::reader && !archive.open)
        return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
    if (!to_output && target.kind == PlainSink::Kind::memory && target.data == nullptr)
        return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);
    if (!to_output && target.kind == PlainSink::Kind::writer && !target.write)
        return refused(RESULT_OTHER_ERROR, std::errc::invalid_argument);

    std::unique_ptr<Context> ctx(new (std::nothrow) Context(platform));
    if (!ctx) return refused(RESULT_OUT_OF_MEMORY, std::errc::not_enough_memory);
    const bool archive_in_files = archive.kind == ArchiveSource::Kind::files;
    const std::string archive_name = archive_in_files ? archive.path : MEMORY_ARCHIVE_NAME;
    const std::string target_name = target.kind == PlainSink::Kind::file ? target.path : std::string();

    CallFileBackend files(*platform.files);
    files.overwrite = options.overwrite;
    files.stop = options.stop;
    if (archive_in_files) files.archive_fd = options.archive_fd;
    UnpackEndpoints endpoints(archive, target, to_output ? &options.output : nullptr, files, archive_name);
    if (!archive_in_files || target.kind != PlainSink::Kind::file || to_output) files.host = &endpoints;

    CallState state;
    state.progress = &options.progress;
    state.prompt = &options.prompt;
    state.ctx = ctx.get();
    state.files = &files;
    state.unpacking = true;
    state.archive_in_files = archive_in_files;
    // Without a handler of the host, files are asked for by the library's default on the
    // terminal.  Reading volume 0 from a descriptor no further volume can ever be opened, nor can
    // a volume missing from memory appear: the call answers Cancel itself, without a beep.
    state.ask_default = archive_in_files && options.archive_fd < 0;
    const bool beep = state.ask_default || (options.prompt && archive.kind != ArchiveSource::Kind::memory);
    if (archive.kind == ArchiveSource::Kind::memory) state.prompt = nullptr;
    Result result;
    {
        PlatformHook hook(platform, files, state, beep);
        result.code = unpack_operation(*ctx, archive_name.c_str(), target_name.c_str(), options.password.c_str(),
                                       options.caption.empty() ? nullptr : options.caption.c_str(), options.owner);
    }
    if (result.ok() && files.refused_for_cancel()) result.code = RESULT_USER_ABORTED;
    if (files.header_seen() && result.code != RESULT_UNKNOWN_FORMAT && result.code != RESULT_HEADER_CHECKSUM) {
        ArchiveHeader header;
        std::copy_n(files.header(), HEADER_SIZE, header.bytes);
        ArchiveHeaderFields fields = read_archive_header_fields(header);
        result.plain_size = fields.plain_size;
        result.packed_size = fields.packed_size;
        if (!to_output && target.kind == PlainSink::Kind::buffer) result.size_needed = fields.plain_size;
    }
    if (!result.ok()) {
        explain_failure(result, files);
        if (endpoints.buffer_too_small() && !result.cancelled()) result.code = RESULT_WRITE_ERROR;
        if (!options.keep_partial) {
            files.remove_created();
            endpoints.discard();
        }
    }
    note_volume(result, *ctx, archive_in_files);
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

ArchiveInfo run_read_info(platform::FileBackend& base, const SizeProbe& size_of, const ArchiveSource& archive) {
    ArchiveInfo info;
    if (archive.kind == ArchiveSource::Kind::reader) return info;  // KELVO_OTHER_ERROR
    const bool in_files = archive.kind == ArchiveSource::Kind::files;
    const std::string name = in_files ? archive.path : MEMORY_ARCHIVE_NAME;
    CallFileBackend files(base);
    PlainSink unused;
    UnpackEndpoints endpoints(archive, unused, nullptr, files, name);
    if (!in_files) files.host = &endpoints;
    // The volume names and the password check's buffer are all a look at the header needs: not
    // a whole operation's context, whose allocation and first pages cost every unpack of the
    // command, which looks first.
    auto volumes = std::make_unique<VolumeFiles>();
    char stored_password[STORED_PASSWORD_SIZE] = {};
    if (!split_archive_path(*volumes, name.c_str())) {
        info.code = RESULT_SOURCE_OPEN;
        return info;
    }
    HFILE h = files.open(name.c_str(), platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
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
    std::int16_t check = check_archive_header(header, nullptr, stored_password);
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
        const std::string engine_name =
            i == 0 ? name : std::string(volume_file_name(*volumes, static_cast<std::int16_t>(i)));
        volume.path = in_files ? engine_name : std::string();
        volume.expected_size = sizes[i];
        if (i == 0) {
            volume.present = true;
        } else {
            HFILE v = files.open(engine_name.c_str(), platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
            volume.present = v != HFILE_ERROR;
            if (volume.present) files.close(v);
        }
        if (volume.present) {
            if (in_files) volume.size = size_of ? size_of(engine_name).value_or(0) : 0;
            else volume.size = static_cast<std::uint64_t>(endpoints.memory_volume_size(engine_name));
        }
        info.volumes.push_back(std::move(volume));
    }
    return info;
}

}  // namespace kelvo::engine

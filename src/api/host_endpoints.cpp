// The host's memory and callback endpoints of the C++ interface's calls.
#include "api/host_endpoints.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "container/archive_header.h"
#include "platform/file_services.h"

namespace kelvo::engine {

using platform::HFILE_ERROR;

namespace {

// A target in memory grows as the data comes; the header's plain size is reserved up to this
// much at once, so that a header promising more than the archive holds costs nothing.
constexpr std::uint64_t LARGEST_RESERVE = 64u << 20;

// Runs a host callback: an exception is a failure, noted when it says why.
template <typename F>
bool guarded(CallFileBackend& files, F&& f) {
    // The callback's own answer passes through, so one that returns false fails without a note
    // here; a note is made for the two exception types named below.
    try {
        return f();
    } catch (const std::system_error& e) {
        files.note(e.code(), "", true);
    } catch (const std::bad_alloc&) {
        files.note(std::make_error_code(std::errc::not_enough_memory), "", true);
    } catch (...) {
    }
    // Every exception ends up here, including the types caught without a note, so a host's
    // exception never unwinds through the engine's file calls.
    return false;
}

// Bytes the engine writes, as a span.
std::span<const std::uint8_t> bytes_of(const void* source, std::uint32_t count) {
    // The span is a view of the engine's buffer, not a copy, so a host may use it only until its
    // callback returns.
    return {static_cast<const std::uint8_t*>(source), count};
}

// Writes `count` bytes at `offset` of a growing vector.
bool put_at(std::vector<std::uint8_t>& v, std::uint64_t offset, const void* source, std::uint32_t count) {
    const auto* in = static_cast<const std::uint8_t*>(source);
    // Data in sequence lands exactly at the end and is appended; any other offset overwrites what
    // is there, which is how a header replaces its placeholder.
    if (offset == v.size()) {
        v.insert(v.end(), in, in + count);
    } else {
        // Grows only if the write passes the end: 20 bytes at offset 0 of a 100-byte vector leave
        // its size at 100, while 20 bytes at offset 90 make it 110.
        if (v.size() < offset + count) v.resize(offset + count);
        std::copy(in, in + count, v.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
}

// Reads from bytes in memory.
class SpanFile final : public HostFile {
public:
    explicit SpanFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int32_t read(void* destination, std::uint32_t count) override {
        // position_ never passes the size, because each step is cut to what is left, so the
        // subtraction cannot wrap. With 10 bytes, position 8 and a count of 4, n is 2, and the
        // next read returns 0 for the end.
        std::size_t n = std::min<std::size_t>(count, bytes_.size() - position_);
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(destination, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<std::int32_t>(n);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Reads from a host's Reader, asking again until the count is met or the stream ends, so that a
// short count means the end, as the engine relies on.
class ReaderFile final : public HostFile {
public:
    // Only the address of the caller's Reader is kept, so that Reader has to outlive this file.
    ReaderFile(const Reader& read, CallFileBackend& files, bool plain) : read_(&read), files_(files), plain_(plain) {}
    // Here read_ points at the member owned_, so the object must stay where it was built: a copy
    // or move would keep the address of the old object's Reader.
    ReaderFile(Reader owned, CallFileBackend& files)
        : owned_(std::move(owned)), read_(&owned_), files_(files), plain_(false) {}

    std::int32_t read(void* destination, std::uint32_t count) override {
        auto* out = static_cast<std::uint8_t*>(destination);
        std::uint32_t done = 0;
        // A reader that gives 60, 30 and then 0 bytes for a count of 100 is called three times,
        // and read returns 90.
        while (done < count && !ended_) {
            std::int64_t n = -1;
            bool called = guarded(files_, [&] {
                n = (*read_)(std::span<std::uint8_t>(out + done, count - done));
                return true;
            });
            // More bytes than were asked for count as a failure too, like a negative answer or an
            // exception; what this call had already gathered is then given up.
            if (!called || n < 0 || n > static_cast<std::int64_t>(count - done)) return HFILE_ERROR;
            // The end is remembered across calls, so a reader that has reported it is not asked
            // again and later reads return 0.
            if (n == 0) ended_ = true;
            done += static_cast<std::uint32_t>(n);
        }
        total_ += done;
        // total_ adds up over all reads, so the limit applies to the whole stream and exactly
        // MAX_PLAIN_SIZE bytes still pass. This step only leaves the note; the bytes are returned
        // as usual.
        if (plain_ && total_ > MAX_PLAIN_SIZE) files_.note(std::make_error_code(std::errc::file_too_large), "", true);
        return static_cast<std::int32_t>(done);
    }

private:
    Reader owned_;
    const Reader* read_;
    CallFileBackend& files_;
    bool plain_;
    bool ended_ = false;
    std::uint64_t total_ = 0;
};

}  // namespace

int volume_index_of(const std::string& path, const std::string& archive) {
    // Tested before the suffix, so an archive whose own name ends in ".005" is still volume 0 and
    // not volume 5.
    if (path == archive) return 0;
    const std::size_t n = path.size();
    // The length test comes first because n - 4 would wrap around for a shorter name.
    if (n < 4 || path[n - 4] != '.') return -1;
    int index = 0;
    for (std::size_t i = n - 3; i < n; ++i) {
        if (path[i] < '0' || path[i] > '9') return -1;
        // Builds the number digit by digit: ".012" goes 0, 1, 12. Three digits keep the index
        // within 0 to 999.
        index = index * 10 + (path[i] - '0');
    }
    return index;
}

// ---------------------------------------------------------------------------------------------
// Pack.

struct PackEndpoints::State {
    // One State is shared by all the volume files of a pack, so what they record outlives each
    // handle. It refers to the sink and the backend without owning them.
    State(const ArchiveSink& s, CallFileBackend& f) : sink(s), files(f) {}
    const ArchiveSink& sink;
    CallFileBackend& files;
    bool overflow = false;
    std::uint64_t buffer_end = 0;
    std::vector<std::uint32_t> begun;  // writer: the volumes begun
    std::vector<std::uint8_t> held;    // writer with first_volume_last: volume 0
};

namespace {

// Keeps the volume's index and looks the vector up at each write, because adding a later volume
// can move the inner vectors and a stored reference to one would dangle. A new handle starts at
// offset 0, so reopening volume 0 overwrites from its beginning.
class MemoryVolumeFile final : public HostFile {
public:
    MemoryVolumeFile(PackEndpoints::State& state, std::size_t index) : state_(state), index_(index) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        bool ok = guarded(state_.files, [&] { return put_at((*state_.sink.volumes)[index_], offset_, source, count); });
        if (!ok) return HFILE_ERROR;
        offset_ += count;
        return static_cast<std::int32_t>(count);
    }

private:
    PackEndpoints::State& state_;
    std::size_t index_;
    std::uint64_t offset_ = 0;
};

// The caller's buffer: what fits is stored, the rest only counted, so that a buffer too small
// still learns the size it needs.
class BufferVolumeFile final : public HostFile {
public:
    explicit BufferVolumeFile(PackEndpoints::State& state) : state_(state) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        std::span<std::uint8_t> buffer = state_.sink.buffer;
        // The test also keeps the subtraction from wrapping once the offset is past the end. With
        // a 100-byte buffer, offset 90 and a count of 30, 10 bytes are stored and the offset
        // becomes 120, which sets overflow.
        if (offset_ < buffer.size()) {
            std::size_t n = std::min<std::uint64_t>(count, buffer.size() - offset_);
            std::memcpy(buffer.data() + offset_, source, n);
        }
        offset_ += count;
        if (offset_ > buffer.size()) state_.overflow = true;
        // The maximum is needed because the handle that rewrites the header starts again at offset
        // 0; without it the archive's size would shrink to the header's.
        state_.buffer_end = std::max(state_.buffer_end, offset_);
        // The full count is reported even when bytes did not fit, so the engine carries on and the
        // needed size is known at the end.
        return static_cast<std::int32_t>(count);
    }

private:
    PackEndpoints::State& state_;
    std::uint64_t offset_ = 0;
};

// Volume 0 held here, for a writer that takes it last.
class HeldVolumeFile final : public HostFile {
public:
    explicit HeldVolumeFile(PackEndpoints::State& state) : state_(state) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        // The bytes go to the shared state, not to this handle, so the handle opened later for the
        // header changes the same copy that finish() hands over.
        if (!guarded(state_.files, [&] { return put_at(state_.held, offset_, source, count); })) return HFILE_ERROR;
        offset_ += count;
        return static_cast<std::int32_t>(count);
    }

private:
    PackEndpoints::State& state_;
    std::uint64_t offset_ = 0;
};

// Each write reaches the host with its volume and offset. For volume 0 the host therefore sees
// offset 0 twice, first with the placeholder and later with the header.
class WriterVolumeFile final : public HostFile {
public:
    // `stays_open`: volume 0 is ended only after its header, by the handle that writes that.
    WriterVolumeFile(PackEndpoints::State& state, std::uint32_t index, bool stays_open)
        : state_(state), index_(index), stays_open_(stays_open) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        const VolumeWriter& w = state_.sink.writer;
        if (!guarded(state_.files, [&] { return w.write(index_, offset_, bytes_of(source, count)); })) return HFILE_ERROR;
        offset_ += count;
        return static_cast<std::int32_t>(count);
    }
    bool close() override {
        const VolumeWriter& w = state_.sink.writer;
        // A writer without an end callback has nothing to confirm, so closing succeeds.
        if (stays_open_ || !w.end) return true;
        return guarded(state_.files, [&] { return w.end(index_); });
    }

private:
    PackEndpoints::State& state_;
    std::uint32_t index_;
    bool stays_open_;
    std::uint64_t offset_ = 0;
};

}  // namespace

// The source, sink and backend are kept by reference and must outlive this object; only the
// archive name is owned.
PackEndpoints::PackEndpoints(const PlainSource& source, const ArchiveSink& sink, CallFileBackend& files,
                             std::string archive)
    : source_(source),
      sink_(sink),
      files_(files),
      archive_(std::move(archive)),
      state_(std::make_unique<State>(sink, files)) {}

// Defined here because destroying the unique_ptr needs the full definition of State, which the
// header only declares.
PackEndpoints::~PackEndpoints() = default;

bool PackEndpoints::overflowed() const { return state_->overflow; }
std::uint64_t PackEndpoints::buffer_size_needed() const { return state_->buffer_end; }

// False is returned where the source or sink is a real file. For a host's endpoint the answer is
// true even when nothing could be opened, and an empty `file` then tells of the failure.
bool PackEndpoints::open(const std::string& path, std::uint16_t mode, std::unique_ptr<HostFile>& file) {
    // The low two bits of the mode hold the access kind. Read-write access alone marks the
    // header's return to volume 0, so the path is not examined.
    if ((mode & 0x0003) == platform::OF_READWRITE) {
        // Volume 0 again, for its header.
        switch (sink_.kind) {
            case ArchiveSink::Kind::files: return false;
            case ArchiveSink::Kind::memory:
                if (!sink_.volumes->empty()) file = std::make_unique<MemoryVolumeFile>(*state_, 0);
                return true;
            case ArchiveSink::Kind::buffer: file = std::make_unique<BufferVolumeFile>(*state_); return true;
            case ArchiveSink::Kind::writer:
                // A held volume 0 is patched in the copy. Otherwise the writer gets the header
                // directly, and stays_open is false so that closing this handle ends the volume.
                if (sink_.writer.first_volume_last) file = std::make_unique<HeldVolumeFile>(*state_);
                else file = std::make_unique<WriterVolumeFile>(*state_, 0, false);
                return true;
        }
        return false;
    }
    (void)path;
    switch (source_.kind) {
        case PlainSource::Kind::file: return false;
        case PlainSource::Kind::memory: file = std::make_unique<SpanFile>(source_.bytes); return true;
        // The last argument turns on the check of the plain size limit, which readers of archive
        // volumes do not have.
        case PlainSource::Kind::reader: file = std::make_unique<ReaderFile>(source_.read, files_, true); return true;
    }
    return false;
}

bool PackEndpoints::create(const std::string& path, std::unique_ptr<HostFile>& file) {
    if (sink_.kind == ArchiveSink::Kind::files) return false;
    const int index = volume_index_of(path, archive_);
    if (index < 0) return true;
    const auto volume = static_cast<std::uint32_t>(index);
    switch (sink_.kind) {
        case ArchiveSink::Kind::files: return false;
        case ArchiveSink::Kind::memory: {
            auto& volumes = *sink_.volumes;
            // The index must equal the number of volumes present: with 0 and 1 stored, only 2 is
            // accepted. The caller's vector must therefore be empty before volume 0.
            if (volume != volumes.size()) return true;  // volumes come in order
            if (!guarded(files_, [&] {
                    volumes.emplace_back();
                    return true;
                }))
                return true;
            file = std::make_unique<MemoryVolumeFile>(*state_, volume);
            return true;
        }
        case ArchiveSink::Kind::buffer:
            // One volume only: the caller checked that the archive is not split.
            if (volume == 0) file = std::make_unique<BufferVolumeFile>(*state_);
            return true;
        case ArchiveSink::Kind::writer: {
            const VolumeWriter& w = sink_.writer;
            // Neither begin nor the list of begun volumes is touched here; finish() does both, so
            // that the writer first hears of volume 0 after all the others.
            if (volume == 0 && w.first_volume_last) {
                state_->held.clear();
                file = std::make_unique<HeldVolumeFile>(*state_);
                return true;
            }
            if (w.begin && !guarded(files_, [&] { return w.begin(volume); })) return true;
            // Recorded only once begin has succeeded, so a volume the host refused to begin is not
            // discarded later.
            state_->begun.push_back(volume);
            file = std::make_unique<WriterVolumeFile>(*state_, volume, volume == 0);
            return true;
        }
    }
    return false;
}

// Must run after the header has been written into the held copy and its handles are done. The
// three steps have a failure code each: create for begin, write for the data, close for end.
int PackEndpoints::finish() {
    if (sink_.kind != ArchiveSink::Kind::writer || !sink_.writer.first_volume_last) return 0;
    const VolumeWriter& w = sink_.writer;
    if (w.begin && !guarded(files_, [&] { return w.begin(0); })) return RESULT_TARGET_CREATE;
    // Listed before the write, so that discard() covers volume 0 if the write or the end fails.
    state_->begun.push_back(0);
    if (!guarded(files_, [&] { return w.write(0, 0, state_->held); })) return RESULT_WRITE_ERROR;
    if (w.end && !guarded(files_, [&] { return w.end(0); })) return RESULT_CLOSE_ERROR;
    state_->held.clear();
    state_->held.shrink_to_fit();
    return 0;
}

void PackEndpoints::discard() {
    switch (sink_.kind) {
        case ArchiveSink::Kind::files: break;
        case ArchiveSink::Kind::memory: sink_.volumes->clear(); break;
        case ArchiveSink::Kind::buffer: {
            // buffer_end also counts bytes that did not fit, so it is cut to the buffer: with 120
            // counted and 100 available, 100 bytes are cleared. Bytes beyond what was written stay
            // as the caller left them.
            std::size_t n = std::min<std::uint64_t>(state_->buffer_end, sink_.buffer.size());
            std::fill_n(sink_.buffer.data(), n, std::uint8_t{0});
            break;
        }
        case ArchiveSink::Kind::writer:
            // Each volume is guarded separately, so an exception while discarding one does not
            // keep the others from being discarded.
            if (sink_.writer.discard)
                for (std::uint32_t v : state_->begun) guarded(files_, [&] {
                        sink_.writer.discard(v);
                        return true;
                    });
            // With the list emptied, a second call asks the writer for nothing.
            state_->begun.clear();
            state_->held.clear();
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Unpack.

namespace {

// Appends without an offset of its own, which relies on the target being created once and written
// from start to end.
class MemoryTargetFile final : public HostFile {
public:
    MemoryTargetFile(std::vector<std::uint8_t>& data, CallFileBackend& files) : data_(data), files_(files) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        const auto* in = static_cast<const std::uint8_t*>(source);
        if (!guarded(files_, [&] {
                data_.insert(data_.end(), in, in + count);
                return true;
            }))
            return HFILE_ERROR;
        return static_cast<std::int32_t>(count);
    }

private:
    std::vector<std::uint8_t>& data_;
    CallFileBackend& files_;
};

// written_ refers to the count kept in UnpackEndpoints, so discard() knows how much to clear after
// this handle is gone. Unlike the pack's buffer file, a write that does not fit is refused whole,
// and nothing of it is stored.
class BufferTargetFile final : public HostFile {
public:
    BufferTargetFile(std::span<std::uint8_t> buffer, std::uint64_t& written) : buffer_(buffer), written_(written) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        // The header's size was checked against the buffer; the data never exceeds it, but a
        // guard costs nothing.
        if (written_ + count > buffer_.size()) return HFILE_ERROR;
        std::memcpy(buffer_.data() + written_, source, count);
        written_ += count;
        return static_cast<std::int32_t>(count);
    }

private:
    std::span<std::uint8_t> buffer_;
    std::uint64_t& written_;
};

// Serves both the call's separate output handler and a sink of the writer kind; a handler that
// returns false or throws becomes a write failure.
class OutputTargetFile final : public HostFile {
public:
    OutputTargetFile(const OutputHandler& output, CallFileBackend& files) : output_(output), files_(files) {}
    std::int32_t write(const void* source, std::uint32_t count) override {
        if (!guarded(files_, [&] { return output_(static_cast<const std::uint8_t*>(source), count); })) return HFILE_ERROR;
        return static_cast<std::int32_t>(count);
    }

private:
    const OutputHandler& output_;
    CallFileBackend& files_;
};

// Gives 0 while no header has been seen. create() then reserves nothing and lets any buffer pass,
// leaving the limit to the check at each write.
std::uint64_t header_plain_size(const CallFileBackend& files) {
    if (!files.header_seen()) return 0;
    ArchiveHeader header;
    std::copy_n(files.header(), HEADER_SIZE, header.bytes);
    return read_archive_header_fields(header).plain_size;
}

}  // namespace

// `output` may be null or point to an empty handler; both mean that the sink takes the data.
UnpackEndpoints::UnpackEndpoints(const ArchiveSource& archive_source, const PlainSink& sink,
                                 const OutputHandler* output, CallFileBackend& files, std::string archive)
    : source_(archive_source), sink_(sink), output_(output), files_(files), archive_(std::move(archive)) {}

UnpackEndpoints::~UnpackEndpoints() = default;

bool UnpackEndpoints::open(const std::string& path, std::uint16_t /*mode*/, std::unique_ptr<HostFile>& file) {
    if (source_.kind == ArchiveSource::Kind::files) return false;
    const int index = volume_index_of(path, archive_);
    const auto missing = [&] { files_.note(std::make_error_code(std::errc::no_such_file_or_directory), path, true); };
    if (index < 0) {
        missing();
        return true;
    }
    if (source_.kind == ArchiveSource::Kind::memory) {
        // With three volumes in memory the indexes 0 to 2 are served, and a name ending in ".003"
        // is noted as missing.
        if (static_cast<std::size_t>(index) < source_.volumes.size())
            file = std::make_unique<SpanFile>(source_.volumes[static_cast<std::size_t>(index)]);
        else
            missing();
        return true;
    }
    Reader reader;
    // An exception from the host's open goes through guarded(), while an empty Reader is the
    // host's way to say there is no such volume and is noted as a missing file.
    if (!guarded(files_, [&] {
            reader = source_.open(static_cast<std::uint32_t>(index));
            return true;
        }))
        return true;
    if (!reader) {
        missing();
        return true;
    }
    file = std::make_unique<ReaderFile>(std::move(reader), files_);
    return true;
}

bool UnpackEndpoints::create(const std::string& /*path*/, std::unique_ptr<HostFile>& file) {
    // An output handler takes precedence over the sink, whose vector, buffer or file is then left
    // alone.
    if (output_ != nullptr && *output_) {
        target_created_ = true;
        file = std::make_unique<OutputTargetFile>(*output_, files_);
        return true;
    }
    switch (sink_.kind) {
        case PlainSink::Kind::file: return false;
        case PlainSink::Kind::memory: {
            // Set before the vector is emptied, so that discard() still runs its course when the
            // reservation throws.
            target_created_ = true;
            std::vector<std::uint8_t>& data = *sink_.data;
            if (!guarded(files_, [&] {
                    data.clear();
                    // A header that claims 1 GiB reserves only 64 MiB here; the vector grows past
                    // that as data really arrives.
                    data.reserve(std::min(header_plain_size(files_), LARGEST_RESERVE));
                    return true;
                }))
                return true;
            file = std::make_unique<MemoryTargetFile>(data, files_);
            return true;
        }
        case PlainSink::Kind::buffer:
            // The refusal comes before target_created_ is set, so discard() leaves a buffer that
            // was never written to untouched.
            if (header_plain_size(files_) > sink_.buffer.size()) {
                buffer_too_small_ = true;
                files_.note(std::make_error_code(std::errc::no_buffer_space), "", true);
                return true;
            }
            target_created_ = true;
            buffer_written_ = 0;
            file = std::make_unique<BufferTargetFile>(sink_.buffer, buffer_written_);
            return true;
        case PlainSink::Kind::writer:
            target_created_ = true;
            file = std::make_unique<OutputTargetFile>(sink_.write, files_);
            return true;
    }
    return false;
}

void UnpackEndpoints::discard() {
    if (!target_created_) return;
    // Data given to an output handler has already left, so there is nothing here to take back.
    if (output_ != nullptr && *output_) return;
    switch (sink_.kind) {
        case PlainSink::Kind::memory:
            sink_.data->clear();
            sink_.data->shrink_to_fit();
            break;
        // Clears just the bytes the unpack stored; the rest of the caller's buffer keeps its
        // contents.
        case PlainSink::Kind::buffer: std::fill_n(sink_.buffer.data(), buffer_written_, std::uint8_t{0}); break;
        case PlainSink::Kind::file:
        case PlainSink::Kind::writer: break;
    }
}

std::int64_t UnpackEndpoints::memory_volume_size(const std::string& path) const {
    if (source_.kind != ArchiveSource::Kind::memory) return -1;
    const int index = volume_index_of(path, archive_);
    // The sign is tested before the cast, since -1 turned into size_t would be a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= source_.volumes.size()) return -1;
    return static_cast<std::int64_t>(source_.volumes[static_cast<std::size_t>(index)].size());
}

}  // namespace kelvo::engine

// The host's endpoints of a C++ interface call: sources and targets in memory or behind the
// host's callbacks, served to the engine as files.
//
// The engine packs and unpacks by file calls alone, so memory and callbacks are backends under
// the one engine, never a second engine: the archive's bytes cannot differ.  Which call is
// which follows from the operation itself: a pack opens its source for reading, creates its
// volumes in order and reopens volume 0 for reading and writing to put the header over the
// placeholder; an unpack opens its volumes for reading, in order, and creates its target once.
// Volumes are told apart by the names the engine builds from the archive name the call gave it
// (for memory, a name of the call's own), so the index of a volume is the number in its name.
//
// The header of volume 0 is written last, once the sizes are known.  A volume sink that can go
// back (memory, the caller's buffer, a VolumeWriter by default) takes the placeholder first and
// the header over it at the end; a VolumeWriter with `first_volume_last` gets volume 0 whole
// after the other volumes, from a copy held here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/call_file_backend.h"
#include "kelvo/kelvo.hpp"

namespace kelvo::engine {

// The volume number of `path` among the volumes named after `archive`: 0 for the archive name
// itself, n for the name ending in ".nnn"; -1 for any other name.
int volume_index_of(const std::string& path, const std::string& archive);

class PackEndpoints final : public HostEndpoints {
public:
    // `archive` is the archive name the engine is given.
    PackEndpoints(const PlainSource& source, const ArchiveSink& sink, CallFileBackend& files, std::string archive);
    ~PackEndpoints() override;

    bool open(const std::string& path, std::uint16_t mode, std::unique_ptr<HostFile>& file) override;
    bool create(const std::string& path, std::unique_ptr<HostFile>& file) override;

    // After a successful engine run: hands a held volume 0 to the writer.  0, or the code of
    // the failure.
    int finish();
    // Whether the caller's buffer was too small, and the archive's size in it.
    bool overflowed() const;
    std::uint64_t buffer_size_needed() const;
    // Takes back what was written: empties the vectors, clears the buffer, asks the writer to
    // discard every volume it began.
    void discard();

    struct State;

private:
    const PlainSource& source_;
    const ArchiveSink& sink_;
    CallFileBackend& files_;
    std::string archive_;
    std::unique_ptr<State> state_;
};

class UnpackEndpoints final : public HostEndpoints {
public:
    UnpackEndpoints(const ArchiveSource& archive_source, const PlainSink& sink, const OutputHandler* output,
                    CallFileBackend& files, std::string archive);
    ~UnpackEndpoints() override;

    bool open(const std::string& path, std::uint16_t mode, std::unique_ptr<HostFile>& file) override;
    bool create(const std::string& path, std::unique_ptr<HostFile>& file) override;

    // Whether the target's buffer was found too small for the header's plain size.
    bool buffer_too_small() const { return buffer_too_small_; }
    // Whether the target was created (the vector emptied, the buffer taken).
    bool target_created() const { return target_created_; }
    // Takes back what was written: empties the vector, clears the buffer.
    void discard();

    // The size of a volume in memory, or -1.
    std::int64_t memory_volume_size(const std::string& path) const;

private:
    const ArchiveSource& source_;
    const PlainSink& sink_;
    const OutputHandler* output_;
    CallFileBackend& files_;
    std::string archive_;
    bool buffer_too_small_ = false;
    bool target_created_ = false;
    std::uint64_t buffer_written_ = 0;
};

}  // namespace kelvo::engine

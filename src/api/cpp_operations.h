// The C++ interface's operations on a given platform.
//
// The public functions of kelvo.hpp build a platform over the system's file backend and call
// these; the tests call them with the memory backend, so that progress reports, prompts and
// failures can be watched without a disk.  Each call checks its arguments before it touches
// anything, points the platform's files, progress observer and prompt service at its own for
// its duration, runs the engine on a context of its own (on the heap), and turns the engine's
// state at the end into a Result: the reason of a failure, the cancel, and the removal of what
// a failed call wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/kelvo.hpp"
#include "platform/platform.h"

namespace kelvo::engine {

// The size of a file, or nothing when there is no such file.
using SizeProbe = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// `file_size` gives the size of a source file, for the progress total and the format's limit
// (unset: neither is known).
Result run_pack(platform::Platform& platform, const PlainSource& source, const ArchiveSink& archive,
                const PackOptions& options, const SizeProbe& file_size = {});

Result run_unpack(platform::Platform& platform, const ArchiveSource& archive, const PlainSink& target,
                  const UnpackOptions& options);

// `size_of` gives the size of a volume file.
ArchiveInfo run_read_info(platform::FileBackend& files, const SizeProbe& size_of, const ArchiveSource& archive);

// The volumes an archive's packed stream is read from, with the bytes each holds, by the
// accounting the unpack operation follows (volume 0 counts the header), for the volume size as
// the header stores it.
std::vector<std::uint64_t> expected_volume_sizes(std::uint32_t packed_size, std::uint32_t volume_size);

}  // namespace kelvo::engine

// The C++ interface's operations on a given platform.
//
// The public functions of kelvo.hpp build a platform over the POSIX backend and call these;
// the tests call them with the memory backend, so that progress reports, prompts and failures
// can be watched without a disk.  Each call sets the platform's progress observer and prompt
// service for its own duration, runs the engine on a context of its own (on the heap) and
// turns the engine's state at the end into a Result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kelvo/kelvo.hpp"
#include "platform/platform.h"

namespace kelvo::engine {

// `source_size`: the total reported with the progress (0 when unknown).
Result run_pack(platform::Platform& platform, const std::string& source, const std::string& archive,
                const Options& options, std::uint64_t source_size);

Result run_unpack(platform::Platform& platform, const std::string& archive, const std::string& target,
                  const Options& options);

// The size of a file, or nothing when there is no such file.
using SizeProbe = std::function<std::optional<std::uint64_t>(const std::string& path)>;

ArchiveInfo run_read_info(platform::FileBackend& files, const SizeProbe& size_of, const std::string& archive);

// The volumes an archive's packed stream is read from, with the bytes each holds, by the
// accounting the unpack operation follows (volume 0 counts the header), for the volume size as
// the header stores it.
std::vector<std::uint64_t> expected_volume_sizes(std::uint32_t packed_size, std::uint32_t volume_size);

}  // namespace kelvo::engine

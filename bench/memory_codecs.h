// The codecs the benchmark compares in memory: kelvo and its yardsticks.
//
// kelvo runs its real pack and unpack operations on a memory file backend, so the figures hold
// everything an operation does (header, CRC, volume accounting, file buffer) except the disk.
// The yardsticks are zlib with a 4 KiB window (the same window as kelvo's) and its default
// window, libdeflate and zstd with a 4 KiB window, each in its zlib-style framing with its
// checksum, since kelvo checks its data too.  Each call starts from nothing (a fresh context or
// stream), as a program packing one file would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace kelvo::bench {

class MemoryCodec {
public:
    virtual ~MemoryCodec() = default;
    virtual std::string name() const = 0;

    // The timed calls come in this order for each file; the untimed hooks between them stage
    // the input the way a file already on disk would be, and fetch the result afterwards.
    virtual void stage_plain(const Bytes& /*plain*/) {}
    // Replaces `packed` with the compressed form of the staged `plain`; false on failure.
    virtual bool compress(const Bytes& plain, Bytes& packed) = 0;
    virtual void stage_packed(const Bytes& /*packed*/) {}
    // Decompresses the staged `packed`.  `plain` holds as many bytes as the plain data had;
    // after `fetch_plain` it holds them.
    virtual bool decompress(const Bytes& packed, Bytes& plain) = 0;
    virtual bool fetch_plain(Bytes& /*plain*/) { return true; }
};

// zlib at 4 KiB (levels 1, 6, 9), zlib default window (6, 9), libdeflate (6, 12), zstd 4 KiB
// window (3, 19), in that order.
std::vector<std::unique_ptr<MemoryCodec>> make_yardstick_codecs();

// kelvo at a compression level (0: the exact encoder, "kelvo exact"; 1 to 9: "kelvo-N"), on
// `threads` threads.
std::unique_ptr<MemoryCodec> make_kelvo_codec(int level = 0, unsigned threads = 1);

// The names of the yardsticks that kelvo's speed is set against.
inline const char* const EXACT_CODEC = "kelvo exact";
inline const char* const COMPRESSION_YARDSTICK = "zlib-9 4K";
inline const char* const FAST_YARDSTICK = "zlib-1 4K";
inline const char* const INFLATE_YARDSTICK = "zlib-9 4K";
inline const char* const LIBDEFLATE_YARDSTICK = "libdeflate-12";

}  // namespace kelvo::bench

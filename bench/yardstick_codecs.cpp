// The yardstick codecs: zlib, libdeflate and zstd, through their Debian -dev packages.
//
// zlib with windowBits 12 uses the same 4096-byte window as kelvo and is the nearest like for
// like; the default window (15) and libdeflate show what a larger window buys; zstd is limited
// to the same window (windowLog 12).  Every stream carries its checksum (zlib's and
// libdeflate's Adler-32 framing, zstd's content checksum), as kelvo's carries its CRC.
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>

#include "memory_codecs.h"

namespace kelvo::bench {
namespace {

// Holds only its two settings; each call sets up and ends its own z_stream, so no state passes
// from one run to the next.
class ZlibCodec final : public MemoryCodec {
public:
    ZlibCodec(int level, int window_bits) : level_(level), window_bits_(window_bits) {}

    std::string name() const override {
        // Window bits other than 12 are labelled 32K, which is true of 15, the other value used
        // here. The text must stay equal to the yardstick constants in memory_codecs.h, such as
        // "zlib-9 4K".
        return "zlib-" + std::to_string(level_) + (window_bits_ == 12 ? " 4K" : " 32K");
    }

    bool compress(const Bytes& plain, Bytes& packed) override {
        z_stream s{};
        if (deflateInit2(&s, level_, Z_DEFLATED, window_bits_, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        // The bound is asked for after deflateInit2 because it depends on the stream's level and
        // window. With that much room a single Z_FINISH call can complete the stream.
        packed.resize(deflateBound(&s, static_cast<uLong>(plain.size())));
        s.next_in = const_cast<Bytef*>(plain.data());
        s.avail_in = static_cast<uInt>(plain.size());
        s.next_out = packed.data();
        s.avail_out = static_cast<uInt>(packed.size());
        int rc = deflate(&s, Z_FINISH);
        // total_out is the real length, so the buffer shrinks from the bound to the bytes written.
        packed.resize(s.total_out);
        deflateEnd(&s);
        return rc == Z_STREAM_END;
    }

    bool decompress(const Bytes& packed, Bytes& plain) override {
        z_stream s{};
        if (inflateInit2(&s, window_bits_) != Z_OK) return false;
        s.next_in = const_cast<Bytef*>(packed.data());
        s.avail_in = static_cast<uInt>(packed.size());
        s.next_out = plain.data();
        s.avail_out = static_cast<uInt>(plain.size());
        int rc = inflate(&s, Z_FINISH);
        // The size of `plain` is both the room and the expected length. If it is 1000, a stream of
        // 1001 bytes never reaches Z_STREAM_END, and one of 999 reaches it but fails the size
        // comparison.
        bool ok = rc == Z_STREAM_END && s.total_out == plain.size();
        inflateEnd(&s);
        return ok;
    }

private:
    int level_;
    int window_bits_;
};

class LibdeflateCodec final : public MemoryCodec {
public:
    explicit LibdeflateCodec(int level) : level_(level) {}

    std::string name() const override { return "libdeflate-" + std::to_string(level_); }

    bool compress(const Bytes& plain, Bytes& packed) override {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level_);
        if (c == nullptr) return false;
        packed.resize(libdeflate_zlib_compress_bound(c, plain.size()));
        std::size_t n = libdeflate_zlib_compress(c, plain.data(), plain.size(), packed.data(), packed.size());
        libdeflate_free_compressor(c);
        packed.resize(n);
        // libdeflate returns 0 when the output does not fit; a zlib stream is never empty, so 0
        // can only mean failure.
        return n != 0;
    }

    bool decompress(const Bytes& packed, Bytes& plain) override {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (d == nullptr) return false;
        std::size_t n = 0;
        // Because `n` is passed, libdeflate accepts output shorter than the buffer and reports its
        // length, so the comparison with plain.size() below is what rejects a short result.
        libdeflate_result rc =
            libdeflate_zlib_decompress(d, packed.data(), packed.size(), plain.data(), plain.size(), &n);
        libdeflate_free_decompressor(d);
        return rc == LIBDEFLATE_SUCCESS && n == plain.size();
    }

private:
    int level_;
};

class ZstdCodec final : public MemoryCodec {
public:
    explicit ZstdCodec(int level) : level_(level) {}

    std::string name() const override { return "zstd-" + std::to_string(level_) + " 4K"; }

    bool compress(const Bytes& plain, Bytes& packed) override {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        if (c == nullptr) return false;
        // The level picks a window of its own; the explicit windowLog overrides it with 2^12 =
        // 4096 bytes. The first refused parameter stops the chain and nothing is compressed.
        bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level_)) &&
                  !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 12)) &&
                  !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
        if (ok) {
            packed.resize(ZSTD_compressBound(plain.size()));
            std::size_t n = ZSTD_compress2(c, packed.data(), packed.size(), plain.data(), plain.size());
            ok = !ZSTD_isError(n);
            // On failure `n` is an error code, a huge size_t value, and must not be used as a
            // length.
            packed.resize(ok ? n : 0);
        }
        ZSTD_freeCCtx(c);
        return ok;
    }

    bool decompress(const Bytes& packed, Bytes& plain) override {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d == nullptr) return false;
        std::size_t n = ZSTD_decompressDCtx(d, plain.data(), plain.size(), packed.data(), packed.size());
        ZSTD_freeDCtx(d);
        return !ZSTD_isError(n) && n == plain.size();
    }

private:
    int level_;
};

}  // namespace

std::vector<std::unique_ptr<MemoryCodec>> make_yardstick_codecs() {
    std::vector<std::unique_ptr<MemoryCodec>> out;
    // The name is built from level and window, so zlib levels 6 and 9 can appear twice and stay
    // distinct, as "zlib-6 4K" and "zlib-6 32K".
    for (int level : {1, 6, 9}) out.push_back(std::make_unique<ZlibCodec>(level, 12));
    for (int level : {6, 9}) out.push_back(std::make_unique<ZlibCodec>(level, 15));
    for (int level : {6, 12}) out.push_back(std::make_unique<LibdeflateCodec>(level));
    for (int level : {3, 19}) out.push_back(std::make_unique<ZstdCodec>(level));
    return out;
}

}  // namespace kelvo::bench

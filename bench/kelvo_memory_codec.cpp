// kelvo in memory: the pack and unpack operations on a memory file backend, at a compression
// level (or with the exact encoder) and a number of threads.
//
// Each call runs a whole operation on a fresh context, as the C++ interface does for every
// call: header placeholder, compression through the file buffer, the header rewritten at the
// end; then the unpack with its header check and CRC.  The source and the archive are staged in
// the backend before the timed runs, as files already on disk would be, and the unpacked file is
// fetched after them; the call log is cleared before each run so that it does not grow without
// bound.
#include <cstring>

#include "api/context.h"
#include "api/operations.h"
#include "memory_codecs.h"
#include "platform/memory_file_backend.h"

namespace kelvo::bench {
namespace {

constexpr const char* SOURCE_NAME = "plain.dat";
constexpr const char* ARCHIVE_NAME = "plain.kel";
constexpr const char* TARGET_NAME = "unpacked.dat";

class KelvoCodec final : public MemoryCodec {
public:
    KelvoCodec(int level, unsigned threads) : level_(level), threads_(threads) { platform_.files = &backend_; }

    std::string name() const override {
        std::string n = level_ == engine::EXACT_LEVEL ? "kelvo exact" : "kelvo-" + std::to_string(level_);
        if (threads_ > 1) n += " T" + std::to_string(threads_);
        return n;
    }

    void stage_plain(const Bytes& plain) override {
        backend_.put(SOURCE_NAME, plain);
        backend_.remove(TARGET_NAME);
    }

    bool compress(const Bytes& /*plain*/, Bytes& packed) override {
        backend_.clear_calls();
        // The archive is written into the storage of `packed` itself, as the other codecs write
        // theirs: lent to the archive file (which a create empties in place) before the pack,
        // and taken back with the archive after it, so that no run copies the archive or faults
        // in fresh pages for it.
        backend_.move_contents(ARCHIVE_NAME, packed);
        auto ctx = std::make_unique<engine::Context>(platform_);
        engine::PackEncoding encoding;
        encoding.level = level_;
        encoding.threads = threads_;
        std::int16_t rc = engine::pack_operation(*ctx, SOURCE_NAME, ARCHIVE_NAME, -1, nullptr, encoding);
        if (rc < 1) return false;
        backend_.move_contents(ARCHIVE_NAME, packed);
        return true;
    }

    void stage_packed(const Bytes& packed) override {
        backend_.remove(SOURCE_NAME);
        backend_.put(ARCHIVE_NAME, packed);
    }

    bool decompress(const Bytes& /*packed*/, Bytes& /*plain*/) override {
        backend_.clear_calls();
        auto ctx = std::make_unique<engine::Context>(platform_);
        std::int16_t rc = engine::unpack_operation(*ctx, ARCHIVE_NAME, TARGET_NAME, nullptr, nullptr, nullptr);
        return rc >= 1;
    }

    bool fetch_plain(Bytes& plain) override {
        Bytes out = backend_.contents(TARGET_NAME);
        if (out.size() != plain.size()) return false;
        std::memcpy(plain.data(), out.data(), out.size());
        backend_.remove(TARGET_NAME);
        backend_.remove(ARCHIVE_NAME);
        return true;
    }

private:
    int level_;
    unsigned threads_;
    platform::MemoryFileBackend backend_;
    platform::Platform platform_;
};

}  // namespace

std::unique_ptr<MemoryCodec> make_kelvo_codec(int level, unsigned threads) {
    return std::make_unique<KelvoCodec>(level, threads);
}

}  // namespace kelvo::bench

// kelvo in memory: the pack and unpack operations on a memory file backend.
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
    KelvoCodec() { platform_.files = &backend_; }

    std::string name() const override { return "kelvo"; }

    void stage_plain(const Bytes& plain) override {
        backend_.put(SOURCE_NAME, plain);
        backend_.remove(TARGET_NAME);
    }

    bool compress(const Bytes& /*plain*/, Bytes& packed) override {
        backend_.clear_calls();
        auto ctx = std::make_unique<engine::Context>(platform_);
        std::int16_t rc = engine::pack_operation(*ctx, SOURCE_NAME, ARCHIVE_NAME, -1, nullptr);
        if (rc < 1) return false;
        packed = backend_.contents(ARCHIVE_NAME);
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
    platform::MemoryFileBackend backend_;
    platform::Platform platform_;
};

}  // namespace

std::unique_ptr<MemoryCodec> make_kelvo_codec() { return std::make_unique<KelvoCodec>(); }

}  // namespace kelvo::bench

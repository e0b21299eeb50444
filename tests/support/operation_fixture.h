// Test support: a context on a memory-backed platform, for running whole pack and unpack
// operations without touching the disk, and deterministic sample data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/operations.h"
#include "platform/memory_file_backend.h"

namespace kelvo::test {

struct MemoryOperation {
    platform::MemoryFileBackend files;
    platform::Platform platform;
    std::unique_ptr<engine::Context> ctx;
    // Answers given by the prompt handler, in order; Cancel once they run out.
    std::vector<int> prompt_answers;
    std::vector<std::string> prompt_texts;
    std::vector<std::string> prompt_captions;
    std::vector<unsigned> prompt_styles;
    unsigned beeps = 0;

    MemoryOperation() {
        platform.files = &files;
        platform.prompts.handler = &MemoryOperation::answer;
        platform.prompts.user_data = this;
        platform.prompts.beep = [](void* self, unsigned) { ++static_cast<MemoryOperation*>(self)->beeps; };
        ctx = std::make_unique<engine::Context>(platform);
    }

    std::int16_t pack(const char* source, const char* archive, std::int32_t volume_size = -1,
                      const char* password = nullptr) {
        return engine::pack_operation(*ctx, source, archive, volume_size, password);
    }
    // A pack at a compression level (engine::EXACT_LEVEL for the exact encoder) on `threads`.
    std::int16_t pack_at(const char* source, const char* archive, int level, unsigned threads,
                         std::int32_t volume_size = -1, const char* password = nullptr,
                         platform::WorkerPool* pool = nullptr) {
        engine::PackEncoding encoding;
        encoding.level = level;
        encoding.threads = threads;
        encoding.pool = pool;
        return engine::pack_operation(*ctx, source, archive, volume_size, password, encoding);
    }
    std::int16_t unpack(const char* archive, const char* target, const char* password = nullptr,
                        const char* caption = nullptr) {
        return engine::unpack_operation(*ctx, archive, target, password, caption, nullptr);
    }

    static int answer(void* self_pointer, void* /*owner*/, const char* text, const char* caption, unsigned style) {
        auto* self = static_cast<MemoryOperation*>(self_pointer);
        self->prompt_texts.emplace_back(text);
        self->prompt_captions.emplace_back(caption);
        self->prompt_styles.push_back(style);
        std::size_t k = self->prompt_texts.size() - 1;
        return k < self->prompt_answers.size() ? self->prompt_answers[k] : 2;  // IDCANCEL
    }
};

// Whether volume 0 still holds the zeroed 40-byte placeholder that a pack writes before its
// stream: what a failed pack leaves.
inline bool holds_placeholder(const std::vector<std::uint8_t>& volume0) {
    if (volume0.size() < 40) return false;
    for (int i = 0; i < 40; ++i)
        if (volume0[i] != 0) return false;
    return true;
}

// Text-like bytes: words from a small vocabulary, so that matches of many lengths occur.
inline std::vector<std::uint8_t> sample_text(std::size_t size, std::uint32_t seed = 1) {
    static const char* const words[] = {"kelvo ", "packs ", "one ", "file ", "into ", "volumes ", "of ",
                                        "a ", "chosen ", "size\n", "and ", "unpacks ", "them ", "again, "};
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        for (; *w != 0 && out.size() < size; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    }
    return out;
}

// Incompressible bytes.
inline std::vector<std::uint8_t> sample_noise(std::size_t size, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 32);
    }
    return out;
}

}  // namespace kelvo::test

// An engine context on the memory file backend, with a scripted prompt handler that records
// every beep and every question.  Shared by the container and platform tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "platform/memory_file_backend.h"
#include "platform/platform.h"

namespace kelvo::test {

// One question put to the user, as the handler received it.
struct PromptRecord {
    void* owner = nullptr;
    std::string text;     // Windows-1250 bytes
    std::string caption;  // Windows-1250 bytes; "(null)" for a null caption
    unsigned style = 0;
};

class MemoryContext {
public:
    MemoryContext() : ctx_(std::make_unique<engine::Context>(platform_)) {
        platform_.files = &files_;
        platform_.prompts.handler = &MemoryContext::handle_prompt;
        platform_.prompts.beep = &MemoryContext::handle_beep;
        platform_.prompts.user_data = this;
    }
    MemoryContext(const MemoryContext&) = delete;
    MemoryContext& operator=(const MemoryContext&) = delete;

    engine::Context& ctx() { return *ctx_; }
    engine::OperationState& op() { return ctx_->op; }
    platform::MemoryFileBackend& files() { return files_; }
    platform::Platform& platform() { return platform_; }
    // The records of the context the container's routines work on.
    engine::ErrorState& error() { return ctx_->error; }
    engine::CrcTable& crc() { return ctx_->crc; }
    engine::PlainStream& plain() { return ctx_->plain; }
    engine::VolumeStream& archive() { return ctx_->archive; }
    engine::VolumeFiles& volumes() { return ctx_->archive.volumes; }
    engine::FileBuffer& buffer() { return ctx_->archive.buffer; }
    engine::BitWriter& writer() { return ctx_->compressor.writer; }
    engine::BitReader& reader() { return ctx_->decompressor.reader; }

    // Answers given to the next questions, in order; once used up every question gets
    // `default_answer`.  `before_answer` runs inside the handler (for example to put the file
    // that was asked for).
    std::deque<int> answers;
    int default_answer = 2;  // IDCANCEL: a test never loops for ever by mistake
    std::function<void(MemoryContext&, const PromptRecord&)> before_answer;

    const std::vector<PromptRecord>& prompts() const { return prompts_; }
    // "beep:<type>" and "box" in the order they happened.
    const std::vector<std::string>& events() const { return events_; }

    std::string contents(const std::string& path) const {
        auto bytes = files_.contents(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // The number of calls of one kind in the log, optionally only those on one file.
    unsigned count_calls(platform::FileCall call, const std::string& path = {}) const {
        unsigned n = 0;
        for (const auto& c : files_.calls())
            if (c.call == call && (path.empty() || c.path == path)) ++n;
        return n;
    }

private:
    static int handle_prompt(void* user_data, void* owner, const char* text, const char* caption, unsigned style) {
        auto* self = static_cast<MemoryContext*>(user_data);
        PromptRecord r{owner, text, caption != nullptr ? caption : "(null)", style};
        self->prompts_.push_back(r);
        self->events_.push_back("box");
        if (self->before_answer) self->before_answer(*self, r);
        if (self->answers.empty()) return self->default_answer;
        int a = self->answers.front();
        self->answers.pop_front();
        return a;
    }

    static void handle_beep(void* user_data, unsigned type) {
        static_cast<MemoryContext*>(user_data)->events_.push_back("beep:" + std::to_string(type));
    }

    platform::MemoryFileBackend files_;
    platform::Platform platform_;
    std::unique_ptr<engine::Context> ctx_;
    std::vector<PromptRecord> prompts_;
    std::vector<std::string> events_;
};

}  // namespace kelvo::test

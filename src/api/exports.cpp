// The exported C functions: SPAKUJ, ROZPAKUJ, KOMUNIKAT, WEP and the prompt hook; the library's
// initialisation routine LibMain, which is not exported; and the load and unload hooks.  No
// exception crosses this boundary: the engine throws none, and anything unforeseen maps to the
// code for a failure with no other code.
#include <cstring>

#include "api/library_entry.h"
#include "api/operations.h"
#include "api/result_codes.h"
#include "api/shared_context.h"
#include "compress/match_finder.h"
#include "kelvo/kelvo.h"

using kelvo::engine::message_for;
using kelvo::engine::SharedOperation;

extern "C" {

KELVO_API int16_t KELVO_CALL SPAKUJ(const char* source, const char* archive, int32_t volume_size,
                                    const char* password) {
    try {
        SharedOperation operation;
        if (!operation.acquired()) return kelvo::engine::RESULT_OTHER_ERROR;
        return kelvo::engine::pack_operation(operation.context(), source, archive, volume_size, password);
    } catch (...) {
        return kelvo::engine::RESULT_OTHER_ERROR;
    }
}

KELVO_API int16_t KELVO_CALL ROZPAKUJ(const char* archive, const char* target, const char* password,
                                      const char* caption, kelvo_window owner) {
    try {
        SharedOperation operation;
        if (!operation.acquired()) return kelvo::engine::RESULT_OTHER_ERROR;
        return kelvo::engine::unpack_operation(operation.context(), archive, target, password, caption, owner);
    } catch (...) {
        return kelvo::engine::RESULT_OTHER_ERROR;
    }
}

KELVO_API int16_t KELVO_CALL KOMUNIKAT(int16_t code, char* buffer) {
    const auto& m = message_for(code);
    if (buffer != nullptr) std::memcpy(buffer, m.text, static_cast<std::size_t>(m.length) + 1);
    return m.length;
}

KELVO_API int16_t KELVO_CALL WEP(int16_t /*exit_type*/) {
    if (kelvo::engine::existing_shared_context() == nullptr) return 1;  // nothing ever ran
    // An operation still running on another thread (possible when the process ends) keeps its
    // memory; WEP does not wait for it.
    SharedOperation operation{std::try_to_lock};
    if (operation.acquired()) {
        kelvo::engine::Context& ctx = operation.context();
        kelvo::engine::finder_free(ctx.compressor.finder, ctx.platform->memory);
    }
    return 1;
}

KELVO_API void kelvo_set_prompt_handler(kelvo_prompt_handler handler, void* user_data) {
    SharedOperation operation;
    if (!operation.acquired()) return;  // called from inside a prompt: the operation keeps its own
    auto& prompts = kelvo::engine::shared_context().platform.prompts;
    prompts.handler = reinterpret_cast<kelvo::platform::PromptHandler>(handler);
    prompts.user_data = user_data;
}

}  // extern "C"

std::int16_t kelvo::engine::LibMain(std::uint16_t /*instance*/, std::uint16_t /*data_segment*/,
                                    std::uint16_t /*heap_size*/, const char* /*command_line*/) {
    return 1;
}

#if !defined(_WIN32)
// On this platform the library's start-up runs LibMain when it is loaded and WEP when it is
// unloaded (or when the process ends).
namespace {
__attribute__((constructor)) void kelvo_library_loaded() { kelvo::engine::LibMain(0, 0, 0, nullptr); }
__attribute__((destructor)) void kelvo_library_unloaded() {
    WEP(0);
    kelvo::engine::release_shared_context();
}
}  // namespace
#endif

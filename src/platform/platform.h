// The platform an operation runs on: its files, its memory and its prompts.
#pragma once

#include "platform/file_services.h"
#include "platform/global_memory.h"
#include "platform/message_box.h"
#if !defined(_WIN32)
#include "platform/posix_file_backend.h"
#endif

namespace kelvo::platform {

struct Platform {
#if defined(_WIN32)
    FileBackend* files = &system_file_backend();
#else
    // The operation's own view of the system's files, which knows the files this operation
    // holds open (and so which ones its creates must not empty).
    PosixFileBackend system_files;
    FileBackend* files = &system_files;
#endif
    GlobalMemory memory;
    PromptService prompts;
    // Progress: bytes of the plain data (the source while packing, the target while unpacking).
    TransferObserver plain_progress;

    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
};

// The file calls the engine makes.  Each forwards to the backend once per block.
inline HFILE _lopen(Platform& p, const char* path, std::uint16_t mode) { return p.files->open(path, mode); }
inline HFILE _lcreat(Platform& p, const char* path, std::uint16_t attribute) {
    return p.files->create(path, attribute);
}
inline std::int32_t _lread(Platform& p, HFILE h, void* destination, std::uint32_t count) {
    return p.files->read(h, destination, count);
}
inline std::int32_t _lwrite(Platform& p, HFILE h, const void* source, std::uint32_t count) {
    return p.files->write(h, source, count);
}
inline int _lclose(Platform& p, HFILE h) { return p.files->close(h); }

}  // namespace kelvo::platform

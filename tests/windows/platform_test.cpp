// The Windows platform layer on the real Windows services: the file backend over the _lopen
// family, global memory over the GlobalAlloc family, the default prompt over MessageBoxA, and
// the engine's use of them (the match finder's blocks, an operation that runs out of memory).
//
// A plain program (there is no GoogleTest for Windows here): each case is counted once and the
// closing line is "N passed, M failed".  It works in the current directory, which it takes as
// scratch space.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "api/context.h"
#include "api/operations.h"
#include "compress/match_finder.h"
#include "platform/default_prompt.h"
#include "platform/platform.h"

namespace kp = kelvo::platform;
namespace ke = kelvo::engine;

// The platform layer's names for the open modes and answers, taken before the Windows header
// turns the same names into macros.
namespace {
// A further mode or answer from the platform layer has to be captured in this block too. Below the
// Windows header, a name such as kp::OF_READ would have its second half replaced by a macro and no
// longer compile.
constexpr std::uint16_t kReadExclusive = kp::OF_READ | kp::OF_SHARE_EXCLUSIVE;
constexpr std::uint16_t kReadDenyWrite = kp::OF_READ | kp::OF_SHARE_DENY_WRITE;
constexpr std::uint16_t kReadWriteExclusive = kp::OF_READWRITE | kp::OF_SHARE_EXCLUSIVE;
constexpr kp::HFILE kFileError = kp::HFILE_ERROR;
constexpr std::uint16_t kMovableZeroed = kp::GHND;
constexpr int kAnswerOk = kp::IDOK, kAnswerCancel = kp::IDCANCEL, kAnswerRetry = kp::IDRETRY;
}  // namespace

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The tally and the current case are shared by the whole program: check sets the failed flag,
// case_end turns it into one count, and main prints the totals. The prompt's watcher thread
// touches none of them.
int g_passed = 0, g_failed = 0;
char g_case[160];
bool g_case_failed = false;

// Formats the case's name into g_case, where a name over 159 characters is cut, and clears the
// failed flag. A case has to be ended before the next begins, or its result is lost.
void case_begin(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_case, sizeof g_case, format, args);
    va_end(args);
    g_case_failed = false;
}

// Adds one to a single counter however many checks of the case failed, so the totals count cases
// and not checks.
void case_end() {
    if (g_case_failed) {
        ++g_failed;
        std::printf("FAILED: %s\n", g_case);
    } else {
        ++g_passed;
        std::printf("ok: %s\n", g_case);
    }
}

// A failed check prints its message at once and marks the case, but does not leave the test. The
// code after it still runs, so later steps must cope with a null pointer or an invalid handle.
void check(bool ok, const char* what, ...) {
    if (ok) return;
    va_list args;
    va_start(args, what);
    std::printf("  %s: ", g_case);
    std::vprintf(what, args);
    std::printf("\n");
    va_end(args);
    g_case_failed = true;
}

// Makes repeatable test data: the same size and seed give the same bytes, so expected contents can
// be rebuilt instead of kept. The i * 31 part alone repeats every 256 bytes; the i >> 7 part
// breaks that, so misplaced blocks show. With seed 2, byte 0 is 2 but byte 256 is 0.
std::vector<char> bytes_of(std::size_t n, unsigned seed) {
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + seed) ^ (i >> 7));
    return v;
}

// Replaces the file's whole contents. A file that cannot be opened counts against the current case
// through check.
void write_file(const char* path, const std::vector<char>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        check(false, "cannot write %s", path);
        return;
    }
    // data() of an empty vector may be null, so nothing is written then; the fopen has already
    // left an empty file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Clears the output before opening, so a missing file leaves an empty vector. Callers that ignore
// the result still see the failure when they compare contents or size.
bool read_file(const char* path, std::vector<char>& out) {
    out.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
    std::fclose(f);
    return true;
}

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// ---- files ----------------------------------------------------------------------------------------

struct SharingCase {
    const char* label;
    // When true, the first handle comes from create and first_mode is not used.
    bool first_is_create;
    std::uint16_t first_mode;
    std::uint16_t second_mode;
    // The outcome expected while the first handle is still open.
    bool second_opens;
};

const SharingCase kSharing[] = {
    {"an archive volume is opened exclusively", false, kReadExclusive, kReadExclusive, false},
    {"an exclusive open waits for a reader to let go", false, kReadDenyWrite, kReadExclusive, false},
    {"sources are shared among readers", false, kReadDenyWrite, kReadDenyWrite, true},
    {"a source being written cannot be opened", true, 0, kReadDenyWrite, false},
    {"volume 0 cannot be reopened for its header while read", false, kReadDenyWrite, kReadWriteExclusive, false},
};

// Runs each row against one file: open it, try the second mode while the first handle is held,
// then try that mode again once both are closed. The last step shows that a refusal came from
// sharing and not from the mode itself.
void test_sharing(kp::FileBackend& files) {
    write_file("shared.bin", bytes_of(100, 1));
    for (const auto& c : kSharing) {
        case_begin("files: %s", c.label);
        kp::HFILE first = c.first_is_create ? files.create("shared.bin", 0) : files.open("shared.bin", c.first_mode);
        check(first != kFileError, "the first open failed");
        kp::HFILE second = files.open("shared.bin", c.second_mode);
        // Both sides are truth values, so a refusal that was expected passes and an unexpected
        // success fails. The message names what actually happened.
        check((second != kFileError) == c.second_opens, "the second open %s", c.second_opens ? "failed" : "succeeded");
        // This handle has to go before the reopening below, which would otherwise meet a second
        // holder and not a free file.
        if (second != kFileError) files.close(second);
        check(files.close(first) == 0, "closing the first handle failed");
        // Once the first is closed, the second mode opens.
        kp::HFILE again = files.open("shared.bin", c.second_mode);
        check(again != kFileError, "the second mode does not open a free file");
        if (again != kFileError) files.close(again);
        case_end();
    }
}

// Reads a 10000-byte file in three calls: 4096 bytes asked and given, 8192 asked but only the
// remaining 5904 given, then 40 asked at the end and 0 given. The end of the file is thus a count
// of 0, distinct from the error value.
void test_reads(kp::FileBackend& files) {
    case_begin("files: reads give full blocks, the rest at the end, then 0");
    auto data = bytes_of(10000, 2);
    write_file("read.bin", data);
    kp::HFILE h = files.open("read.bin", kReadExclusive);
    check(h != kFileError, "open failed");
    // Sized for the largest single read below.
    std::vector<char> got(8192);
    std::int32_t counts[3];
    counts[0] = files.read(h, got.data(), 4096);
    check(std::memcmp(got.data(), data.data(), 4096) == 0, "first block differs");
    counts[1] = files.read(h, got.data(), 8192);
    // The count is tested first, so the contents are compared only when all 5904 bytes arrived.
    // They start at offset 4096, where the first read stopped.
    check(counts[1] == 5904 && std::memcmp(got.data(), data.data() + 4096, 5904) == 0, "second block differs");
    counts[2] = files.read(h, got.data(), 40);
    check(counts[0] == 4096 && counts[1] == 5904 && counts[2] == 0, "counts %d %d %d", counts[0], counts[1],
          counts[2]);
    check(files.close(h) == 0, "close failed");
    // The handle's old value is used on purpose after the close, and must give the error value
    // rather than 0, which would look like the end of the file.
    check(files.read(h, got.data(), 40) == kFileError, "a read of a closed handle did not fail");
    case_end();
}

void test_writes(kp::FileBackend& files) {
    case_begin("files: create empties an existing file and writes from offset 0");
    // The old contents are longer than the 8193 bytes written next, so any tail that create failed
    // to drop would show in the comparison.
    write_file("write.bin", bytes_of(50000, 3));
    kp::HFILE h = files.create("write.bin", 0);
    check(h != kFileError, "create failed");
    auto data = bytes_of(8192, 4);
    check(files.write(h, data.data(), 8192) == 8192, "write of 8192 bytes");
    check(files.write(h, data.data(), 1) == 1, "write of 1 byte");
    check(files.close(h) == 0, "close failed");
    std::vector<char> got;
    read_file("write.bin", got);
    // The one-byte write repeated the first byte, so the expected file is the 8192 bytes followed
    // by data[0].
    data.push_back(data[0]);
    check(got == data, "the file holds %u bytes, not the ones written", static_cast<unsigned>(got.size()));
    case_end();

    case_begin("files: a read-write open overwrites the start and keeps the rest");
    write_file("header.bin", bytes_of(1000, 5));
    h = files.open("header.bin", kReadWriteExclusive);
    check(h != kFileError, "open failed");
    auto header = bytes_of(40, 6);
    check(files.write(h, header.data(), 40) == 40, "write failed");
    check(files.close(h) == 0, "close failed");
    read_file("header.bin", got);
    // Seed 5 rebuilds the original 1000 bytes; the first 40 are then replaced by the new header,
    // leaving 960 that must be untouched.
    auto expected = bytes_of(1000, 5);
    std::memcpy(expected.data(), header.data(), 40);
    check(got == expected, "the file is not the old one with a new start");
    case_end();

    case_begin("files: a write of nothing does not cut the file");
    write_file("nothing.bin", bytes_of(100, 7));
    h = files.open("nothing.bin", kReadWriteExclusive);
    // In the _lopen family a write of zero bytes sets the file's end at the current position,
    // which here is offset 0. Passed straight through, the call would empty the file, so the
    // backend has to handle a zero count itself.
    check(files.write(h, header.data(), 0) == 0, "the write reported bytes");
    files.close(h);
    read_file("nothing.bin", got);
    check(got.size() == 100, "the file holds %u bytes", static_cast<unsigned>(got.size()));
    case_end();
}

struct FailureCase {
    const char* label;
    // The lambdas in the table capture nothing and so convert to this plain function pointer. Each
    // returns the result of the one call that is expected to fail.
    int (*run)(kp::FileBackend& files);
};

const FailureCase kFailures[] = {
    {"opening a missing file", [](kp::FileBackend& f) { return f.open("no-such-file.bin", kReadExclusive); }},
    {"creating in a missing directory", [](kp::FileBackend& f) { return f.create("no-such-dir\\file.bin", 0); }},
    {"closing HFILE_ERROR", [](kp::FileBackend& f) { return f.close(kFileError); }},
    {"closing a handle twice",
     [](kp::FileBackend& f) {
         kp::HFILE h = f.create("twice.bin", 0);
         // The first close is part of the setup; the result of the second is what the case tests.
         f.close(h);
         return f.close(h);
     }},
    {"writing to a handle opened for reading",
     [](kp::FileBackend& f) {
         write_file("ro.bin", bytes_of(10, 8));
         kp::HFILE h = f.open("ro.bin", kReadExclusive);
         char byte = 1;
         int r = f.write(h, &byte, 1);
         // The result is kept in r so that the handle can be closed before returning and the file
         // is not left open.
         f.close(h);
         return r;
     }},
};

void test_failures(kp::FileBackend& files) {
    for (const auto& c : kFailures) {
        case_begin("files: HFILE_ERROR from %s", c.label);
        check(c.run(files) == kFileError, "no HFILE_ERROR");
        case_end();
    }
}

// ---- memory ---------------------------------------------------------------------------------------

void test_global_memory() {
    case_begin("memory: a movable zero-filled block of the Windows global heap");
    kp::GlobalMemory memory;
    const std::size_t bytes = 29168;
    kp::HGLOBAL h = memory.GlobalAlloc(kMovableZeroed, bytes);
    check(h != 0, "GlobalAlloc failed");
    // The same handle in the Windows type, so that the system's own functions can confirm what the
    // platform layer reports.
    auto handle = reinterpret_cast<::HGLOBAL>(h);
    // Windows may round a block up, so its size is compared with >= and not for equality.
    check(::GlobalSize(handle) >= bytes, "the block is not a global block of the size asked");
    check((::GlobalFlags(handle) & GMEM_LOCKCOUNT) == 0, "locked before GlobalLock");
    auto* p = static_cast<unsigned char*>(memory.GlobalLock(h));
    check(p != nullptr, "GlobalLock failed");
    check((::GlobalFlags(handle) & GMEM_LOCKCOUNT) == 1, "GlobalLock did not lock it");
    bool zero = true;
    // The null test keeps a failed lock from being read through, since the check above does not
    // stop the case.
    for (std::size_t i = 0; p != nullptr && i < bytes; ++i) zero &= p[i] == 0;
    check(zero, "the block is not zero-filled");
    check(memory.GlobalHandle(p) == h, "GlobalHandle of the address is not the handle");
    check(memory.blocks_held() == 1, "%u blocks held", memory.blocks_held());
    // GlobalUnlock returns false once the lock count reaches zero, so false is the good answer
    // after a single lock.
    check(!memory.GlobalUnlock(h), "still locked after GlobalUnlock");
    check((::GlobalFlags(handle) & GMEM_LOCKCOUNT) == 0, "GlobalUnlock did not unlock it");
    check(memory.GlobalFree(h) == 0, "GlobalFree failed");
    check(memory.blocks_held() == 0, "%u blocks held after freeing", memory.blocks_held());
    check(memory.GlobalFree(0) == 0, "freeing no block");
    case_end();

    for (unsigned k = 1; k <= 3; ++k) {
        case_begin("memory: the test hook fails allocation %u of 4, and only that one", k);
        kp::GlobalMemory hooked;
        hooked.fail_allocation(k);
        kp::HGLOBAL blocks[4];
        for (unsigned i = 0; i < 4; ++i) {
            blocks[i] = hooked.GlobalAlloc(kMovableZeroed, 64);
            // Allocation numbers start at 1 while i starts at 0. With k = 2, only i = 1 must give
            // a null handle; the other three must succeed, which leaves 3 blocks held.
            check((blocks[i] == 0) == (i + 1 == k), "allocation %u %s", i + 1, blocks[i] == 0 ? "failed" : "succeeded");
        }
        check(hooked.blocks_held() == 3, "%u blocks held", hooked.blocks_held());
        // One of the four handles is null. Freeing it must change nothing, as the case above
        // checks.
        for (auto b : blocks) hooked.GlobalFree(b);
        check(hooked.blocks_held() == 0, "%u blocks held after freeing", hooked.blocks_held());
        case_end();
    }
}

void test_match_finder_blocks() {
    for (unsigned k = 0; k <= 7; ++k) {
        if (k == 0) case_begin("memory: the match finder's seven blocks from the global heap");
        else case_begin("memory: the match finder's block %u cannot be had", k);
        kp::Platform platform;
        auto finder = std::make_unique<ke::MatchFinder>();
        ke::ErrorState error;
        // With k = 0 no allocation is expected to fail, so the first pass tests the normal path
        // and passes 1 to 7 each refuse a different block.
        platform.memory.fail_allocation(k);
        ke::finder_alloc(*finder, platform.memory, error);
        if (k == 0) {
            check(!ke::failed(error), "finder_alloc recorded %d", error.error_code);
            check(ke::finder_blocks_held(*finder) && platform.memory.blocks_held() == 7, "%u blocks held",
                  platform.memory.blocks_held());
            // The system's GlobalHandle finds a handle only for an address inside a global block,
            // so memory from another allocator would fail here.
            check(finder->window_buf != nullptr && ::GlobalHandle(finder->window_buf) != nullptr,
                  "the window is not a locked global block");
            ke::finder_free(*finder, platform.memory);
        } else {
            // finder_free is not called on this path: finder_alloc itself has to give back the
            // blocks it got before the refusal, as the two checks below require.
            check(ke::failed(error) && error.error_code == ke::RESULT_OUT_OF_MEMORY, "no -9 recorded");
        }
        check(!ke::finder_blocks_held(*finder), "blocks still held");
        check(platform.memory.blocks_held() == 0, "%u blocks not given back", platform.memory.blocks_held());
        case_end();
    }
}

// Repeats the refusal of each block through a whole pack, to see that the error reaches the caller
// as the result and that neither memory nor an open volume is left behind.
void test_operation_out_of_memory() {
    for (unsigned k = 1; k <= 7; ++k) {
        case_begin("pack: block %u of the global heap cannot be had", k);
        write_file("oom-source.bin", bytes_of(20000, 9));
        // Volumes left by an earlier pass or run would make the checks on existing files
        // meaningless.
        DeleteFileA("oom.kar");
        DeleteFileA("oom.001");
        // Declared before the context built on it, so that it is destroyed after it.
        kp::Platform platform;
        auto ctx = std::make_unique<ke::Context>(platform);
        platform.memory.fail_allocation(k);
        std::int16_t result = ke::pack_operation(*ctx, "oom-source.bin", "oom.kar", 5000, nullptr);
        check(result == ke::RESULT_OUT_OF_MEMORY, "pack returned %d", result);
        check(platform.memory.blocks_held() == 0, "%u blocks not given back", platform.memory.blocks_held());
        check(!exists("oom.001"), "a second volume was written");
        // A share mode of 0 makes this open fail while another handle to the file exists. One call
        // therefore shows both that volume 0 is there and that pack closed it.
        HANDLE h = CreateFileA("oom.kar", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        check(h != INVALID_HANDLE_VALUE, "volume 0 is missing or still open");
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        case_end();
    }
}

// ---- the default prompt ---------------------------------------------------------------------------

struct BoxWatch {
    // The test fills in caption and press before the thread starts. The watcher writes the
    // remaining fields, and the test reads them after waiting for the thread.
    const char* caption;
    int press;
    bool found = false;
    char text[512] = {};
    // Indexed directly by button id, 1 to 7; entry 0 is not used.
    bool has_button[8] = {};
};

// Thread body that plays the user: it looks for the box every 20 ms for up to 30 seconds, records
// its text and buttons, then presses one. It returns 1 with found still false if no box appears.
DWORD WINAPI press_button(LPVOID parameter) {
    auto* w = static_cast<BoxWatch*>(parameter);
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 0x20, or 32 ms. The continue below still passes through the Sleep.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000; Sleep(20)) {
        // #32770 is the window class Windows gives to dialog boxes, message boxes included.
        HWND box = FindWindowA("#32770", w->caption);
        if (box == nullptr) continue;
        // 0xFFFF is the id of the message box's text control. Text and buttons have to be read
        // before the press, which makes the box go away.
        GetDlgItemTextA(box, 0xFFFF, w->text, sizeof w->text);
        for (int id = 1; id < 8; ++id) w->has_button[id] = GetDlgItem(box, id) != nullptr;
        w->found = true;
        // Sends the box the command a real click would produce. It is posted, so this thread does
        // not wait for the box to handle it.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(w->press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, w->press)));
        return 0;
    }
    return 1;
}

struct PromptCase {
    unsigned style;
    int press;
    int other_button;  // the box's second button
};

// Each style is answered with both of its buttons, so a prompt that returned one fixed answer
// would fail a row.
const PromptCase kPrompts[] = {
    {0x35, kAnswerRetry, kAnswerCancel},
    {0x35, kAnswerCancel, kAnswerRetry},
    {0x41, kAnswerOk, kAnswerCancel},
    {0x41, kAnswerCancel, kAnswerOk},
};

void test_default_prompt() {
    for (const auto& c : kPrompts) {
        case_begin("prompt: a real box of style 0x%02X answered with button %d", c.style, c.press);
        char caption[64];
        // The process id keeps the watcher from finding, and answering, a box that belongs to
        // another run of this program.
        std::snprintf(caption, sizeof caption, "platform test %lu", static_cast<unsigned long>(GetCurrentProcessId()));
        // Bytes above 0x7F check that the text passes through unchanged. The literal is split
        // because a hex escape takes in every hex digit after it, and the d and b that follow
        // would be read as part of the number.
        const char* text = "B\xB3\xB9" "d przy pr\xF3" "bie otwarcia pliku X.001";
        BoxWatch w;
        w.caption = caption;
        w.press = c.press;
        // The watcher has to start first, because default_message_box does not return until the
        // box is answered.
        HANDLE watcher = CreateThread(nullptr, 0, press_button, &w, 0, nullptr);
        kp::default_beep(0xFFFF);
        int answer = kp::default_message_box(nullptr, text, caption, c.style);
        // The wait is longer than the watcher's own 30 seconds, so the thread has time to give up
        // and finish with w before it is read and goes out of scope.
        WaitForSingleObject(watcher, 35000);
        CloseHandle(watcher);
        check(w.found, "no box appeared");
        check(answer == c.press, "answered %d", answer);
        check(std::strcmp(w.text, text) == 0, "the box said \"%s\"", w.text);
        check(w.has_button[c.press] && w.has_button[c.other_button], "the box lacks its buttons");
        case_end();
    }

    case_begin("prompt: a box that cannot be shown answers Cancel");
    // Creating and then destroying a window gives a handle that was valid but no longer names a
    // window. A message box with such an owner cannot be created.
    HWND gone = CreateWindowExA(0, "STATIC", "gone", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    DestroyWindow(gone);
    check(kp::default_message_box(gone, "text", "caption", 0x35) == kAnswerCancel, "not Cancel");
    case_end();
}

}  // namespace

int main() {
    // Unbuffered output keeps the lines already printed if a later case crashes or hangs.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Stops Windows from showing its own error boxes for failed file or device access, which would
    // hold up a run with nobody there to answer them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    kp::FileBackend& files = kp::system_file_backend();
    case_begin("files: operations run on the Windows backend unless told otherwise");
    check(kp::Platform{}.files == &files, "the default platform does not use the system backend");
    case_end();
    test_sharing(files);
    test_reads(files);
    test_writes(files);
    test_failures(files);
    test_global_memory();
    test_match_finder_blocks();
    test_operation_out_of_memory();
    test_default_prompt();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    // The exit code lets a script tell success from failure without reading the output.
    return g_failed == 0 ? 0 : 1;
}

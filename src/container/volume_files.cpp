// Volume files: naming them after the archive path, and moving from one to the next.
//
// The archive path is split once at its last dot (which may lie in a directory name when the
// file name has none): volume 0 is the base and the extension put together again, volume n the
// base with ".001" to ".999".  A path without any dot has an empty extension, so volume 0 is
// still the path itself and volume 1 is the path with ".001" appended.  Path, extension and
// every volume name are held whole up to the platform's path limit: a cut name would read or
// write a different file from the one the caller named, so a longer path is refused instead.
//
// A volume name repeats after 999 (".000", ".001", ...), and an archive path whose extension is
// a dot and three digits names the same file as one of the further volumes.  Creating either
// would empty a volume written before, so the writer refuses them; the reader refuses them too,
// since no archive that the writer made can need them.
//
// When the next input volume cannot be opened the user is asked, with a beep before every
// question: for an archive on drive A: or B: to insert the disk, otherwise whether to try the
// file again.  Cancel ends the unpack; any other answer tries the file again.
#include "container/volume_files.h"

#include <cstring>

#include "platform/message_box.h"
#include "platform/windows1250.h"

namespace kelvo::engine {
namespace {

constexpr auto kInsertDiskPrompt = platform::cp1250(u8"Proszę włożyć dysk z plikiem %s do stacji %s");
constexpr auto kOpenFailedPrompt = platform::cp1250(u8"Błąd przy próbie otwarcia pliku %s");
constexpr unsigned INSERT_DISK_STYLE = platform::MB_OKCANCEL | platform::MB_ICONASTERISK;           // 0x0041
constexpr unsigned OPEN_FAILED_STYLE = platform::MB_RETRYCANCEL | platform::MB_ICONEXCLAMATION;  // 0x0035
static_assert(INSERT_DISK_STYLE == 0x0041 && OPEN_FAILED_STYLE == 0x0035);
constexpr unsigned SIMPLE_BEEP = 0xFFFF;
constexpr std::uint16_t VOLUME_OPEN_MODE = platform::OF_READ | platform::OF_SHARE_EXCLUSIVE;  // 0x0010
constexpr std::uint16_t NORMAL_FILE = 0;

// Room for either prompt with the longest volume name (and the two drive characters), so that
// no prompt is ever cut.
constexpr std::size_t PROMPT_BUFFER_SIZE =
    (kInsertDiskPrompt.length > kOpenFailedPrompt.length ? kInsertDiskPrompt.length : kOpenFailedPrompt.length) +
    VOLUME_NAME_BUFFER_SIZE + 2;

constexpr unsigned EXTENSION_DIGITS_LENGTH = 4;  // ".001"
static_assert(PATH_BUFFER_SIZE + EXTENSION_DIGITS_LENGTH <= VOLUME_NAME_BUFFER_SIZE);

// Whether volume n may exist beside volume 0 without naming a file of the archive twice:
// within the three digits, and not the archive path itself.  Builds the name in volume_name.
bool further_volume_is_distinct(VolumeFiles& volumes, std::int16_t n) {
    if (n < 1 || n > LAST_VOLUME_NUMBER) return false;
    const char* name = volume_file_name(volumes, n);
    return std::strcmp(name + std::strlen(volumes.base_path), volumes.saved_extension) != 0;
}

bool on_floppy_drive(const char* base_path) {
    return (base_path[0] == 'A' || base_path[0] == 'B') && base_path[1] == ':';
}

// Beeps and asks for the volume whose name is in volume_name.  Returns the answer.
int ask_for_volume(const VolumeFiles& volumes, const platform::PromptService& prompts) {
    const char* name = volumes.volume_name;
    char text[PROMPT_BUFFER_SIZE];
    unsigned style;
    if (on_floppy_drive(volumes.base_path)) {
        const char drive[3] = {volumes.base_path[0], volumes.base_path[1], 0};
        const char* arguments[2] = {name + 2, drive};
        platform::wsprintf(text, sizeof text, kInsertDiskPrompt.c_str(), arguments, 2);
        style = INSERT_DISK_STYLE;
    } else {
        const char* arguments[1] = {name};
        platform::wsprintf(text, sizeof text, kOpenFailedPrompt.c_str(), arguments, 1);
        style = OPEN_FAILED_STYLE;
    }
    platform::MessageBeep(prompts, SIMPLE_BEEP);
    return platform::MessageBox(prompts, volumes.prompt_window, text, volumes.prompt_caption, style);
}

}  // namespace

bool split_archive_path(VolumeFiles& v, const char* archive_path) {
    if (archive_path == nullptr) return false;
    std::size_t length = ::strnlen(archive_path, platform::PATH_LIMIT + 1);
    if (length > platform::PATH_LIMIT) return false;
    const char* last_dot = std::strrchr(archive_path, '.');
    std::size_t base_length = last_dot != nullptr ? static_cast<std::size_t>(last_dot - archive_path) : length;
    std::memset(v.base_path, 0, sizeof v.base_path);
    std::memset(v.saved_extension, 0, sizeof v.saved_extension);
    std::memcpy(v.base_path, archive_path, base_length);
    std::memcpy(v.saved_extension, archive_path + base_length, length - base_length);
    return true;
}

const char* volume_file_name(VolumeFiles& v, std::int16_t n) {
    std::size_t base_length = std::strlen(v.base_path);
    std::memcpy(v.volume_name, v.base_path, base_length);
    char* tail = v.volume_name + base_length;
    if (n == 0) {
        std::size_t extension_length = std::strlen(v.saved_extension);
        std::memcpy(tail, v.saved_extension, extension_length + 1);
    } else {
        const unsigned number = static_cast<unsigned>(n);
        tail[0] = '.';
        tail[1] = static_cast<char>('0' + (number / 100) % 10);
        tail[2] = static_cast<char>('0' + (number / 10) % 10);
        tail[3] = static_cast<char>('0' + number % 10);
        tail[4] = 0;
    }
    return v.volume_name;
}

void next_output_volume(VolumeStream& archive) {
    VolumeFiles& v = archive.volumes;
    platform::Platform& p = *archive.platform;
    ErrorState& error = *archive.error;
    // A failure of the flush is recorded, and the volume is closed all the same.
    buffer_flush(archive.buffer, p, error, v.output_handle);
    HFILE old = v.output_handle;
    // The handle is gone once closed, whatever the close reports: it must not be closed again.
    v.output_handle = HFILE_ERROR;
    if (platform::_lclose(p, old) == HFILE_ERROR) {
        record_failure(error, RESULT_CLOSE_ERROR);
        return;
    }
    ++v.volume_index;
    v.volume_mark = v.packed_count;
    if (!further_volume_is_distinct(v, v.volume_index)) {
        record_failure(error, RESULT_TARGET_CREATE);  // it would empty a volume written before
        return;
    }
    v.output_handle = buffer_create(archive.buffer, p, volume_file_name(v, v.volume_index), NORMAL_FILE);
    if (v.output_handle == HFILE_ERROR) record_failure(error, RESULT_TARGET_CREATE);
}

void next_input_volume(VolumeStream& archive) {
    VolumeFiles& v = archive.volumes;
    platform::Platform& p = *archive.platform;
    ErrorState& error = *archive.error;
    HFILE old = v.input_handle;
    v.input_handle = HFILE_ERROR;
    if (platform::_lclose(p, old) == HFILE_ERROR) {
        record_failure(error, RESULT_CLOSE_ERROR);
        return;
    }
    // The header promises more packed bytes than any archive the writer makes can hold.
    if (v.volume_index >= LAST_VOLUME_NUMBER ||
        !further_volume_is_distinct(v, static_cast<std::int16_t>(v.volume_index + 1))) {
        record_failure(error, RESULT_FILE_TOO_SHORT);
        return;
    }
    ++v.volume_index;
    v.volume_mark -= v.volume_size;
    for (;;) {
        v.input_handle = buffer_open(archive.buffer, p, volume_file_name(v, v.volume_index), VOLUME_OPEN_MODE);
        if (v.input_handle != HFILE_ERROR) return;
        if (ask_for_volume(v, p.prompts) == platform::IDCANCEL) {
            record_failure(error, RESULT_USER_ABORTED);
            return;
        }
    }
}

}  // namespace kelvo::engine

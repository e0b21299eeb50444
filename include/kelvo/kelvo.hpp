// kelvo.hpp - the C++ interface of the kelvo compression library.
//
// The same engine as the C interface (kelvo.h), with one difference that matters to a host:
// every call here builds a working state of its own on the heap, so calls made on different
// threads run in parallel and never wait for each other.  Every function is thread-safe in
// that sense; the callbacks of one call run on the thread that made it.
//
// No function throws.  Failures are result codes, the same as those of the C interface: a
// value of 1 or more counts volume files, a negative value is one of the KELVO_* codes of
// kelvo.h.  An exception thrown by a callback is caught inside the library: from a prompt
// handler it counts as Cancel, from a progress callback it stops further reports, from an
// output callback it counts as a write error.
//
// On Windows, kelvo.dll exports the C interface alone; the C++ interface is linked from the
// static library there.
//
// Text: paths and passwords are bytes passed to the file system and to the header as they are;
// the texts this interface hands out (messages, prompt texts) are UTF-8.
//
// The password is an access check: it is stored scrambled in the archive's header and checked
// before unpacking starts.  The data itself is not encrypted.
//
// Example:
//
//     kelvo::Options options;
//     options.volume_size = 1457664;          // what a formatted 1.44 MB floppy disk holds
//     kelvo::Result packed = kelvo::pack("report.txt", "report.kel", options);
//     if (!packed.ok()) std::cerr << kelvo::message(packed.code) << '\n';
//     kelvo::Result unpacked = kelvo::unpack("report.kel", "copy.txt", {});
#ifndef KELVO_KELVO_HPP
#define KELVO_KELVO_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/kelvo.h"

namespace kelvo {

// The answer to a prompt for a volume file that cannot be opened.
enum class PromptAnswer {
    retry,   // try to open the file again (also "OK, the disk is in the drive")
    cancel,  // give up: the unpack ends with KELVO_USER_ABORTED (-13)
};

// What a prompt handler is told.
struct PromptRequest {
    std::string text;         // the library's prompt (Polish), UTF-8
    std::string caption;      // the caption given in Options, or "Dekompresja", UTF-8
    std::string volume_path;  // the volume file that could not be opened, as the library names it
    int volume_index = 0;     // its number: 1 for ".001", 2 for ".002", ...
    bool disk_prompt = false; // true: asks for a floppy disk in drive A: or B: (buttons OK and
                              // Cancel); false: the file could not be opened (Retry and Cancel)
    unsigned style = 0;       // the KELVO_MB_* style of the prompt
    void* owner = nullptr;    // Options::owner, passed on
};

using PromptHandler = std::function<PromptAnswer(const PromptRequest&)>;

// Called once per block of plain data moved (never per byte): `done` bytes of `total` so far.
// `total` is the source's size when packing (0 when it cannot be told in advance, as for a
// pipe) and the archive's plain size when unpacking.
using ProgressHandler = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Receives the unpacked data in blocks of at most 4096 bytes; returns false to fail the unpack
// with KELVO_WRITE_ERROR (-4).
using OutputHandler = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Volume sizes for Options::volume_size.
// NO_SPLIT, the default: one volume, whatever the size (the largest size the header can hold).
inline constexpr std::uint32_t NO_SPLIT = 0xFFFFFFFEu;
// The C interface's -1: volumes of 2,000,000,000 bytes, with -1 recorded in the header (the
// unpack counts with the 2,000,000,000 bytes it was written with).  For hosts that need the
// same bytes as SPAKUJ(..., -1, ...) gives.
inline constexpr std::uint32_t LIBRARY_DEFAULT_VOLUME_SIZE = 0xFFFFFFFFu;

struct Options {
    // Packing: bytes per volume file, header included (41 or more; values of 40 or less are
    // refused with KELVO_OTHER_ERROR), or one of the two constants above.
    std::uint32_t volume_size = NO_SPLIT;
    // Packing: the password to store (empty: none; at most 15 bytes are stored).  Unpacking:
    // the password to check.  See the note on passwords above.
    std::string password;
    // Unpacking: caption of the prompts (empty: "Dekompresja"), owner passed to the handler.
    std::string caption;
    void* owner = nullptr;
    // Unpacking: asked when a further volume file cannot be opened.  Without one the library's
    // default asks on the controlling terminal, or answers Cancel when there is none.
    PromptHandler prompt;
    // Both: progress reports, per block.
    ProgressHandler progress;
    // Both: false (the default) creates every file with O_EXCL, so that an existing archive,
    // volume or target is never replaced: the operation fails with KELVO_TARGET_CREATE_ERROR
    // (-2) and leaves that file as it was.  true replaces existing files, as the C interface
    // does.
    bool overwrite = false;
    // Unpacking: when set, the plain data goes to this handler and no target file is created
    // (the target argument is then only a name and may be empty).
    OutputHandler output;
    // Unpacking: when 0 or more, volume 0 is read from this open descriptor instead of being
    // opened by name (the descriptor stays open).  An archive of several volumes then cannot be
    // unpacked, since its further volumes are found by the name of volume 0: the first further
    // volume is reported missing to the prompt handler.
    int archive_fd = -1;
};

struct Result {
    // The result code: the number of volume files written or read (1 or more), or a negative
    // KELVO_* code.
    int code = KELVO_OTHER_ERROR;
    // Sizes of the data moved: plain bytes, and bytes of the packed stream without the header.
    // Packing fills both on success; unpacking takes them from the archive's header once it has
    // been accepted.
    std::uint64_t plain_size = 0;
    std::uint64_t packed_size = 0;
    // The volume file in use when the operation ended (on failure: the one concerned, for
    // example the volume that was too short or could not be created); its number.
    std::string volume_path;
    int volume_index = 0;

    bool ok() const noexcept { return code > 0; }
    int volumes() const noexcept { return code > 0 ? code : 0; }
};

// Packs the file `source` into an archive whose volume 0 is `archive` (further volumes are
// named after it: "name.kel" gives "name.001", "name.002", ...).  On failure the volume files
// written so far stay on disk.
KELVO_API Result pack(const std::string& source, const std::string& archive, const Options& options = {});

// Unpacks the archive whose volume 0 is `archive` into `target` (or into options.output).
// The target is created only after the header and the password have been accepted; after a
// later failure it stays on disk as far as it was written.
KELVO_API Result unpack(const std::string& archive, const std::string& target, const Options& options = {});

// One volume file of an archive, as read_info found it.
struct VolumeInfo {
    int index = 0;
    std::string path;
    bool present = false;          // the file exists (size below) and can be opened for reading
    std::uint64_t size = 0;
    std::uint64_t expected_size = 0;  // what the header's sizes say the volume holds
};

// What the header of an archive says, and which of its volume files are there.
struct ArchiveInfo {
    // 0: the header was read and is valid (a password does not matter here); otherwise
    // KELVO_SOURCE_OPEN_ERROR (volume 0 cannot be opened), KELVO_READ_ERROR (it is shorter than
    // a header or cannot be read), KELVO_UNKNOWN_FORMAT or KELVO_HEADER_CHECKSUM, and none of
    // the fields below means anything.
    int code = KELVO_OTHER_ERROR;
    std::uint32_t plain_size = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t volume_size = 0;     // as stored: 0xFFFFFFFF for the default
    std::uint32_t crc = 0;
    std::uint16_t volume_count = 0;    // as stored (unpacking does not rely on it)
    bool has_password = false;
    // Every volume file the packed stream needs, by the header's sizes, present or not.
    std::vector<VolumeInfo> volumes;

    // True when every volume is present with the size the header gives it.
    KELVO_API bool complete() const noexcept;
};

KELVO_API ArchiveInfo read_info(const std::string& archive);

// The name of volume `index` (0 to 999) of the archive whose volume 0 is `archive`.
KELVO_API std::string volume_path(const std::string& archive, int index);

// True when `password` can be stored: it can be checked when unpacking only if none of its
// (first 15) characters scrambles to the zero byte that ends the stored field.
KELVO_API bool password_is_storable(const std::string& password);

// The library's message for a result code, in UTF-8 (codes of 0 or more: the success message).
KELVO_API std::string message(int code);

// The same message in English (ASCII), for hosts that show text to people who do not read
// Polish; the same mapping of codes out of range.
KELVO_API std::string english_message(int code);

}  // namespace kelvo

#endif  // KELVO_KELVO_HPP

// kelvo.hpp - the C++ interface of the kelvo compression library.
//
// kelvo packs one stream of bytes into an archive of one or more volumes and unpacks such an
// archive again.  Volume 0 begins with a 40-byte header (sizes, CRC of the plain data, volume
// count, optional password check); the further volumes hold the rest of the packed stream.  At a
// given compression level the archive's bytes are the same whichever way it is made: from a file
// or from memory, to files, to memory or to the host's callbacks, on one thread or many; at
// LEVEL_EXACT they are those the C interface (kelvo.h) writes.
//
// WHAT THIS HEADER OFFERS
//
//   pack(source, archive, options)       a file into volume files        (PackOptions)
//   unpack(archive, target, options)     volume files into a file        (UnpackOptions)
//   compress(data, ...)                  memory into memory: one buffer per volume, one
//                                        vector, or the caller's buffer
//   decompress(archive or volumes, ...)  memory into memory, or into the caller's buffer
//   pack(PlainSource, ArchiveSink)       any source (file, memory, reader callback) into any
//                                        archive (files, memory, caller's buffer, writer
//                                        callbacks per volume)
//   unpack(ArchiveSource, PlainSink)     any archive (files, memory, reader per volume) into
//                                        any target (file, memory, caller's buffer, callback)
//   read_info(...)                       what a header says, and which volumes are there
//   volume_path, password_is_storable, message, english_message
//   WorkerPool                           threads shared by many packs (PackOptions::pool)
//
// RESULTS AND FAILURES
//
// No function throws.  An operation returns a Result: `code` is the number of volumes written
// or read (1 or more) or a negative KELVO_* code of kelvo.h; `error` is the reason, when there
// is one (the errno of the system call that failed, or one of the std::errc conditions listed
// below), and `path` the file that call concerned.  The codes the C++ interface adds meaning to:
//
//   KELVO_USER_ABORTED (-13)  with error std::errc::operation_canceled: the operation was
//                             cancelled (a progress handler returned false, or the stop token
//                             was triggered); see Result::cancelled().  With any other error (or
//                             none): a volume the unpack needed was not supplied (the prompt was
//                             answered Cancel, or the volume is missing from the volumes given in
//                             memory; error is then std::errc::no_such_file_or_directory).
//   KELVO_WRONG_PASSWORD (-12) when packing, with error std::errc::invalid_argument: the password
//                             cannot be stored exactly (longer than PASSWORD_MAX_LENGTH bytes, or
//                             password_is_storable() is false).  Nothing was touched.  (The C
//                             interface cuts a longer password to 15 bytes instead.)
//   KELVO_OTHER_ERROR (-14)   with error std::errc::invalid_argument: an argument was refused
//                             before anything was touched (a volume size of 40 or less or above
//                             0xFFFFFFFF, a split archive asked for where only one volume fits,
//                             a callback missing); with std::errc::file_too_large: the source
//                             holds more than MAX_PLAIN_SIZE bytes, which the format's 32-bit
//                             sizes cannot record.
//   KELVO_WRITE_ERROR (-4)    with error std::errc::no_buffer_space: the caller's buffer is too
//                             small; Result::size_needed says how large it must be.
//   KELVO_OUT_OF_MEMORY (-9)  memory ran out, including memory the library grows for the
//                             caller's vectors.
//
// No leftovers: an operation that fails or is cancelled removes what it wrote.  A pack removes
// the volume files it created (and empties the vectors it filled, or asks a VolumeWriter to
// discard its volumes); an unpack removes the target it created (or empties the vector).  Set
// `keep_partial` in the options to keep them for inspection.  Only files the call brought into
// existence are removed: a file that existed before is emptied only with `overwrite`, and then
// stays, holding what was written (or nothing).  To keep an existing archive until a new one is
// complete, pack under a temporary name and rename the result.
//
// THREAD SAFETY AND OWNERSHIP
//
// Every call builds a working state of its own, so calls on different threads run in parallel
// and never wait for each other; every function here is thread-safe in that sense.  Callbacks
// (progress, prompt, reader, writer, output) run on the thread that made the call, before it
// returns, and are never called after it returns.  The library keeps no pointer to anything of
// the caller's beyond the call: spans, vectors and callbacks handed in must stay valid until the
// call returns, and must not be changed by another thread meanwhile.  Outputs the library fills
// (vectors, the caller's buffer) belong to the caller.
//
// An exception thrown by a callback is caught inside the library and never unwinds through it:
// from a prompt handler it counts as Cancel; from a progress handler it stops further reports
// (the operation goes on); from a reader it is a read error, from a writer or an output handler
// a write error.  A std::system_error thrown by a reader, writer or output handler has its code
// put in Result::error.
//
// TEXT
//
// Paths and passwords are bytes, passed to the file system and to the header as they are.  The
// texts this interface hands out (messages, prompt texts) are UTF-8.
//
// The password is an access check: it is stored scrambled in the archive's header and checked
// before unpacking starts.  The data itself is not encrypted.
//
// On Windows, kelvo.dll exports the C interface alone; the C++ interface is linked from the
// static library there.
//
// EXAMPLES
//
// A file into volumes for floppy disks, and back:
//
//     kelvo::PackOptions pack_options;
//     pack_options.volume_size = 1457664;           // what a formatted 1.44 MB floppy disk holds
//     kelvo::Result packed = kelvo::pack("report.txt", "report.kel", pack_options);
//     if (!packed.ok()) std::cerr << kelvo::english_message(packed.code) << ": " << packed.error.message() << '\n';
//     kelvo::Result unpacked = kelvo::unpack("report.kel", "copy.txt");
//
// Memory to memory (one archive of one volume):
//
//     std::vector<std::uint8_t> archive, back;
//     kelvo::Result r = kelvo::compress(data, archive);      // data: anything that gives a span
//     r = kelvo::decompress(archive, back);
//
// A split archive in memory, one vector per volume:
//
//     std::vector<std::vector<std::uint8_t>> volumes;
//     kelvo::PackOptions options;
//     options.volume_size = 64 * 1024;
//     kelvo::Result r = kelvo::compress(data, volumes, options);
//     r = kelvo::decompress(volumes, back);
//
// Into the caller's buffer, asking again with the size needed:
//
//     std::vector<std::uint8_t> buffer(4096);
//     kelvo::Result r = kelvo::compress(data, std::span(buffer));
//     if (r.error == std::errc::no_buffer_space) {
//         buffer.resize(r.size_needed);
//         r = kelvo::compress(data, std::span(buffer));
//     }
//     buffer.resize(r.size_needed);
//
// From a socket into the host's own storage, with a way to stop:
//
//     kelvo::VolumeWriter writer;
//     writer.write = [&](std::uint32_t volume, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
//         return store.put(volume, offset, bytes);    // volume 0's header comes last, at offset 0
//     };
//     writer.discard = [&](std::uint32_t volume) { store.erase(volume); };
//     kelvo::PackOptions options;
//     options.stop = stop_source.get_token();
//     kelvo::Result r = kelvo::pack(
//         kelvo::PlainSource::from_reader([&](std::span<std::uint8_t> buffer) { return socket.read(buffer); }),
//         kelvo::ArchiveSink::to_writer(writer), options);
//     if (r.cancelled()) { /* stopped; the store holds nothing of it */ }
//
// Cancelling from the progress handler:
//
//     options.progress = [&](std::uint64_t done, std::uint64_t total) { bar.show(done, total); return !bar.closed(); };
#ifndef KELVO_KELVO_HPP
#define KELVO_KELVO_HPP

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvo/kelvo.h"

namespace kelvo {

// ---------------------------------------------------------------------------------------------
// Limits of the archive format.

// Bytes of the header at the start of volume 0.
inline constexpr std::uint64_t HEADER_SIZE = 40;
// The largest plain size an archive can record (its sizes are 32-bit).
inline constexpr std::uint64_t MAX_PLAIN_SIZE = 0xFFFFFFFFu;
// The longest password that is stored (and checked) whole.
inline constexpr std::size_t PASSWORD_MAX_LENGTH = 15;
// The smallest volume size an archive can be split with (the header and one packed byte).
inline constexpr std::uint64_t SMALLEST_VOLUME_SIZE = 41;
// Volume numbers have three digits: ".001" to ".999" after volume 0.
inline constexpr int LAST_VOLUME_INDEX = 999;

// Volume sizes for PackOptions::volume_size.
// NO_SPLIT, the default: one volume, whatever the size (the largest size the header can hold).
inline constexpr std::uint64_t NO_SPLIT = 0xFFFFFFFEu;
// The C interface's -1: volumes of 2,000,000,000 bytes, with -1 recorded in the header (the
// unpack counts with the 2,000,000,000 bytes it was written with).  For hosts that need the
// same bytes as SPAKUJ(..., -1, ...) gives.
inline constexpr std::uint64_t LIBRARY_DEFAULT_VOLUME_SIZE = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Compression levels and threads.
//
// PackOptions::level chooses the encoder.  LEVEL_EXACT is the archive format's own encoder: the
// exact bytes the C interface (SPAKUJ) writes, at about half the speed of zlib's level 9, on one
// thread (the match it codes at each position depends on everything before it, so its work
// cannot be split).  Levels 1 to 9 write other streams of the same format, which every version
// of the library unpacks: LEVEL_FASTEST several times faster and larger by some 15 %, up to
// LEVEL_BEST, the smallest and slowest; each level is at least as small as the one below it on
// the project's benchmark corpus (bench/README.md gives the figures).  LEVEL_DEFAULT, the
// default here, packs within a few tenths of a percent of LEVEL_EXACT's size at several times
// its speed.
//
// Levels 1 to 8 encode the source in chunks of 1 MiB, each independently of the others apart from
// the 4 KiB before it that its matches may reach, so PackOptions::threads chunks can be encoded
// at once.  The archive's bytes depend on the level alone, never on the number of threads: the
// same bytes on one thread or on many, on every platform.  Memory: about 2.5 MiB for each chunk
// held, which is one on one thread and twice the threads and up to four more on more (some 52 MiB
// of resident memory at 8 threads), whatever the size of the source; when memory for all of them cannot be had,
// fewer are used (the same bytes).  Reading the source, writing the volumes and
// every callback stay on the calling thread, so the archive comes out a few chunks behind the
// source: a chunk encoded on a worker is written when the calling thread comes back to it.
//
// LEVEL_BEST never writes a byte more than LEVEL_EXACT, on any source: it runs the exact encoder
// itself over the source, on the calling thread, and sends each stretch of the exact encoder's
// blocks (some 128 KiB) with an optimal parse, blocks and codes of its own only where they take
// fewer bits than the exact encoder's, and the exact encoder's blocks otherwise.  About 3 % smaller
// than LEVEL_EXACT on the benchmark corpus, at about a quarter of its speed on one thread.  Since
// the exact encoder's pass cannot be split, it uses at most two threads besides the calling one
// (PackOptions::threads above 2 count as 2), and some 12 MiB of memory whatever the size of the
// source.

inline constexpr int LEVEL_EXACT = 0;
inline constexpr int LEVEL_FASTEST = 1;
inline constexpr int LEVEL_DEFAULT = 6;
inline constexpr int LEVEL_BEST = 9;
// The most threads one pack uses (PackOptions::threads above it count as this).
inline constexpr unsigned MAX_THREADS = 256;

namespace detail {
struct WorkerPoolAccess;
}

// A pool of worker threads shared by many calls, so that packing several files at once and
// packing each on several threads use one set of threads, never more than it has.
//
//     kelvo::WorkerPool pool;                       // one worker per processor
//     pool.run(files.size(), 4, [&](std::size_t i) {  // four files at a time
//         kelvo::PackOptions options;
//         options.threads = 0;                      // each file's chunks on any free worker
//         options.pool = &pool;
//         results[i] = kelvo::pack(files[i], files[i] + ".kel", options);
//     });
//
// A thread that cannot be started (a limit on threads, no memory) is done without: workers()
// says how many run, and a pool with none runs everything on the threads that wait for it.  The
// pool's functions may be called from any thread; the pool must outlive every call that uses it.
class KELVO_API WorkerPool {
public:
    // Starts up to `workers` threads (0: one per processor, at most MAX_THREADS).
    explicit WorkerPool(unsigned workers = 0) noexcept;
    // Waits for the work in progress, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads running.
    unsigned workers() const noexcept;

    // Calls task(0) to task(count - 1) on the pool's workers, at most `at_once` at a time (0: as
    // many as there are workers; at least one), and returns when every call has returned.  A
    // task may pack with this pool in its options: its chunks go to the same workers, before
    // tasks not yet started, and a task that waits for its chunks encodes others' meanwhile.  An
    // exception thrown by a task does not stop the others; the first one is thrown here once
    // all have run.  Throws std::bad_alloc if it cannot start (no task has run then).
    void run(std::size_t count, unsigned at_once, const std::function<void(std::size_t)>& task);

private:
    friend struct detail::WorkerPoolAccess;
    struct State;
    State* state_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Callbacks.

// The answer to a prompt for a volume file that cannot be opened.
enum class PromptAnswer {
    retry,   // try to open the file again (also "OK, the disk is in the drive")
    cancel,  // give up: the unpack ends with KELVO_USER_ABORTED (-13)
};

// What a prompt handler is told.
struct PromptRequest {
    std::string text;         // the library's prompt (Polish), UTF-8; for a volume of a
                              // VolumeOpener it names the volume "memory.001" and so on
    std::string caption;      // UnpackOptions::caption, or "Dekompresja", UTF-8
    std::string volume_path;  // the volume file that could not be opened, as the library names
                              // it; empty for volumes that come from a VolumeOpener
    int volume_index = 0;     // its number: 1 for ".001", 2 for ".002", ...
    bool disk_prompt = false; // true: asks for a floppy disk in drive A: or B: (buttons OK and
                              // Cancel); false: the file could not be opened (Retry and Cancel)
    unsigned style = 0;       // the KELVO_MB_* style of the prompt
    void* owner = nullptr;    // UnpackOptions::owner, passed on
};

using PromptHandler = std::function<PromptAnswer(const PromptRequest&)>;

namespace detail {
template <typename T>
struct is_std_function : std::false_type {};
template <typename R, typename... A>
struct is_std_function<std::function<R(A...)>> : std::true_type {};
}  // namespace detail

// Called once per block of plain data moved (never per byte): `done` bytes of `total` so far.
// `total` is the source's size when packing (0 when it cannot be told in advance, as for a
// reader without a size hint) and the archive's plain size when unpacking.  The handler may
// return bool: false cancels the operation (see "Results and failures").  A handler that
// returns nothing never cancels, as in the library's first versions.
class ProgressHandler {
public:
    ProgressHandler() noexcept = default;
    ProgressHandler(std::nullptr_t) noexcept {}
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ProgressHandler> &&
                 std::invocable<std::decay_t<F>&, std::uint64_t, std::uint64_t>)
    ProgressHandler(F&& f) {  // NOLINT: converts from any callable, as std::function does
        using Callable = std::decay_t<F>;
        if constexpr (std::is_pointer_v<Callable> || detail::is_std_function<Callable>::value) {
            if (f == nullptr) return;
        }
        if constexpr (std::is_void_v<std::invoke_result_t<Callable&, std::uint64_t, std::uint64_t>>) {
            call_ = [g = Callable(std::forward<F>(f))](std::uint64_t done, std::uint64_t total) mutable {
                g(done, total);
                return true;
            };
        } else {
            call_ = [g = Callable(std::forward<F>(f))](std::uint64_t done, std::uint64_t total) mutable {
                return static_cast<bool>(g(done, total));
            };
        }
    }
    explicit operator bool() const noexcept { return static_cast<bool>(call_); }
    // Reports; true to go on.  Calls the handler (which must be set).
    bool operator()(std::uint64_t done, std::uint64_t total) const { return call_(done, total); }

private:
    std::function<bool(std::uint64_t, std::uint64_t)> call_;
};

// Receives unpacked data in blocks of at most 64 KiB (65536 bytes), in order; returns false to
// fail the unpack with KELVO_WRITE_ERROR (-4).
using OutputHandler = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Fills the start of `buffer` with the next bytes of a stream and returns how many it placed:
// 1 to buffer.size(), or 0 at the end of the stream (fewer than asked is fine: the library asks
// again).  A negative value fails the operation with KELVO_READ_ERROR.  Used for the source of
// a pack and for the volumes of an unpack.
using Reader = std::function<std::int64_t(std::span<std::uint8_t> buffer)>;

// Gives the reader of volume `volume` of an archive (0 first), or an empty Reader when that
// volume is not there.  For a missing further volume the unpack asks UnpackOptions::prompt (when
// set: Retry calls the opener again) and otherwise ends with KELVO_USER_ABORTED; a missing
// volume 0 gives KELVO_SOURCE_OPEN_ERROR.
using VolumeOpener = std::function<Reader(std::uint32_t volume)>;

// Where a pack writes the volumes of an archive in the host's own storage.
//
// Volumes are numbered from 0 and begin in order.  `write` gets each volume's bytes in order,
// with the offset at which they go in that volume.  The header of volume 0 is known only at the
// end, so:
//
// - By default the first 40 bytes of volume 0 are written as zeros (a placeholder), and once
//   every other byte of the archive has been written, the header follows as one last write of
//   40 bytes at offset 0 of volume 0, the only write that goes back.  Volume 0 stays open until
//   then: the calls are begin(0), write(0, ...)..., begin(1), write(1, ...)..., end(1), ...,
//   end(n), write(0, 0, header), end(0).
// - With `first_volume_last`, the library holds volume 0 in memory and hands it over complete
//   at the end: begin(1), ..., end(n), begin(0), write(0, ...)..., end(0).  Every volume then
//   arrives once, strictly in order, as a socket or an append-only store needs; it costs memory
//   up to the volume size (the whole archive, when it is not split).
//
// begin returning false fails the pack with KELVO_TARGET_CREATE_ERROR, write with
// KELVO_WRITE_ERROR, end with KELVO_CLOSE_ERROR (a std::system_error thrown by any of them gives
// its code to Result::error).  When the pack fails, the volume in use may still get its end
// call, as a file is closed after a failure; a cancelled pack makes no call but discard.  Then
// the library calls discard for every volume it began (unless PackOptions::keep_partial), last
// of all; a discarded volume is of no use.  Only `write` is required.
struct VolumeWriter {
    std::function<bool(std::uint32_t volume)> begin;
    std::function<bool(std::uint32_t volume, std::uint64_t offset, std::span<const std::uint8_t> data)> write;
    std::function<bool(std::uint32_t volume)> end;
    std::function<void(std::uint32_t volume)> discard;
    bool first_volume_last = false;
};

// ---------------------------------------------------------------------------------------------
// Options.

struct PackOptions {
    // Bytes per volume, header included: SMALLEST_VOLUME_SIZE (41) to 0xFFFFFFFF, or one of the
    // constants NO_SPLIT (the default) and LIBRARY_DEFAULT_VOLUME_SIZE.  Other values are refused
    // with KELVO_OTHER_ERROR.
    std::uint64_t volume_size = NO_SPLIT;
    // The password to store: empty for none; at most PASSWORD_MAX_LENGTH bytes, each storable
    // (password_is_storable), else the pack is refused with KELVO_WRONG_PASSWORD.
    std::string password;
    // Progress reports, per block of the source read; returning false cancels.
    ProgressHandler progress;
    // Cancels the pack when a stop is requested (checked before every block, from any thread).
    std::stop_token stop;
    // false (the default): every volume file is created only where no file of that name exists,
    // so an existing archive or volume is never replaced; the pack then fails with
    // KELVO_TARGET_CREATE_ERROR (error std::errc::file_exists) and leaves that file as it was.
    // true replaces existing files, as the C interface does.
    bool overwrite = false;
    // Keep what a failed or cancelled pack wrote (volume files, vectors, the writer's volumes)
    // instead of removing it.  Volume 0 then holds a placeholder of zeros for its header.
    bool keep_partial = false;
    // The compression level: LEVEL_FASTEST (1) to LEVEL_BEST (9), LEVEL_DEFAULT (6) by default,
    // or LEVEL_EXACT (0), the bytes the C interface writes.  Others are refused with
    // KELVO_OTHER_ERROR (std::errc::invalid_argument) before anything is touched.  See
    // "Compression levels and threads" above.
    int level = LEVEL_DEFAULT;
    // Chunks of the source encoded at once, each on a thread: 1 (the default) encodes on the
    // calling thread alone; 0 takes one thread per processor; more than MAX_THREADS count as
    // MAX_THREADS.  Any number gives the same archive.  LEVEL_EXACT always runs on the calling
    // thread.
    unsigned threads = 1;
    // The workers to encode on, shared with other calls (see WorkerPool); null: a pack with
    // threads > 1 starts threads of its own for its duration.  With a pool, `threads` bounds the
    // chunks this call has in flight (0: as many as the pool has workers).
    WorkerPool* pool = nullptr;
};

struct UnpackOptions {
    // The password to check (empty: none given).  An archive with a password and a missing,
    // empty or different one gives KELVO_WRONG_PASSWORD before the target is created; of a
    // password longer than 15 bytes only the first 15 are compared.
    std::string password;
    // Caption of the prompts (empty: "Dekompresja") and owner passed to the prompt handler.
    std::string caption;
    void* owner = nullptr;
    // Asked when a further volume cannot be opened.  Without one, volume files are asked for on
    // the controlling terminal by the library's default (Cancel when there is none), and a
    // VolumeOpener's volumes are not asked for at all.  Volumes given in memory are never asked
    // for, even with a handler: a missing one ends the unpack at once.
    PromptHandler prompt;
    // Progress reports, per block of plain data written; returning false cancels.
    ProgressHandler progress;
    // Cancels the unpack when a stop is requested (checked before every block, from any
    // thread; a prompt in progress is not interrupted).
    std::stop_token stop;
    // false (the default): the target file is created only where no file of that name exists
    // (else KELVO_TARGET_CREATE_ERROR, error std::errc::file_exists, the file left as it was).
    bool overwrite = false;
    // Keep the partial target of a failed or cancelled unpack instead of removing it (with
    // KELVO_CRC_ERROR it is complete in length, its content does not match the archive).
    bool keep_partial = false;
    // When set, the plain data goes to this handler whatever the target says, and no target is
    // created (as PlainSink::to_writer does).
    OutputHandler output;
    // When 0 or more, volume 0 of an archive given by name is read from this open descriptor
    // instead (it stays open).  An archive of several volumes then cannot be unpacked, since its
    // further volumes are found by the name of volume 0: the first further volume is reported
    // missing to the prompt handler.
    int archive_fd = -1;
};

// The options of the library's first versions, for both directions.  They convert to
// PackOptions and UnpackOptions, so calls that pass them keep compiling.
struct [[deprecated("use kelvo::PackOptions and kelvo::UnpackOptions")]] Options {
    std::uint32_t volume_size = 0xFFFFFFFEu;
    std::string password;
    std::string caption;
    void* owner = nullptr;
    PromptHandler prompt;
    ProgressHandler progress;
    bool overwrite = false;
    OutputHandler output;
    int archive_fd = -1;

    // The partial output of a failure is removed, as with the new options (the first versions
    // left it in place).
    operator PackOptions() const {
        PackOptions o;
        o.volume_size = volume_size;
        o.password = password;
        o.progress = progress;
        o.overwrite = overwrite;
        return o;
    }
    operator UnpackOptions() const {
        UnpackOptions o;
        o.password = password;
        o.caption = caption;
        o.owner = owner;
        o.prompt = prompt;
        o.progress = progress;
        o.overwrite = overwrite;
        o.output = output;
        o.archive_fd = archive_fd;
        return o;
    }
};

// ---------------------------------------------------------------------------------------------
// Results.

struct Result {
    // The number of volumes written or read (1 or more), or a negative KELVO_* code.
    int code = KELVO_OTHER_ERROR;
    // Why it failed, where that is known: the errno of the system call that failed (system
    // category; for example ENOSPC, "No space left on device"), the code of a std::system_error
    // a callback threw, or one of the conditions listed under "Results and failures".  Empty on
    // success and for failures found in the data itself (CRC, damaged stream, header, password).
    std::error_code error;
    // The file whose system call failed (with `error`); empty otherwise, and for memory and
    // callback endpoints.
    std::string path;
    // Plain bytes, and bytes of the packed stream without the header.  A pack fills both on
    // success (and when the caller's buffer was too small); an unpack takes them from the
    // archive's header once it has been accepted.
    std::uint64_t plain_size = 0;
    std::uint64_t packed_size = 0;
    // Output into the caller's buffer: the bytes it must hold (the archive, or the plain data),
    // set on success and when the buffer was too small.
    std::uint64_t size_needed = 0;
    // The volume in use when the operation ended (on failure: the one concerned, for example
    // the volume that was too short or could not be created); its number.  The path is empty
    // for volumes in memory or behind callbacks.
    std::string volume_path;
    int volume_index = 0;

    bool ok() const noexcept { return code > 0; }
    int volumes() const noexcept { return code > 0 ? code : 0; }
    // True when a progress handler or the stop token ended the operation.
    bool cancelled() const noexcept {
        return code == KELVO_USER_ABORTED && error == std::errc::operation_canceled;
    }
};

// ---------------------------------------------------------------------------------------------
// Where the data comes from and goes to.  Each is made by one of its functions; spans, vectors
// and callbacks it refers to must stay valid until the operation that uses it returns.

// The plain data a pack reads.
struct PlainSource {
    enum class Kind { file, memory, reader };
    Kind kind = Kind::file;
    std::string path;                     // file
    std::span<const std::uint8_t> bytes;  // memory
    Reader read;                          // reader
    std::uint64_t size_hint = 0;          // reader: the size for progress reports (0: unknown)

    static PlainSource from_file(std::string path) {
        PlainSource s;
        s.path = std::move(path);
        return s;
    }
    static PlainSource from_memory(std::span<const std::uint8_t> bytes) {
        PlainSource s;
        s.kind = Kind::memory;
        s.bytes = bytes;
        return s;
    }
    // A stream of unknown size, up to MAX_PLAIN_SIZE bytes (a longer one fails the pack with
    // KELVO_OTHER_ERROR and std::errc::file_too_large once it passes the limit).
    static PlainSource from_reader(Reader read, std::uint64_t size_hint = 0) {
        PlainSource s;
        s.kind = Kind::reader;
        s.read = std::move(read);
        s.size_hint = size_hint;
        return s;
    }
};

// Where a pack writes the archive.
struct ArchiveSink {
    enum class Kind { files, memory, buffer, writer };
    Kind kind = Kind::files;
    std::string path;                                        // files: volume 0
    std::vector<std::vector<std::uint8_t>>* volumes = nullptr;  // memory
    std::span<std::uint8_t> buffer;                          // buffer
    VolumeWriter writer;                                     // writer

    // Volume files: volume 0 at `path`, further volumes named after it ("name.kel" gives
    // "name.001", "name.002", ...; see volume_path).
    static ArchiveSink to_files(std::string path) {
        ArchiveSink s;
        s.path = std::move(path);
        return s;
    }
    // One vector per volume: `volumes` is emptied when the pack starts and holds volume 0 to n
    // when it succeeds (left empty after a failure, unless keep_partial).
    static ArchiveSink to_memory(std::vector<std::vector<std::uint8_t>>& volumes) {
        ArchiveSink s;
        s.kind = Kind::memory;
        s.volumes = &volumes;
        return s;
    }
    // The caller's buffer, for an archive of one volume (PackOptions::volume_size must be
    // NO_SPLIT or LIBRARY_DEFAULT_VOLUME_SIZE).  Result::size_needed gives the archive's size;
    // a buffer too small fails with KELVO_WRITE_ERROR and std::errc::no_buffer_space after the
    // whole source has been packed to count it, and its content is then unspecified.
    static ArchiveSink to_buffer(std::span<std::uint8_t> buffer) {
        ArchiveSink s;
        s.kind = Kind::buffer;
        s.buffer = buffer;
        return s;
    }
    static ArchiveSink to_writer(VolumeWriter writer) {
        ArchiveSink s;
        s.kind = Kind::writer;
        s.writer = std::move(writer);
        return s;
    }
};

// The archive an unpack reads.
struct ArchiveSource {
    enum class Kind { files, memory, reader };
    Kind kind = Kind::files;
    std::string path;                                     // files: volume 0
    std::vector<std::span<const std::uint8_t>> volumes;   // memory: volume 0 first
    VolumeOpener open;                                    // reader

    // Volume files: volume 0 at `path`, further volumes found by their names.
    static ArchiveSource from_files(std::string path) {
        ArchiveSource s;
        s.path = std::move(path);
        return s;
    }
    // An archive of one volume held in one buffer.
    static ArchiveSource from_memory(std::span<const std::uint8_t> archive) {
        ArchiveSource s;
        s.kind = Kind::memory;
        s.volumes.push_back(archive);
        return s;
    }
    // The volumes of an archive, volume 0 first, one buffer each.
    static ArchiveSource from_volumes(std::span<const std::span<const std::uint8_t>> volumes) {
        ArchiveSource s;
        s.kind = Kind::memory;
        s.volumes.assign(volumes.begin(), volumes.end());
        return s;
    }
    static ArchiveSource from_volumes(const std::vector<std::vector<std::uint8_t>>& volumes) {
        ArchiveSource s;
        s.kind = Kind::memory;
        for (const auto& v : volumes) s.volumes.emplace_back(v);
        return s;
    }
    static ArchiveSource from_reader(VolumeOpener open) {
        ArchiveSource s;
        s.kind = Kind::reader;
        s.open = std::move(open);
        return s;
    }
};

// Where an unpack writes the plain data.
struct PlainSink {
    enum class Kind { file, memory, buffer, writer };
    Kind kind = Kind::file;
    std::string path;                       // file
    std::vector<std::uint8_t>* data = nullptr;  // memory
    std::span<std::uint8_t> buffer;         // buffer
    OutputHandler write;                    // writer

    // A new file (see UnpackOptions::overwrite), created once the header has been accepted.
    static PlainSink to_file(std::string path) {
        PlainSink s;
        s.path = std::move(path);
        return s;
    }
    // `data` is replaced by the plain data (emptied when the target would be created; left
    // empty after a failure, unless keep_partial).
    static PlainSink to_memory(std::vector<std::uint8_t>& data) {
        PlainSink s;
        s.kind = Kind::memory;
        s.data = &data;
        return s;
    }
    // The caller's buffer: the plain data at its start, Result::size_needed bytes of it.  When
    // the header says the data does not fit, the unpack fails with KELVO_WRITE_ERROR and
    // std::errc::no_buffer_space before writing anything.
    static PlainSink to_buffer(std::span<std::uint8_t> buffer) {
        PlainSink s;
        s.kind = Kind::buffer;
        s.buffer = buffer;
        return s;
    }
    static PlainSink to_writer(OutputHandler write) {
        PlainSink s;
        s.kind = Kind::writer;
        s.write = std::move(write);
        return s;
    }
};

// ---------------------------------------------------------------------------------------------
// Operations.  Each returns a Result as described under "Results and failures" above.

// Packs `source` into `archive`.  Reads the source once, in order; writes every volume once, in
// order, apart from volume 0's header (see VolumeWriter).  On success the result counts the
// volumes and gives both sizes.
KELVO_API Result pack(const PlainSource& source, const ArchiveSink& archive, const PackOptions& options = {});

// Unpacks `archive` into `target`.  The target is created (or the vector emptied, or the
// buffer's room checked) only once the header and the password have been accepted, so that a
// wrong password or a damaged header touches nothing.  The CRC is checked after the last byte:
// a mismatch gives KELVO_CRC_ERROR (and the target removed, unless keep_partial).  Volumes are
// read in order, each once; a volume that cannot be opened is asked for (see UnpackOptions).
KELVO_API Result unpack(const ArchiveSource& archive, const PlainSink& target, const UnpackOptions& options = {});

// The file `source` into volume files named after `archive`.
KELVO_API Result pack(const std::string& source, const std::string& archive, const PackOptions& options = {});

// The volume files named after `archive` into the file `target` (or UnpackOptions::output).
KELVO_API Result unpack(const std::string& archive, const std::string& target, const UnpackOptions& options = {});

// Memory to memory.  One vector per volume (a split archive when options.volume_size asks).
KELVO_API Result compress(std::span<const std::uint8_t> data, std::vector<std::vector<std::uint8_t>>& volumes,
                          const PackOptions& options = {});
// An archive of one volume into one vector (volume_size must be NO_SPLIT or
// LIBRARY_DEFAULT_VOLUME_SIZE, else KELVO_OTHER_ERROR).
KELVO_API Result compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& archive,
                          const PackOptions& options = {});
// An archive of one volume into the caller's buffer; Result::size_needed is its size.
KELVO_API Result compress(std::span<const std::uint8_t> data, std::span<std::uint8_t> buffer,
                          const PackOptions& options = {});

// An archive of one volume (one buffer) into `data`.
KELVO_API Result decompress(std::span<const std::uint8_t> archive, std::vector<std::uint8_t>& data,
                            const UnpackOptions& options = {});
// The volumes of an archive, volume 0 first, into `data`.
KELVO_API Result decompress(const std::vector<std::vector<std::uint8_t>>& volumes, std::vector<std::uint8_t>& data,
                            const UnpackOptions& options = {});
// An archive of one volume into the caller's buffer; Result::size_needed is the plain size.
KELVO_API Result decompress(std::span<const std::uint8_t> archive, std::span<std::uint8_t> buffer,
                            const UnpackOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Archive information.

// One volume of an archive, as read_info found it.
struct VolumeInfo {
    int index = 0;
    std::string path;                 // empty for volumes in memory
    bool present = false;             // the volume exists (size below) and can be opened
    std::uint64_t size = 0;
    std::uint64_t expected_size = 0;  // what the header's sizes say the volume holds
};

// What the header of an archive says, and which of its volumes are there.
struct ArchiveInfo {
    // 0: the header was read and is valid (a password does not matter here); otherwise
    // KELVO_SOURCE_OPEN_ERROR (volume 0 cannot be opened), KELVO_READ_ERROR (it is shorter than
    // a header or cannot be read), KELVO_UNKNOWN_FORMAT or KELVO_HEADER_CHECKSUM, or
    // KELVO_OTHER_ERROR (an ArchiveSource read_info cannot look into), and none of the fields
    // below means anything.
    int code = KELVO_OTHER_ERROR;
    std::uint64_t plain_size = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t volume_size = 0;     // as stored: 0xFFFFFFFF for LIBRARY_DEFAULT_VOLUME_SIZE
    std::uint32_t crc = 0;
    std::uint64_t volume_count = 0;    // as stored (unpacking does not rely on it)
    bool has_password = false;
    // Every volume the packed stream needs, by the header's sizes, present or not.
    std::vector<VolumeInfo> volumes;

    // True when every volume is present with the size the header gives it.
    KELVO_API bool complete() const noexcept;
};

// Reads the header of the archive whose volume 0 is `archive` and looks for its volume files.
// Opens each for reading and closes it again; reads nothing but the header.
KELVO_API ArchiveInfo read_info(const std::string& archive);
// The same for an archive in files or in memory; a reader source is not looked into
// (KELVO_OTHER_ERROR), since that would use up its volumes.
KELVO_API ArchiveInfo read_info(const ArchiveSource& archive);

// ---------------------------------------------------------------------------------------------
// Helpers.  Thread-safe; they touch no file.

// The name of volume `index` (0 to 999) of the archive whose volume 0 is `archive`; empty for
// an index out of that range or a path longer than the library's limit.
KELVO_API std::string volume_path(const std::string& archive, int index);

// True when `password` can be stored: it can be checked when unpacking only if none of its
// (first 15) characters scrambles to the zero byte that ends the stored field.  A pack also
// refuses passwords longer than PASSWORD_MAX_LENGTH.
KELVO_API bool password_is_storable(const std::string& password);

// The library's message for a result code, in UTF-8 (codes of 0 or more: the success message;
// below -13: the message of KELVO_OTHER_ERROR).
KELVO_API std::string message(int code);

// The same message in English (ASCII), for hosts that show text to people who do not read
// Polish; the same mapping of codes out of range.
KELVO_API std::string english_message(int code);

}  // namespace kelvo

#endif  // KELVO_KELVO_HPP

// The Python module kelvo (its native part, kelvo._kelvo): the C++ interface for Python.
//
// Every function takes what Python hands it (bytes, bytearray, memoryview or any object with
// the buffer protocol; str, bytes or path-like paths; str or bytes passwords), turns it into the
// C++ interface's arguments while it holds the GIL, and releases the GIL for the work itself, so
// that threads pack and unpack in parallel.  The buffers stay exported (and so unchanged in
// size) while the GIL is released: a bytearray cannot be resized under the library.
//
// Failures are exceptions: kelvo.Error with the result code and, where the library knows it, the
// reason (errno) and the file; its subclasses WrongPasswordError, DamagedDataError and
// MissingVolumeError for the failures a caller usually handles apart.  Arguments the format
// cannot take (a volume size, a password that cannot be stored) raise ValueError before
// anything is touched.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/kelvo.hpp"

namespace py = pybind11;

namespace {

// The exception classes, made once when the module is imported.
PyObject* g_error = nullptr;
PyObject* g_wrong_password = nullptr;
PyObject* g_damaged_data = nullptr;
PyObject* g_missing_volume = nullptr;

// The class of the exception a failed result raises.
PyObject* exception_class(const kelvo::Result& r) {
    // Codes are grouped by what a caller can do about them. The pointers returned are borrowed
    // from the globals, so whoever uses one must take its own reference.
    switch (r.code) {
        case KELVO_WRONG_PASSWORD: return g_wrong_password;
        case KELVO_CRC_ERROR:
        case KELVO_DAMAGED_FILE:
        case KELVO_HEADER_CHECKSUM:
        case KELVO_UNKNOWN_FORMAT:
        case KELVO_FILE_TOO_SHORT: return g_damaged_data;
        // Shorter than a header: damaged data, unless a system call failed.
        case KELVO_READ_ERROR: return r.error ? g_error : g_damaged_data;
        // One code covers two outcomes: a real cancel raises plain Error, while an operation that
        // ended for want of a volume raises MissingVolumeError. Only cancelled() tells them apart.
        case KELVO_USER_ABORTED: return r.cancelled() ? g_error : g_missing_volume;
        // A code not listed above still raises kelvo.Error, so a caller that catches the base
        // class catches it too.
        default: return g_error;
    }
}

// Turns a failed result into a Python exception and does not return. It creates Python objects, so
// the GIL must be held: callers use it after the block that released the GIL has closed.
[[noreturn]] void raise(const kelvo::Result& r) {
    // Arguments refused before anything was touched are the caller's mistake.
    if (r.error == std::errc::invalid_argument) {
        // The error is the same for both refusals, so the result code picks the text: the
        // wrong-password code here means a password that cannot be stored, not one that failed to
        // match.
        std::string what = r.code == KELVO_WRONG_PASSWORD
                               ? "the password cannot be stored: at most 15 bytes, none of which scrambles to zero"
                               : "an argument the archive format cannot take (a volume size of 41 to 4294967295 bytes)";
        throw py::value_error(what);
    }
    std::string message = kelvo::english_message(r.code);
    // The library's text for this code would not name the volume, so it is replaced. With
    // volume_index 2, no error and the path "a.003", the finished message reads "volume 2 is
    // missing: a.003".
    if (r.code == KELVO_USER_ABORTED && !r.cancelled()) message = "volume " + std::to_string(r.volume_index) + " is missing";
    if (r.error) message += ": " + r.error.message();
    if (!r.path.empty()) message += ": " + r.path;
    PyObject* type = exception_class(r);
    // The exception is built as an instance first, because the attributes below have to be on it
    // before it is raised.
    py::object exception = py::reinterpret_borrow<py::object>(type)(message);
    exception.attr("code") = r.code;
    // Only system_category values are errno numbers of a failed system call. An error built from
    // std::errc belongs to the generic category and gives None here, though its text is still in
    // the message. Both arms are wrapped in py::object because the conditional needs one common
    // type.
    exception.attr("errno") = r.error && r.error.category() == std::system_category() ? py::object(py::int_(r.error.value()))
                                                                                        : py::object(py::none());
    exception.attr("filename") = r.path.empty() ? py::object(py::none()) : py::object(py::str(r.path));
    exception.attr("volume") = r.volume_index;
    // The order matters: error_already_set picks up the error that is current in the interpreter
    // when it is constructed, so the exception has to be set before the throw.
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

// A path as the file system takes it: str (encoded as os.fsencode does), bytes or path-like.
std::string path_of(const py::object& path) {
    // os.fsencode resolves path-like objects and raises TypeError for anything that is not a path.
    // On POSIX it also restores the original bytes of file names that are not valid in the file
    // system encoding.
    py::object encoded = py::module_::import("os").attr("fsencode")(path);
    return encoded.cast<std::string>();
}

std::string password_of(const py::object& password) {
    // None and an empty str or bytes all end as the same empty string, so the library cannot tell
    // them apart.
    if (password.is_none()) return {};
    if (py::isinstance<py::str>(password)) return password.cast<std::string>();  // UTF-8
    // Bytes are taken as they are. Length is not checked here: a password that cannot be stored is
    // refused by the library and becomes a ValueError in raise().
    if (py::isinstance<py::bytes>(password)) return std::string(password.cast<py::bytes>());
    throw py::type_error("a password is str (stored as UTF-8) or bytes");
}

std::uint64_t volume_size_of(const py::object& volume_size) {
    if (volume_size.is_none()) return kelvo::NO_SPLIT;
    // Read as a signed 64-bit number so that negative and slightly too large values reach the
    // range check below instead of wrapping.
    long long v = volume_size.cast<long long>();
    // The lower bound is tested first, so the cast to unsigned sees no negative number. 40 is
    // refused, 41 and 4294967295 pass, 4294967296 is refused.
    if (v < static_cast<long long>(kelvo::SMALLEST_VOLUME_SIZE) || static_cast<unsigned long long>(v) > 0xFFFFFFFFull)
        throw py::value_error("volume_size must be 41 to 4294967295 bytes, or None for one volume");
    return static_cast<std::uint64_t>(v);
}

// Bytes of any object with the buffer protocol, held exported for as long as this lives.
class Bytes {
public:
    // If this constructor throws, the destructor does not run, so a buffer that was never exported
    // is not released.
    explicit Bytes(const py::object& object) {
        if (py::isinstance<py::str>(object)) throw py::type_error("str is text, not bytes: encode it first");
        // PyBUF_SIMPLE asks for one contiguous run of bytes. A stepped view such as
        // memoryview(b)[::2] is refused, and the exception Python set for it is passed on
        // unchanged.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    // Releasing a buffer needs the GIL, so an object of this class must outlive the block that
    // gives the GIL up.
    ~Bytes() { PyBuffer_Release(&view_); }
    // A copy would release the same view twice.
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    // The span points into the exporter's memory and is valid only while this object lives. The
    // length is in bytes, whatever the item size of the buffer.
    std::span<const std::uint8_t> span() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// Says only that the type offers buffers; the export itself can still fail in Bytes.
bool has_buffer(const py::object& object) { return PyObject_CheckBuffer(object.ptr()) != 0; }

// Copies the data into a new Python object, so the GIL must be held. An empty vector gives b"".
py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// Both ends are allowed: 0 and 9 pass, -1 and 10 raise ValueError.
int level_of(int level) {
    if (level < kelvo::LEVEL_EXACT || level > kelvo::LEVEL_BEST)
        throw py::value_error("level must be 0 (LEVEL_EXACT) or 1 (LEVEL_FASTEST) to 9 (LEVEL_BEST)");
    return level;
}

// The wide signed parameter lets a negative number be refused; narrowed first, -1 would turn into
// 4294967295. Zero is passed on for the library to interpret.
unsigned threads_of(long long threads) {
    if (threads < 0 || threads > static_cast<long long>(kelvo::MAX_THREADS))
        throw py::value_error("threads must be 0 (one per processor) to " + std::to_string(kelvo::MAX_THREADS));
    return static_cast<unsigned>(threads);
}

py::object compress(const py::object& data, const py::object& volume_size, const py::object& password, int level,
                    long long threads) {
    // Declared outside the unlocked block, so the export lasts through the work and is released
    // with the GIL held, also when an argument below raises.
    Bytes input(data);
    kelvo::PackOptions options;
    options.volume_size = volume_size_of(volume_size);
    options.password = password_of(password);
    options.level = level_of(level);
    options.threads = threads_of(threads);
    std::vector<std::vector<std::uint8_t>> volumes;
    kelvo::Result r;
    {
        // Nothing inside this block may touch a Python object. The GIL is taken back at the
        // closing brace, before raise() or to_bytes() can run.
        py::gil_scoped_release unlocked;
        r = kelvo::compress(input.span(), volumes, options);
    }
    if (!r.ok()) raise(r);
    // The return type follows the argument, not the number of volumes: data that fits one volume
    // of a given volume_size still comes back as a list of one.
    if (volume_size.is_none()) return to_bytes(volumes.at(0));
    py::list out;
    for (const auto& v : volumes) out.append(to_bytes(v));
    return out;
}

py::bytes decompress(const py::object& data_or_volumes, const py::object& password) {
    kelvo::UnpackOptions options;
    options.password = password_of(password);
    // One buffer, or a sequence of them (volume 0 first).
    std::vector<std::unique_ptr<Bytes>> held;
    // Spans into the buffers kept in `held`, which therefore has to live until the unpack is over.
    std::vector<std::span<const std::uint8_t>> volumes;
    // This test comes first because bytes are iterable too: a single archive would otherwise be
    // walked as a sequence of integers.
    if (has_buffer(data_or_volumes)) {
        held.push_back(std::make_unique<Bytes>(data_or_volumes));
    } else {
        // A str has no buffer but can be iterated, so without this check the error would be about
        // its first character.
        if (py::isinstance<py::str>(data_or_volumes)) throw py::type_error("str is text, not an archive");
        // Each exported view keeps its own reference to the object, so the items of a generator
        // stay alive after the loop has moved on.
        for (py::handle volume : py::iter(data_or_volumes))
            held.push_back(std::make_unique<Bytes>(py::reinterpret_borrow<py::object>(volume)));
    }
    for (const auto& b : held) volumes.push_back(b->span());
    std::vector<std::uint8_t> plain;
    kelvo::Result r;
    {
        py::gil_scoped_release unlocked;
        r = kelvo::unpack(kelvo::ArchiveSource::from_volumes(volumes), kelvo::PlainSink::to_memory(plain), options);
    }
    if (!r.ok()) raise(r);
    return to_bytes(plain);
}

int pack(const py::object& source, const py::object& archive, const py::object& volume_size,
         const py::object& password, bool overwrite, int level, long long threads) {
    // Both paths become C++ strings while the GIL is held, so the work below needs no Python
    // object.
    const std::string from = path_of(source), to = path_of(archive);
    kelvo::PackOptions options;
    options.volume_size = volume_size_of(volume_size);
    options.password = password_of(password);
    options.overwrite = overwrite;
    options.level = level_of(level);
    options.threads = threads_of(threads);
    kelvo::Result r;
    {
        py::gil_scoped_release unlocked;
        r = kelvo::pack(from, to, options);
    }
    if (!r.ok()) raise(r);
    return r.volumes();
}

int unpack(const py::object& archive, const py::object& target, const py::object& password, bool overwrite) {
    const std::string from = path_of(archive), to = path_of(target);
    kelvo::UnpackOptions options;
    options.password = password_of(password);
    options.overwrite = overwrite;
    // No terminal prompt from inside Python: a missing volume raises MissingVolumeError.
    options.prompt = [](const kelvo::PromptRequest&) { return kelvo::PromptAnswer::cancel; };
    kelvo::Result r;
    {
        py::gil_scoped_release unlocked;
        // The prompt handler may be called in here without the GIL, which is why it must not use
        // Python. After its cancel answer, raise() chooses MissingVolumeError as long as
        // cancelled() is false.
        r = kelvo::unpack(from, to, options);
    }
    if (!r.ok()) raise(r);
    return r.volumes();
}

py::dict info(const py::object& archive) {
    const std::string path = path_of(archive);
    kelvo::ArchiveInfo i;
    {
        py::gil_scoped_release unlocked;
        i = kelvo::read_info(path);
    }
    if (i.code != 0) {
        // read_info reports a bare code, so a result is put together to share raise(). No system
        // error is filled in; without one, a read error counts as a file too short for a header
        // and raises DamagedDataError.
        kelvo::Result r;
        r.code = i.code;
        // Only a failure to open names the file; for other codes `filename` is None.
        if (i.code == KELVO_SOURCE_OPEN_ERROR) r.path = path;
        raise(r);
    }
    py::list volumes;
    for (const kelvo::VolumeInfo& v : i.volumes) {
        // A new dict for each volume, since the list keeps a reference and not a copy.
        py::dict d;
        d["index"] = v.index;
        // The reverse of path_of: a name that is not valid UTF-8 comes back as a str that can be
        // passed to these functions again.
        d["path"] = py::module_::import("os").attr("fsdecode")(py::bytes(v.path));
        d["present"] = v.present;
        d["size"] = v.size;
        d["expected_size"] = v.expected_size;
        volumes.append(d);
    }
    py::dict d;
    d["plain_size"] = i.plain_size;
    d["packed_size"] = i.packed_size;
    d["volume_size"] = i.volume_size;
    d["crc"] = i.crc;
    d["volume_count"] = i.volume_count;
    d["has_password"] = i.has_password;
    d["complete"] = i.complete();
    d["volumes"] = volumes;
    return d;
}

PyObject* make_exception(py::module_& m, const char* name, const char* doc, PyObject* base) {
    std::string qualified = std::string("kelvo.") + name;
    // The dotted name makes the class appear as kelvo.Error rather than kelvo._kelvo.Error. The
    // new reference returned here is kept by the global for good, and the module takes one of its
    // own.
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) throw py::error_already_set();
    m.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

}  // namespace

PYBIND11_MODULE(_kelvo, m) {
    m.doc() = "The kelvo compression library: archives of one or more volumes, in memory and in files.";
    // The docstrings below begin with the signatures in Python's own terms.
    py::options options;
    // The setting lasts as long as `options` lives and affects functions defined after it, so it
    // has to come before the first def.
    options.disable_function_signatures();

    // Must be made before the other three, which take it as their base. With a null base they
    // would derive from Exception, and `except kelvo.Error` would miss them.
    g_error = make_exception(m, "Error",
                             "A kelvo operation failed.  `code` is the library's result code (negative), `errno` the\n"
                             "reason of a failed system call or None, `filename` the file it concerned or None, and\n"
                             "`volume` the number of the volume the operation had reached.",
                             PyExc_Exception);
    g_wrong_password = make_exception(m, "WrongPasswordError",
                                      "The archive has a password, and none or another was given.", g_error);
    g_damaged_data = make_exception(m, "DamagedDataError",
                                    "The data is not a kelvo archive, or it is damaged or cut short (a header, a\n"
                                    "checksum, the packed stream or its CRC does not hold).",
                                    g_error);
    g_missing_volume = make_exception(m, "MissingVolumeError",
                                      "A volume the archive needs is not there (`volume` says which).", g_error);

    // These are copies made at import: assigning to them from Python does not move the limits
    // checked above.
    m.attr("HEADER_SIZE") = kelvo::HEADER_SIZE;
    m.attr("MAX_PLAIN_SIZE") = kelvo::MAX_PLAIN_SIZE;
    m.attr("PASSWORD_MAX_LENGTH") = kelvo::PASSWORD_MAX_LENGTH;
    m.attr("LEVEL_EXACT") = kelvo::LEVEL_EXACT;
    m.attr("LEVEL_FASTEST") = kelvo::LEVEL_FASTEST;
    m.attr("LEVEL_DEFAULT") = kelvo::LEVEL_DEFAULT;
    m.attr("LEVEL_BEST") = kelvo::LEVEL_BEST;
    m.attr("MAX_THREADS") = kelvo::MAX_THREADS;

    // The signature in the docstring is written by hand, so a changed name or default must be
    // changed in both places.
    m.def("compress", &compress, py::arg("data"), py::arg("volume_size") = py::none(), py::arg("password") = py::none(),
          py::arg("level") = kelvo::LEVEL_DEFAULT, py::arg("threads") = 1,
          "compress(data, volume_size=None, password=None, level=LEVEL_DEFAULT, threads=1) -> bytes | list[bytes]\n\n"
          "Packs `data` (bytes, bytearray, memoryview or any contiguous buffer) into an archive.\n"
          "Without `volume_size` the archive is one volume and comes back as bytes; with it (41 to\n"
          "4294967295 bytes per volume, the 40-byte header included) as a list of the volumes' bytes,\n"
          "volume 0 first.  The bytes are those kelvo.pack writes to files for the same data and level.\n"
          "`password` (str as UTF-8, or bytes, at most 15 bytes) is stored scrambled in the header as\n"
          "an access check; the data is not encrypted.  `level`: LEVEL_FASTEST (1) to LEVEL_BEST (9),\n"
          "LEVEL_DEFAULT (6), or LEVEL_EXACT (0), the bytes of the C interface.  `threads`: chunks\n"
          "encoded at once (0: one per processor); the archive is the same for any number.  Raises\n"
          "ValueError for a volume size, password, level or number of threads the library cannot\n"
          "take.  Releases the GIL while it works.");
    m.def("decompress", &decompress, py::arg("data_or_volumes"), py::arg("password") = py::none(),
          "decompress(data_or_volumes, password=None) -> bytes\n\n"
          "Unpacks an archive held in memory: one buffer (an archive of one volume), or a sequence of\n"
          "buffers, volume 0 first.  Raises WrongPasswordError, DamagedDataError, MissingVolumeError\n"
          "(a volume of the sequence is missing) or Error.  Releases the GIL while it works.");
    // py::arg names are matched to the C++ parameters by position, so their order must follow that
    // of pack(). Two of them swapped would still compile.
    m.def("pack", &pack, py::arg("source"), py::arg("archive"), py::arg("volume_size") = py::none(),
          py::arg("password") = py::none(), py::arg("overwrite") = false, py::arg("level") = kelvo::LEVEL_DEFAULT,
          py::arg("threads") = 1,
          "pack(source, archive, volume_size=None, password=None, overwrite=False, level=LEVEL_DEFAULT,\n"
          "     threads=1) -> int\n\n"
          "Packs the file `source` into volume files named after `archive` (\"a.kel\" gives \"a.001\",\n"
          "\"a.002\", ...) and returns their number.  Paths are str, bytes or path-like.  Without\n"
          "`overwrite` no existing file is replaced (Error, code -2, errno EEXIST).  `level` and\n"
          "`threads` as for compress().  A failed pack removes the volume files it created.  Releases\n"
          "the GIL while it works.");
    m.def("unpack", &unpack, py::arg("archive"), py::arg("target"), py::arg("password") = py::none(),
          py::arg("overwrite") = false,
          "unpack(archive, target, password=None, overwrite=False) -> int\n\n"
          "Unpacks the archive whose volume 0 is `archive` into the file `target` and returns the\n"
          "number of volume files read.  A missing volume raises MissingVolumeError (nobody is\n"
          "asked).  A failed unpack removes the target it created.  Releases the GIL while it works.");
    // Takes no password: a protected archive is only reported as such through has_password.
    m.def("info", &info, py::arg("archive"),
          "info(archive) -> dict\n\n"
          "What the header of the archive whose volume 0 is `archive` says, and which of its volume\n"
          "files are there: plain_size, packed_size, volume_size (as stored: 4294967295 for the C\n"
          "interface's default), crc, volume_count, has_password, complete, and volumes, a list of\n"
          "dicts with index, path, present, size and expected_size.  Reads nothing but the header.");
}

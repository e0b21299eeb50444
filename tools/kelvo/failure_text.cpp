// The wording of library failures.
#include "failure_text.h"

#include <sys/stat.h>

#include "numbers.h"
#include "shown_name.h"
#include "translation.h"

namespace kelvo::tool {

// The strings are only marked for translation here; failure_text looks them up in the catalogue
// when it builds the message. A caller that prints the result itself has to translate it first. A
// code without a case of its own gets "other error".
const char* result_text(int code, bool packing) {
    switch (code) {
        case KELVO_SOURCE_OPEN_ERROR: return packing ? N_("cannot open the source file") : N_("cannot open the archive");
        case KELVO_TARGET_CREATE_ERROR:
            return packing ? N_("cannot create a volume file") : N_("cannot create the output file");
        case KELVO_READ_ERROR: return N_("read error");
        case KELVO_WRITE_ERROR: return N_("write error");
        case KELVO_CRC_ERROR: return N_("CRC error: the unpacked data does not match the archive");
        case KELVO_DAMAGED_FILE: return N_("damaged archive: a code table of the packed data is inconsistent");
        case KELVO_HEADER_CHECKSUM: return N_("bad header checksum: the archive's header is damaged");
        case KELVO_UNKNOWN_FORMAT: return N_("not a kelvo archive");
        case KELVO_OUT_OF_MEMORY: return N_("out of memory");
        case KELVO_CLOSE_ERROR: return N_("error closing a file");
        case KELVO_FILE_TOO_SHORT: return N_("a volume file is shorter than the archive says (truncated)");
        case KELVO_WRONG_PASSWORD: return N_("wrong or missing password");
        case KELVO_USER_ABORTED: return N_("unpacking cancelled: a volume file was not supplied");
        default: return N_("other error");
    }
}

// A write error is not among them: a volume's last block is written when the next volume has
// already been named, so the volume the operation reached may not be the one that failed.
bool concerns_volume(int code) {
    switch (code) {
        case KELVO_TARGET_CREATE_ERROR:
        case KELVO_READ_ERROR:
        case KELVO_CLOSE_ERROR:
        case KELVO_FILE_TOO_SHORT:
        case KELVO_USER_ABORTED: return true;
        default: return false;
    }
}

namespace {

constexpr std::uint64_t HEADER_BYTES = 40;

// Takes a name already escaped for the terminal, so both callers pass it through shown_name first.
std::string header_truncated(const std::string& shown, std::optional<std::uint64_t> found) {
    if (found) return format(_("%s: the archive is truncated: its header needs 40 bytes, %s found"), shown, grouped(*found));
    return format(_("%s: the archive is truncated: its header needs 40 bytes"), shown);
}

std::optional<std::uint64_t> regular_size(const struct stat& st) {
    // For a pipe or a device st_size does not tell how many bytes can be read, so no size is given
    // rather than a misleading one.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Works after the failure, from what is on disk now, and answers only when a file is really too
// short. A read error on a 12-byte file gives "needs 40 bytes, 12 found"; with 40 bytes or more
// the header was there to read, so the cause lies elsewhere and the caller gets nothing.
std::optional<std::string> truncated_archive_text(const std::string& archive, int code) {
    if (code == KELVO_READ_ERROR) {
        struct stat st;
        if (::stat(archive.c_str(), &st) != 0) return std::nullopt;
        auto size = regular_size(st);
        if (!size || *size >= HEADER_BYTES) return std::nullopt;
        return header_truncated(shown_name(archive), size);
    }
    if (code != KELVO_FILE_TOO_SHORT) return std::nullopt;
    // The expected sizes come from the header, so it is read again; when that fails there is
    // nothing to compare with.
    kelvo::ArchiveInfo info = kelvo::read_info(archive);
    if (info.code != 0) return std::nullopt;
    for (const kelvo::VolumeInfo& v : info.volumes) {
        // A missing volume is not a truncated one and is passed over. The first short volume in
        // the list is the one reported, even when later ones are short too.
        if (!v.present || v.size >= v.expected_size) continue;
        // With a single volume its number and path would add nothing to the archive's name.
        if (info.volumes.size() == 1)
            return format(_("%s: the archive is truncated: %s bytes expected, %s found"), shown_name(archive),
                          grouped(v.expected_size), grouped(v.size));
        return format(_("%s: volume %s (%s) is truncated: %s bytes expected, %s found"), shown_name(archive),
                      std::to_string(v.index), shown_name(v.path), grouped(v.expected_size), grouped(v.size));
    }
    return std::nullopt;
}

// A stream cannot be looked up again by name, so the caller supplies the sizes. An expected size
// of 0 stands for a header that was not read and selects the header message; any other value
// allows only the message about the whole archive.
std::optional<std::string> truncated_stream_text(const std::string& shown, int code, std::uint64_t expected,
                                                 std::optional<std::uint64_t> found) {
    if (code == KELVO_READ_ERROR && expected == 0) {
        if (found && *found >= HEADER_BYTES) return std::nullopt;
        return header_truncated(shown_name(shown), found);
    }
    if (code != KELVO_FILE_TOO_SHORT || expected == 0) return std::nullopt;
    if (found && *found < expected)
        return format(_("%s: the archive is truncated: %s bytes expected, %s found"), shown_name(shown),
                      grouped(expected), grouped(*found));
    return format(_("%s: the archive is truncated: %s bytes expected, fewer found"), shown_name(shown), grouped(expected));
}

std::string failure_text(const std::string& file, int code, const std::string& volume, bool packing) {
    const char* text = _(result_text(code, packing));
    // The caller may pass the archive itself as the volume; the comparison keeps its name from
    // appearing twice.
    if (!volume.empty() && volume != file)
        return format(_("%s: volume %s: %s"), shown_name(file), shown_name(volume), text);
    return format(_("%s: %s"), shown_name(file), text);
}

}  // namespace kelvo::tool

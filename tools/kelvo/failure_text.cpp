// The wording of library failures.
#include "failure_text.h"

#include "translation.h"

namespace kelvo::tool {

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

std::string failure_text(const std::string& file, int code, const std::string& volume, bool packing) {
    const char* text = _(result_text(code, packing));
    if (!volume.empty() && volume != file) return format(_("%s: volume %s: %s"), file, volume, text);
    return format(_("%s: %s"), file, text);
}

}  // namespace kelvo::tool

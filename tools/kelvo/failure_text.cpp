// The wording of library failures.
#include "failure_text.h"

namespace kelvo::tool {

const char* english_gloss(int code, bool packing) {
    switch (code) {
        case KELVO_SOURCE_OPEN_ERROR: return packing ? "cannot open the source file" : "cannot open the archive";
        case KELVO_TARGET_CREATE_ERROR: return packing ? "cannot create a volume file" : "cannot create the output file";
        case KELVO_READ_ERROR: return "read error";
        case KELVO_WRITE_ERROR: return "write error";
        case KELVO_CRC_ERROR: return "CRC error: the unpacked data does not match the archive";
        case KELVO_DAMAGED_FILE: return "damaged archive: a code table of the packed data is inconsistent";
        case KELVO_HEADER_CHECKSUM: return "bad header checksum: the archive's header is damaged";
        case KELVO_UNKNOWN_FORMAT: return "not a kelvo archive";
        case KELVO_OUT_OF_MEMORY: return "out of memory";
        case KELVO_CLOSE_ERROR: return "error closing a file";
        case KELVO_FILE_TOO_SHORT: return "a volume file is shorter than the archive says (truncated)";
        case KELVO_WRONG_PASSWORD: return "wrong or missing password";
        case KELVO_USER_ABORTED: return "unpacking cancelled: a volume file was not supplied";
        default: return "other error";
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
    std::string text = file + ": ";
    if (!volume.empty() && volume != file) text += "volume " + volume + ": ";
    text += kelvo::message(code) + " (" + english_gloss(code, packing) + ")";
    return text;
}

}  // namespace kelvo::tool

// --rm: removing an input once its output is complete and verified.
//
// kelvo keeps its inputs by default.  With --rm, pack removes a source only after its archive
// is in place under its final name and has been verified: decoded again from those volume
// files and compared, byte for byte, with the source as it is on disk, which must still be the
// file that was packed (the same inode, size and modification time as before the pack).  So a
// source that changed while it was packed, an archive that does not give it back, or a volume
// that went missing, keeps the source.  Unpack removes the archive's volume files after the
// unpacked file is in place; the library has checked its CRC by then.
#pragma once

#include <string>
#include <sys/stat.h>

namespace kelvo::tool {

// Verifies the archive `archive` against `source` (whose state before the pack is `before`)
// and removes the source; the exit status, with the reason told when the source is kept.
int remove_packed_source(const std::string& source, const struct stat& before, const std::string& archive,
                         const std::string& password);

// Removes the `count` volume files of `archive` after a successful unpack; the exit status.
int remove_unpacked_archive(const std::string& archive, int count);

}  // namespace kelvo::tool

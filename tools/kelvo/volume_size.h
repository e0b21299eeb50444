// The volume size of `kelvo pack -s`: a byte count, perhaps with a decimal fraction, and a
// unit, or the name of a floppy disk format.
//
// "k", "M" and "G" (either case) and the IEC "KiB", "MiB", "GiB" multiply by 1024, 1024^2 and
// 1024^3; the SI "kB", "MB", "GB" by 1000, 1000^2 and 1000^3; "B" or nothing is bytes.
// Fractions are rounded down to whole bytes ("1.5M" is 1,572,864).  The floppy presets are
// sized to what a disk of that format holds once formatted (its free bytes under FAT12), not
// to the nominal figure on its label: a volume of "720k" = 737,280 bytes does not fit on a
// 720 KB disk, one of "fd720" does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "translation.h"

namespace kelvo::tool {

struct FloppyPreset {
    const char* name;
    const char* description;
    std::uint32_t bytes;
};

inline constexpr FloppyPreset FLOPPY_PRESETS[] = {
    {"fd360", N_("5.25\" double density, 360 KB"), 362496},
    {"fd720", N_("3.5\" double density, 720 KB"), 730112},
    {"fd1200", N_("5.25\" high density, 1.2 MB"), 1213952},
    {"fd1440", N_("3.5\" high density, 1.44 MB"), 1457664},
    {"fd2880", N_("3.5\" extra density, 2.88 MB"), 2931712},
};

// Every volume holds the 40-byte header's worth of room and at least one packed byte.
inline constexpr std::uint64_t MIN_VOLUME_SIZE = 41;
// The size is stored in 32 bits; the all-ones value is taken by the library's default.
inline constexpr std::uint64_t MAX_VOLUME_SIZE = 0xFFFFFFFEu;

// The size in bytes, or nothing with a reason in `error`.
std::optional<std::uint32_t> parse_volume_size(std::string_view text, std::string& error);

}  // namespace kelvo::tool

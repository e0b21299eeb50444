// Parsing of volume sizes.
//
// A size is a decimal number, perhaps with a fraction ("1.5M" or "1,5M"), and a unit: none or "B" for
// bytes; "k", "M", "G" for 1024, 1024^2, 1024^3 as before; "kB", "MB", "GB" for the SI 1000s;
// "KiB", "MiB", "GiB" for the IEC 1024s (the letter before "B" or "iB" in either case).  The
// result is rounded down to whole bytes, so that a volume never exceeds what was asked for.
#include "volume_size.h"

#include <cctype>

#include "numbers.h"
#include "shown_name.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Digits of a fraction beyond this many change no byte.
constexpr std::size_t kFractionDigits = 15;

// The multiplier of `suffix`, or 0 when it is none of ours.
std::uint64_t unit_of(std::string_view suffix) {
    if (suffix.empty() || suffix == "B") return 1;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(suffix[0])));
    int power = letter == 'k' ? 1 : letter == 'm' ? 2 : letter == 'g' ? 3 : letter == 't' ? 4 : 0;
    if (power == 0) return 0;
    std::string_view rest = suffix.substr(1);
    std::uint64_t base;
    if (rest.empty() || rest == "iB") base = 1024;
    else if (rest == "B") base = 1000;
    else return 0;
    std::uint64_t unit = 1;
    for (int i = 0; i < power; ++i) unit *= base;
    return unit;
}

}  // namespace

std::optional<std::uint32_t> parse_volume_size(std::string_view text, std::string& error) {
    for (const FloppyPreset& preset : FLOPPY_PRESETS)
        if (text == preset.name) return preset.bytes;
    const std::string shown = shown_name(text);  // escaped: it may come from anywhere
    std::size_t i = 0;
    Wide whole = 0;
    bool too_long = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        if (whole > MAX_VOLUME_SIZE) {
            too_long = true;
            whole = MAX_VOLUME_SIZE + 1;  // enough to know it is too large, and no overflow
        }
        ++i;
    }
    const std::size_t whole_digits = i;
    Wide fraction = 0;
    Wide scale = 1;
    std::size_t fraction_digits = 0;
    // The decimal mark of English or of Polish, whatever the locale: no size groups its digits.
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (fraction_digits < kFractionDigits) {
                fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
                scale *= 10;
            }
            ++fraction_digits;
            ++i;
        }
    }
    if (whole_digits == 0 || (i > whole_digits && fraction_digits == 0)) {
        error = format(_("volume size '%s' is not a number (examples: 100000, 64k, 1.5M, 10MB, 10MiB, fd1440)"), shown);
        return std::nullopt;
    }
    const std::uint64_t unit = unit_of(text.substr(i));
    if (unit == 0) {
        error = format(_("volume size '%s' has an unknown unit (use k, M, G or KiB, MiB, GiB for 1024s, kB, MB, GB for "
                         "1000s, or a preset such as fd1440)"),
                       shown);
        return std::nullopt;
    }
    // whole is at most 2^32, fraction below 10^15 and the unit at most 1024^4: no overflow.
    Wide bytes = whole * unit + fraction * unit / scale;
    if (too_long || bytes > MAX_VOLUME_SIZE) {
        error = format(plural("volume size '%s' is more than the archive format can hold: a volume has at most %s byte "
                              "(without -s the archive is not split)",
                              "volume size '%s' is more than the archive format can hold: a volume has at most %s bytes "
                              "(without -s the archive is not split)",
                              MAX_VOLUME_SIZE),
                       shown, grouped(MAX_VOLUME_SIZE));
        return std::nullopt;
    }
    if (bytes < MIN_VOLUME_SIZE) {
        error = format(_("volume size '%s' is too small: a volume holds a 40-byte header and data, so at least 41 bytes"),
                       shown);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(bytes);
}

}  // namespace kelvo::tool

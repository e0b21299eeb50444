// Parsing of volume sizes.
#include "volume_size.h"

#include <cctype>

#include "translation.h"

namespace kelvo::tool {

std::optional<std::uint32_t> parse_volume_size(std::string_view text, std::string& error) {
    for (const FloppyPreset& preset : FLOPPY_PRESETS)
        if (text == preset.name) return preset.bytes;
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        if (value > MAX_VOLUME_SIZE) {
            error = format(_("volume size '%s' is too large (at most 4294967294 bytes)"), std::string(text));
            return std::nullopt;
        }
        ++digits;
    }
    if (digits == 0) {
        error = format(_("volume size '%s' is not a number (examples: 100000, 64k, 10M, fd1440)"), std::string(text));
        return std::nullopt;
    }
    std::string_view suffix = text.substr(digits);
    std::uint64_t unit = 1;
    if (suffix == "k" || suffix == "K") unit = 1024;
    else if (suffix == "m" || suffix == "M") unit = 1024ull * 1024;
    else if (suffix == "g" || suffix == "G") unit = 1024ull * 1024 * 1024;
    else if (!suffix.empty()) {
        error = format(_("volume size '%s' has an unknown suffix (use k, M or G, or a preset such as fd1440)"), std::string(text));
        return std::nullopt;
    }
    value *= unit;
    if (value > MAX_VOLUME_SIZE) {
        error = format(_("volume size '%s' is too large (at most 4294967294 bytes)"), std::string(text));
        return std::nullopt;
    }
    if (value < MIN_VOLUME_SIZE) {
        error = format(_("volume size '%s' is too small: a volume holds a 40-byte header and data, so at least 41 bytes"), std::string(text));
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace kelvo::tool

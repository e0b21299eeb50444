// Laying out the progress bar's line.
#include "progress_line.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "display_text.h"
#include "numbers.h"
#include "shown_name.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr const char* kPrefix = "kelvo: ";
constexpr std::size_t kShortestName = 12;
constexpr std::size_t kWidestBar = 30;
constexpr std::size_t kNarrowestBar = 10;
// The rate and the time left mean little before this much time has passed.
constexpr double kSettled = 0.5;

std::string bar(double fraction, std::size_t width) {
    const std::size_t inside = width - 2;
    std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(inside));
    if (filled > inside) filled = inside;
    std::string out(1, '[');
    out.append(filled, '=');
    if (filled < inside) {
        out += '>';
        out.append(inside - filled - 1, ' ');
    }
    out += ']';
    return out;
}

}  // namespace

std::string duration_text(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    if (seconds > 359999) seconds = 359999;  // 99:59:59
    // Rounded to the nearest second (half up: the value is not negative) without the maths
    // library, which the command would otherwise load for this alone.
    auto s = static_cast<unsigned long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buffer, sizeof buffer, "%lu:%02lu", s / 60, s % 60);
    return buffer;
}

std::string progress_line(const Progress& p, std::size_t width) {
    const std::size_t room = width > 1 ? width - 1 : 0;
    const bool known = p.total > 0;
    const double fraction = known ? std::min(1.0, static_cast<double>(p.done) / static_cast<double>(p.total)) : 0;
    const bool settled = p.seconds >= kSettled && p.done > 0;
    const double rate = settled ? static_cast<double>(p.done) / p.seconds : 0;

    // The parts after the name, each with the spaces before it, the ones given up first last.
    std::vector<std::string> parts;
    if (known) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "  %3d%%", static_cast<int>(fraction * 100));
        parts.push_back(buffer);
    }
    parts.push_back("  " + (known ? human_bytes(p.done) + " / " + human_bytes(p.total) : human_bytes(p.done)));
    if (settled) parts.push_back("  " + format(_("%s/s"), human_bytes(static_cast<std::uint64_t>(rate))));
    if (known && settled && p.done < p.total)
        parts.push_back("  " + format(_("%s left"), duration_text(static_cast<double>(p.total - p.done) / rate)));

    const std::string name = shown_name(p.label);
    const std::size_t name_width = display_width(name);
    const std::size_t prefix = display_width(kPrefix);
    const std::size_t keep = known ? 1 : 0;  // the percentage stays to the last
    for (std::size_t count = parts.size(); count + 1 > keep; --count) {
        std::size_t tail = 0;
        for (std::size_t i = 0; i < count; ++i) tail += display_width(parts[i]);
        const std::size_t shortest = std::min(name_width, kShortestName);
        if (prefix + shortest + tail > room) {
            if (count == keep) break;
            continue;
        }
        std::string line = kPrefix;
        // The bar only where the whole name fits beside it, and only with every other part.
        const std::size_t free = room - prefix - tail;
        std::string bar_part;
        if (known && count == parts.size() && free >= name_width + kNarrowestBar + 1)
            bar_part.append(" ").append(bar(fraction, std::min(kWidestBar, free - name_width - 1)));
        line += fit_width(name, free - display_width(bar_part), true);
        for (std::size_t i = 0; i < count; ++i) {
            line += parts[i];
            if (i == 0 && known) line += bar_part;
        }
        return line;
    }
    // Not even the shortest name and the percentage fit: as much of them as does.
    std::string line = kPrefix + name + (known ? parts[0] : std::string());
    return fit_width(line, room, false);
}

}  // namespace kelvo::tool

// Grouped digits and decimal marks from the user's LC_NUMERIC.
#include "numbers.h"

#include <cstdio>
#include <langinfo.h>
#include <locale.h>

namespace kelvo::tool {
namespace {

// Formats numbers for display, with both separators taken from a single lookup of the user's
// locale. separators() does that lookup on first use and keeps the result for the life of the
// process; grouped and decimal read it, and human_bytes and percent reach it through decimal.
struct Separators {
    std::string thousands = ",";
    std::string decimal = ".";
};

const Separators& separators() {
    static const Separators s = [] {
        Separators out;
        locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
        // An unknown locale in the environment is no error: the defaults stay.
        if (user == static_cast<locale_t>(0)) return out;
        const char* thousands = nl_langinfo_l(THOUSEP, user);
        const char* radix = nl_langinfo_l(RADIXCHAR, user);
        // The assignment copies the text, which must happen before freelocale, as the pointer
        // belongs to the locale.
        if (thousands != nullptr && thousands[0] != 0) out.thousands = thousands;
        if (radix != nullptr && radix[0] != 0) out.decimal = radix;
        freelocale(user);
        return out;
    }();
    return s;
}

}  // namespace

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits remains: 1234567 gets one before
        // the 2 and one before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separators().thousands;
        out += digits[i];
    }
    return out;
}

std::string decimal(double value, int places) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);  // LC_NUMERIC is "C": a '.'
    std::string out = buffer;
    if (std::size_t dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, separators().decimal);
    return out;
}

std::string human_bytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " B";
    // 1023.95 KiB would print as "1024.0 KiB": the next unit says it better.
    if (value >= 1023.95 && unit < 4) {
        // For example, 1048575 bytes are 1023.999 KiB here and come out as "1.0 MiB".
        value /= 1024;
        ++unit;
    }
    return decimal(value, 1) + " " + kUnits[unit];
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    // Converting to double before multiplying keeps a large part from overflowing.
    return decimal(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "%";
}

}  // namespace kelvo::tool

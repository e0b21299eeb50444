// Numbers as people read them: digits in groups of three and the decimal mark of the user's
// locale, sizes in binary units.
//
// The program's own LC_NUMERIC stays "C", so that what it writes for programs (JSON) always
// has a '.'; the user's separators are looked up in the locale the environment names.  Where
// that locale groups no digits (the C locale) they are grouped with ','.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::tool {

// "4,294,967,294" (English), "4 294 967 294" (Polish, with a narrow no-break space).
std::string grouped(std::uint64_t value);

// `value` with `places` decimals and the user's decimal mark: "1.5", "1,5".
std::string decimal(double value, int places);

// "812 B", "12.3 KiB", "1.5 GiB": one decimal from KiB up.
std::string human_bytes(std::uint64_t bytes);

// "42.1%": part of whole, "-" when whole is 0.
std::string percent(std::uint64_t part, std::uint64_t whole);

}  // namespace kelvo::tool

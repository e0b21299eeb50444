// Standard input as the source of a pack.
//
// The library reads it through a reader (kelvo::PlainSource::from_reader): the data may come
// from a pipe, whose size is known only at its end.  A failed read throws std::system_error,
// which the library turns into a read error carrying the system's reason.
#pragma once

#include <cstdint>
#include <optional>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

kelvo::Reader standard_input_reader();

// The bytes left in standard input when it is a regular file (for the progress bar), or nothing.
std::optional<std::uint64_t> standard_input_size();

}  // namespace kelvo::tool

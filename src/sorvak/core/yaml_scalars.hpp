// The typing of plain YAML scalars by the YAML 1.1 rules the configuration and action files
// are written in: null (~, null), booleans (yes/no, on/off, y/n, true/false), integers
// (decimal, 0x, 0o or a leading 0 for octal, 0b, with underscores between digits), floats
// (with a dot or an exponent, .inf, .nan), and texts.
#pragma once

#include "sorvak/core/value.hpp"

#include <optional>
#include <string_view>

namespace sorvak {

// A plain scalar typed by the YAML 1.1 rules.
Value resolve_plain(std::string_view text);

// The integer a plain scalar writes (an int64, or a number with a fraction beyond its range);
// nullopt when it writes none.
std::optional<Value> resolve_integer(std::string_view text);

}  // namespace sorvak

// Pretty-printing of nested mappings for the operator's screen, in the log-literal spelling
// ({'name': 'node-1'}). A mapping or sequence that fits on its line stays on it; a longer one
// puts each item on its own line, indented four more than its parent.
//
//   out << pretty(client.info()) << '\n';
#pragma once

#include "sorvak/core/value.hpp"

#include <string>

namespace sorvak::repomgr {

// Keys keep the order the value holds them in.
std::string pretty(const Value& value, int indent = 4, int width = 80);

}  // namespace sorvak::repomgr

// The yes-or-no question a command asks before it destroys something.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>

namespace sorvak::repomgr {

// Writes "{question} [y/N]: " (or "[Y/n]" when the default is yes) to `out` and reads one
// line. y/yes and n/no in any letter case answer it; an empty line gives `default_answer`;
// anything else says "Error: invalid input" and asks again. End of input counts as no, so a
// command run without a terminal never waits for an answer that cannot come.
bool confirm(std::istream& in, std::ostream& out, std::string_view question,
             bool default_answer = false);

}  // namespace sorvak::repomgr

/*
 * Asks a yes-or-no question on the given streams until it gets a recognised answer, reaches end of
 * input, or gets an empty line, which picks the default.
 */
#include "sorvak/repomgr/confirm.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace sorvak::repomgr {
namespace {

// Trims whitespace at both ends and lowercases, so "  YES\r" becomes "yes". Characters go through
// unsigned char because std::isspace and std::tolower need non-negative values.
std::string normalised(std::string answer) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), blank));
  answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), blank).base(), answer.end());
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer;
}

}  // namespace

bool confirm(std::istream& in, std::ostream& out, std::string_view question,
             bool default_answer) {
  const char* choices = default_answer ? "[Y/n]" : "[y/N]";
  while (true) {
    out << question << ' ' << choices << ": " << std::flush;
    std::string line;
    if (!std::getline(in, line)) {
      // Ends the unanswered prompt's line.
      out << '\n';
      return false;
    }
    const std::string answer = normalised(line);
    if (answer.empty()) return default_answer;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    out << "Error: invalid input\n";
  }
}

}  // namespace sorvak::repomgr

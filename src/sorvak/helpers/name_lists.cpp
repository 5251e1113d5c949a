/*
 * Turns lists of names or values into the text of a log line cut after LISTED_NAMES entries, and
 * reads such a cut line back. info_names and info_values write the INFO line from listed_names or
 * listed_values, and add a DEBUG line with the whole list only when that list was cut.
 * read_cut_listing parses the DEBUG line and rebuilds listed_names from its names to find where
 * the list sits in the INFO line. literal_listing writes a value with one member replaced by an
 * already listed text, and outlined_names gives a shorter head-and-tail form.
 */
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/selection_observer.hpp"

#include <fmt/format.h>

#include <charconv>

namespace sorvak {
namespace {

// Stands in for a list while the value around it is written; a control character can be in
// no name, and the literal writes it escaped, so the written stand-in is found exactly.
constexpr std::string_view kStandIn = "\x01listed\x01";

// Keeps empty pieces: "a,,b" gives a, an empty name and b, "a," ends with an empty name, and an
// empty text gives one empty name.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// With 150 names this writes the literal of names 0 to 99, then " ... and 50 more"; exactly 100
// names are written in full.
std::string listed_names(const std::vector<std::string>& names) {
  if (names.size() <= LISTED_NAMES) return literal(names);
  const std::vector<std::string> first(names.begin(),
                                       names.begin() + static_cast<std::ptrdiff_t>(LISTED_NAMES));
  return fmt::format("{} ... and {} more", literal(first), names.size() - LISTED_NAMES);
}

void info_names(const Logger& log, const std::vector<std::string>& names, std::string_view noun,
                const std::function<std::string(const std::string& listed)>& line) {
  // The DEBUG line is comma-joined without quotes, which is the form read_cut_listing splits back
  // into names.
  log->info("{}", line(listed_names(names)));
  if (names.size() > LISTED_NAMES)
    log->debug("All {} {}: {}", names.size(), noun, fmt::join(names, ","));
}

std::string listed_values(const Value& list) {
  const Array* values = list.if_array();
  if (!values || values->size() <= LISTED_NAMES) return literal(list);
  // Built by hand so that only the first LISTED_NAMES elements are ever written; a non-array or a
  // short array returns literal(list) above.
  std::string text = "[";
  for (size_t i = 0; i < LISTED_NAMES; ++i) {
    if (i > 0) text += ", ";
    text += literal((*values)[i]);
  }
  return fmt::format("{}] ... and {} more", text, values->size() - LISTED_NAMES);
}

void info_values(const Logger& log, const Value& list, std::string_view noun,
                 const std::function<std::string(const std::string& listed)>& line) {
  log->info("{}", line(listed_values(list)));
  const Array* values = list.if_array();
  if (values && values->size() > LISTED_NAMES)
    log->debug("All {} {}: {}", values->size(), noun, literal(list));
}

std::string literal_listing(const Value& value, std::initializer_list<std::string_view> path,
                            std::string_view listed) {
  // Works on a copy, so `value` itself is left untouched. Any key that is missing, or a step that
  // is not an object, gives the plain literal of the whole value.
  Value copy = value;
  Value* here = &copy;
  for (const auto key : path) {
    Object* object = here->if_object();
    here = object ? object->if_contains(key) : nullptr;
    if (!here) return literal(value);
  }
  *here = kStandIn;
  std::string text = literal(copy);
  // The written form of kStandIn, with whatever quoting literal adds, is replaced as a whole, so
  // `listed` appears unquoted in its place.
  const std::string written = literal(kStandIn);
  const size_t at = text.find(written);
  if (at != std::string::npos) text.replace(at, written.size(), listed);
  return text;
}

std::optional<CutListing> read_cut_listing(std::string_view info_line,
                                           std::string_view debug_line) {
  // "All N <noun>: a,b,c"
  constexpr std::string_view kAll = "All ";
  if (debug_line.substr(0, kAll.size()) != kAll) return std::nullopt;
  debug_line.remove_prefix(kAll.size());
  size_t count = 0;
  const char* const last = debug_line.data() + debug_line.size();
  const auto [end, error] = std::from_chars(debug_line.data(), last, count);
  // Trace "All 150 indices: a,b,...": count is 150 and end stops at the space. A count of 100 or
  // less cannot come from a cut list, because info_names writes this line only above LISTED_NAMES.
  if (error != std::errc() || count <= LISTED_NAMES || end == last || *end != ' ')
    return std::nullopt;
  debug_line.remove_prefix(static_cast<size_t>(end - debug_line.data()) + 1);
  const size_t colon = debug_line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  CutListing cut;
  cut.noun = std::string(debug_line.substr(0, colon));
  cut.names = split_commas(debug_line.substr(colon + 2));
  // A name count that differs from N means the line was not written by info_names from these
  // names.
  if (cut.names.size() != count) return std::nullopt;
  const std::string listed = listed_names(cut.names);
  // The last occurrence is taken, so a list text that also appears earlier in the INFO line does
  // not shift before and after.
  const size_t at = info_line.rfind(listed);
  if (at == std::string_view::npos) return std::nullopt;
  cut.before = std::string(info_line.substr(0, at));
  cut.after = std::string(info_line.substr(at + listed.size()));
  return cut;
}

std::string outlined_names(const std::vector<std::string>& names, std::string_view noun,
                           size_t each_end) {
  // With each_end 2 and 10 names, "['a', 'b'" loses its "]" and "'i', 'j']" loses its "["; the
  // count is then appended, as in "(10 indices)". A list of 4 or fewer names is written as its
  // plain literal.
  if (names.size() <= 2 * each_end) return literal(names);
  const auto cut = static_cast<std::ptrdiff_t>(each_end);
  // "['a', 'b'" and "'y', 'z']" around a bare "...".
  std::string text = literal(std::vector<std::string>(names.begin(), names.begin() + cut));
  text.pop_back();
  text += ", ..., ";
  text += literal(std::vector<std::string>(names.end() - cut, names.end())).substr(1);
  return fmt::format("{} ({} {})", text, grouped(names.size()), noun);
}

}  // namespace sorvak

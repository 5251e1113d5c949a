// Lists of index and snapshot names in the lines a person reads. A run over 10,000 indices
// must not write a line of 10,000 names: an INFO line (and a dry-run line) lists the first 100
// and says how many more there are, and a DEBUG line right after it holds every name, so
// nothing is lost to whoever needs the whole list. A list of at most 100 names reads in full,
// and then no DEBUG line follows.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// How many names a log line lists before it cuts the list.
inline constexpr size_t LISTED_NAMES = 100;

// The names as a log line lists them: the literal of all of them ("['a', 'b']") when there
// are at most 100, else the literal of the first 100 followed by " ... and N more".
std::string listed_names(const std::vector<std::string>& names);

// Writes at INFO the line that `line` makes of listed_names(names). When the list was cut,
// "All N <noun>: a,b,c" follows at DEBUG with every name, comma-joined as the cluster takes
// them (no index or snapshot name holds a comma).
void info_names(const Logger& log, const std::vector<std::string>& names, std::string_view noun,
                const std::function<std::string(const std::string& listed)>& line);

// The same for a list of any values (the actions of one alias change, say): `list` is an
// array; its DEBUG line holds the literal of the whole list.
std::string listed_values(const Value& list);
void info_values(const Logger& log, const Value& list, std::string_view noun,
                 const std::function<std::string(const std::string& listed)>& line);

// The literal of `value` in which the member at `path` is written as `listed` (the text
// listed_names gave for it) rather than in full. For a list of at most 100 names this is
// exactly literal(value).
std::string literal_listing(const Value& value, std::initializer_list<std::string_view> path,
                            std::string_view listed);

// A cut line read back from the log: the INFO line's text around the list, and every name
// with the noun, from the DEBUG line that followed it.
struct CutListing {
  std::string before, after;
  std::vector<std::string> names;
  std::string noun;
};

// Pairs an INFO line with the DEBUG line that followed it from the same logger; nullopt when
// the INFO line holds no list that was cut to make it.
std::optional<CutListing> read_cut_listing(std::string_view info_line,
                                           std::string_view debug_line);

// A short outline of a long list: the first and last `each_end` names, "..." between them,
// and the count: "['a', 'b', ..., 'y', 'z'] (10,000 indices)". A list of at most twice
// `each_end` names comes as its plain literal.
std::string outlined_names(const std::vector<std::string>& names, std::string_view noun,
                           size_t each_end = 5);

}  // namespace sorvak

// The decisions the index list and the snapshot list share: ordering by age or by name, the
// comparisons of the age and period filters, and the families of a count pattern. They work on
// names and ages only, so each list keeps its own fetching and its own log lines.
#pragma once

#include "sorvak/core/value.hpp"
#include "sorvak/helpers/regex.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// A name with its age under the list's age key, in epoch seconds.
struct AgedName {
  const std::string* name;
  int64_t age;
};

// Youngest first (ties: descending name) when `reverse`, else oldest first (ascending name).
void order_by_age(std::vector<AgedName>& aged, bool reverse);
// The same, but names of one age keep the order they came in (the snapshot list, whose ties
// follow the cluster's own listing).
void order_by_age_as_listed(std::vector<AgedName>& aged, bool reverse);

// Descending names when `reverse`, else ascending.
std::vector<std::string> order_by_name(std::vector<std::string> names, bool reverse);

// The age filter's test: "older" than the point of reference, or "younger".
inline bool age_matches(int64_t age, int64_t point_of_reference, bool older) {
  return older ? age < point_of_reference : age > point_of_reference;
}

// The period filter's test, both ends included.
inline bool within_period(int64_t age, int64_t start, int64_t end) {
  return start <= age && age <= end;
}

// Names grouped by the text of the one capture group of a count pattern, families in order
// of their text and names in input order inside each; names the pattern does not match are
// given apart. The pattern must have exactly one group: ActionError "No regular expression
// group found in ..." or "More than 1 regular expression group found in ..." otherwise.
// The expression of a count pattern, checked for its one group.
Regex count_pattern_regex(const std::string& pattern);

struct PatternFamilies {
  std::vector<std::vector<std::string>> families;
  std::vector<std::string> unmatched;
};
PatternFamilies families_of(const std::vector<std::string>& names, const std::string& pattern);

// The expression of a pattern filter: `value` put into the template of `kind` (prefix,
// suffix, timestring, regex), a timestring turned into its date expression first. An unknown
// kind fails with InvalidValueError "{kind}: Invalid value for kind"; a null, empty or false
// value with InvalidValueError `empty_value_message` (numbers, 0 among them, are accepted).
Regex pattern_filter_regex(std::string_view kind, const Value& value,
                           const std::string& empty_value_message);

}  // namespace sorvak

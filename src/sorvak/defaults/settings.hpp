// The fixed lists and small tables of the action-file vocabulary: the snapshot actions,
// filtertype names by kind, the default filter list and option block, the pattern kinds, the
// widths of date directives, and the node roles that count as data nodes.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

enum class Lists : unsigned char;  // filter_vocabulary.hpp

// ---- Actions ----

// The options block of an action written without one: the six run-control options with the
// values false, false, false, false, false and null.
Object default_options();

// ---- Filtertypes ----

const std::vector<std::string>& index_filtertypes();
const std::vector<std::string>& snapshot_filtertypes();
// The filtertypes of the filters that run on `list`: one of the two above.
const std::vector<std::string>& filtertypes_for(Lists list);
// Both joined, each name once, in ascending order.
const std::vector<std::string>& all_filtertypes();
bool is_filtertype(std::string_view filtertype);

// The filter list of an action written without filters: the single `none` filter.
Array default_filters();

// Every filter element with the looser rules a list applies when it runs a filter; each is
// optional, `filtertype` is not among them.
std::vector<schema::Key> structural_filter_elements();

// ---- Small tables ----

// The expression a `pattern` filter of each kind matches names against; {0} stands for the
// filter's value (for "timestring", the expression derived from the timestring).
const std::map<std::string, std::string, std::less<>>& regex_map();

// The number of digits each date directive of a timestring stands for.
const std::map<char, int>& date_regex();

// A node with any of these roles is a data node for the shrink action.
inline constexpr std::array<std::string_view, 4> DATA_NODE_ROLES = {"data", "data_content",
                                                                    "data_hot", "data_warm"};

// ---- Command helpers ----

// "Learn more: man PAGE, man PAGE": the help's pointer to the manual pages installed with
// the commands, which describe exactly the installed version.
std::string footer(std::initializer_list<std::string_view> pages);

}  // namespace sorvak

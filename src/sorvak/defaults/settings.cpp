#include "sorvak/defaults/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace sorvak {
namespace {

std::vector<std::string> sorted_union(std::vector<std::string> names,
                                      const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A value of the kinds `accepts` allows, kept exactly as written.
schema::Schema as_written(std::string description, bool (*accepts)(const Value&)) {
  std::string expected = description;
  return schema::custom(std::move(description), [accepts, expected](const Value& v) {
    if (!accepts(v))
      throw schema::Invalid(fmt::format("expected {}, found {}", expected, literal(v)));
    return v;
  });
}

}  // namespace

const std::vector<std::string>& snapshot_actions() {
  static const std::vector<std::string> names = {"delete_snapshots", "restore"};
  return names;
}

bool is_snapshot_action(std::string_view action) { return contains(snapshot_actions(), action); }

Object default_options() {
  return Object{{"allow_ilm_indices", false},
                {"continue_if_exception", false},
                {"disable_action", false},
                {"ignore_empty_list", false},
                {"include_hidden", false},
                {"timeout_override", nullptr}};
}

const std::vector<std::string>& index_filtertypes() {
  static const std::vector<std::string> names = {
      "alias",  "allocated", "age",    "closed",  "count",  "data_stream", "empty", "forcemerged",
      "ilm",    "lumaro",    "none",   "opened",  "pattern", "period",     "space", "shards",
      "size"};
  return names;
}

const std::vector<std::string>& snapshot_filtertypes() {
  static const std::vector<std::string> names = {"age",     "count",  "none",
                                                 "pattern", "period", "state"};
  return names;
}

const std::vector<std::string>& all_filtertypes() {
  static const std::vector<std::string> names =
      sorted_union(index_filtertypes(), snapshot_filtertypes());
  return names;
}

bool is_filtertype(std::string_view filtertype) {
  return contains(all_filtertypes(), filtertype);
}

Array default_filters() { return Array{Object{{"filtertype", "none"}}}; }

std::vector<schema::Key> structural_filter_elements() {
  using namespace schema;
  std::vector<Key> keys;
  auto add_all = [&](std::initializer_list<const char*> names, const Schema& accepted) {
    for (const char* name : names) keys.push_back(optional(name, accepted));
  };
  add_all({"aliases"}, any_of({sequence(), text()}));
  add_all({"allocation_type", "direction", "key", "kind", "pattern", "period_type",
           "shard_filter_behavior", "size_behavior", "source", "state", "threshold_behavior",
           "unit", "unit_count_pattern"},
          text());
  add_all({"count", "max_num_segments", "number_of_shards", "range_from", "range_to",
           "unit_count"},
          integer());
  add_all({"date_from", "date_from_format", "date_to", "date_to_format", "field",
           "stats_result", "timestring", "week_starts_on"},
          text().or_null());
  add_all({"disk_space"}, fraction());
  add_all({"epoch"}, integer().or_null());
  // Accepted as written, without conversion; the filter itself reads them.
  add_all({"exclude", "intersect", "reverse"},
          as_written("null, a boolean, a whole number or a text", [](const Value& v) {
            return v.is_null() || v.is_bool() || v.is_int64() || v.is_uint64() || v.is_string();
          }));
  add_all({"size_threshold"}, number());
  add_all({"use_age"}, truthy());
  add_all({"value"}, as_written("a whole number, a number, a boolean or a text",
                                [](const Value& v) { return v.is_primitive() && !v.is_null(); }));
  return keys;
}

const std::map<std::string, std::string, std::less<>>& regex_map() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"timestring", "^.*{0}.*$"},
      {"regex", "{0}"},
      {"prefix", "^{0}.*$"},
      {"suffix", "^.*{0}$"},
  };
  return table;
}

const std::map<char, int>& date_regex() {
  static const std::map<char, int> table = {
      {'Y', 4}, {'G', 4}, {'y', 2}, {'m', 2}, {'W', 2}, {'V', 2},
      {'U', 2}, {'d', 2}, {'H', 2}, {'M', 2}, {'S', 2}, {'j', 3},
  };
  return table;
}

std::string footer(std::initializer_list<std::string_view> pages) {
  std::vector<std::string> commands;
  for (std::string_view page : pages) commands.push_back(fmt::format("man {}", page));
  return fmt::format("Learn more: {}", fmt::join(commands, ", "));
}

}  // namespace sorvak

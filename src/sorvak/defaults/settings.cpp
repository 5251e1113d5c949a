/*
 * Derives the fixed vocabulary lists from the filter vocabulary's specs and holds a few small
 * lookup tables. Filtertype names are computed per list by testing each spec's `works_on`. They
 * are kept in function-local statics that are built on first use and returned by reference; the
 * joined list is built from the two per-list ones. Each element spec's loose kind is turned into a
 * schema, so that running filters can check their elements with looser rules than the written
 * file.
 */
#include "sorvak/defaults/settings.hpp"

#include "sorvak/defaults/filter_vocabulary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace sorvak {
namespace {

// `names` is taken by value and returned; for example, {"age","none"} joined with {"age","state"}
// gives {"age","none","state"}.
std::vector<std::string> sorted_union(std::vector<std::string> names,
                                      const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A linear search; the lists here are short.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A value of the kinds `accepts` allows, kept exactly as written.
schema::Schema as_written(std::string description, bool (*accepts)(const Value&)) {
  // `description` is moved into custom() below, so the lambda keeps its own copy for the refusal
  // message.
  std::string expected = description;
  return schema::custom(std::move(description), [accepts, expected](const Value& v) {
    if (!accepts(v))
      throw schema::Invalid(fmt::format("expected {}, found {}", expected, literal(v)));
    // The value is returned unchanged: no conversion to the expected kind.
    return v;
  });
}

}  // namespace

Object default_options() {
  return Object{{"allow_ilm_indices", false},
                {"continue_if_exception", false},
                {"disable_action", false},
                {"ignore_empty_list", false},
                {"include_hidden", false},
                {"timeout_override", nullptr}};
}

namespace {

std::vector<std::string> filtertypes_of(Lists list) {
  // Keeps the order of filtertype_specs(), taking each spec whose `works_on` covers `list`.
  std::vector<std::string> names;
  for (const auto& spec : filtertype_specs())
    if (covers(spec.works_on, list)) names.emplace_back(spec.name);
  return names;
}

schema::Schema loose_schema(Loose loose) {
  using namespace schema;
  switch (loose) {
    case Loose::text: return text();
    case Loose::text_or_null: return text().or_null();
    case Loose::whole: return integer();
    case Loose::whole_or_null: return integer().or_null();
    case Loose::fraction: return fraction();
    case Loose::number: return number();
    // Accepted as written, without conversion; the filter itself reads them.
    case Loose::flag_as_written:
      // Fractional numbers are refused here, while whole numbers of either sign width pass.
      return as_written("null, a boolean, a whole number or a text", [](const Value& v) {
        return v.is_null() || v.is_bool() || v.is_int64() || v.is_uint64() || v.is_string();
      });
    case Loose::truthy: return truthy();
    case Loose::value_as_written:
      // Any primitive except null passes, fractional numbers included.
      return as_written("a whole number, a number, a boolean or a text",
                        [](const Value& v) { return v.is_primitive() && !v.is_null(); });
    case Loose::sequence_or_text: return any_of({sequence(), text()});
  }
  // Only reached for a value outside the listed enumerators; it accepts anything.
  return any();
}

}  // namespace

const std::vector<std::string>& index_filtertypes() {
  // Built once on the first call; C++ guarantees that the initialization of a local static happens
  // only once, even across threads.
  static const std::vector<std::string> names = filtertypes_of(Lists::indices);
  return names;
}

const std::vector<std::string>& snapshot_filtertypes() {
  static const std::vector<std::string> names = filtertypes_of(Lists::snapshots);
  return names;
}

const std::vector<std::string>& filtertypes_for(Lists list) {
  // Any list other than snapshots gets the index filtertypes.
  return list == Lists::snapshots ? snapshot_filtertypes() : index_filtertypes();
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
  std::vector<schema::Key> keys;
  // Several specs may share one element name; only the first of each name is kept, so its loose
  // kind decides.
  for (const auto& spec : element_specs()) {
    const bool seen = std::any_of(keys.begin(), keys.end(),
                                  [&](const schema::Key& key) { return key.name == spec.name; });
    if (!seen) keys.push_back(schema::optional(std::string(spec.name), loose_schema(spec.loose)));
  }
  return keys;
}

const std::map<std::string, std::string, std::less<>>& regex_map() {
  // `{0}` is a format placeholder that the caller fills with the escaped value or the derived
  // timestring expression.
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

// For example, footer({"a", "b"}) gives "Learn more: man a, man b".
std::string footer(std::initializer_list<std::string_view> pages) {
  std::vector<std::string> commands;
  for (std::string_view page : pages) commands.push_back(fmt::format("man {}", page));
  return fmt::format("Learn more: {}", fmt::join(commands, ", "));
}

}  // namespace sorvak

#include "sorvak/helpers/action_validation.hpp"

#include "sorvak/connection/schema_check.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/utf8.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/validators/actions.hpp"
#include "sorvak/validators/filter_functions.hpp"
#include "sorvak/validators/options.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

bool takes_no_filters(std::string_view action) {
  return action == "cluster_routing" || action == "create_index" || action == "rollover";
}

// The `add` or `remove` block of an alias action, reduced to its checked filters.
Object alias_block(const std::string& action, const std::string& where, const char* block,
                   const Value& written) {
  std::string what = fmt::format("\"{}\" filters", block);
  std::string filters_where = where + ", \"filters\"";
  using namespace schema;
  SchemaCheck(written, mapping({required("filters", any())}).allow_extra(), what, filters_where)
      .result();
  Value filters = SchemaCheck(written.at("filters"), validfilters(action, where), what,
                              filters_where)
                      .result();
  return Object{{"filters", std::move(filters)}};
}

std::string text_of(const Value& value) {
  return value.is_string() ? std::string(value.get_string()) : to_text(value);
}

const Value* present(const Object& filter, std::string_view key) {
  const Value* value = filter.if_contains(key);
  return value && !value->is_null() ? value : nullptr;
}

// Compiles every expression one filter will use, so that a bad pattern in a late action stops
// the run before an early one has changed anything.
void check_filter_patterns(const Object& filter) {
  const std::string filtertype = present(filter, "filtertype") ? text_of(filter.at("filtertype")) : "";
  if (filtertype == "pattern") {
    const Value* kind = present(filter, "kind");
    const Value* value = present(filter, "value");
    // An unknown kind or an empty value is the filter's own refusal, at run time.
    const bool known = kind && regex_map().count(text_of(*kind)) > 0;
    const bool empty = !value || (value->is_string() && value->get_string().empty()) ||
                       (value->is_bool() && !value->get_bool());
    if (known && !empty) pattern_filter_regex(text_of(*kind), *value, "");
  }
  if (const Value* timestring = present(filter, "timestring"))
    TimestringSearch{text_of(*timestring)};
  if (const Value* pattern = present(filter, "unit_count_pattern")) Regex{text_of(*pattern)};
  if (filtertype == "count")
    if (const Value* pattern = present(filter, "pattern")) count_pattern_regex(text_of(*pattern));
}

void check_patterns(const std::string& where, const Value& filters) {
  if (!filters.is_array()) return;
  const Array& list = filters.get_array();
  for (size_t number = 0; number < list.size(); ++number) {
    if (!list[number].is_object()) continue;
    try {
      check_filter_patterns(list[number].get_object());
    } catch (const Error& failure) {
      throw ConfigurationError(fmt::format("{}, filter #{}: {}", where, number, failure.what()));
    }
  }
}

// Names and patterns go to the cluster and into log lines that promise UTF-8; the reader
// refuses invalid bytes in the file, but an environment variable can still bring some in.
void check_utf8(const Value& value, const std::string& path) {
  const auto refuse = [&](std::string_view text) {
    throw ConfigurationError(fmt::format("{}: invalid UTF-8 in {}", path,
                                         literal(Value(replace_invalid_utf8(text)))));
  };
  if (value.is_string()) {
    if (first_invalid_utf8(value.get_string())) refuse(value.get_string());
  } else if (value.is_array()) {
    size_t number = 0;
    for (const auto& item : value.get_array()) check_utf8(item, fmt::format("{}[{}]", path, number++));
  } else if (value.is_object()) {
    for (const auto& item : value.get_object()) {
      if (first_invalid_utf8(item.key())) refuse(item.key());
      check_utf8(item.value(), fmt::format("{}, \"{}\"", path, std::string(item.key())));
    }
  }
}

Object validate_action(std::string_view id, const Value& written) {
  std::string where = fmt::format("Action ID \"{}\"", id);
  SchemaCheck(written, valid_action(), "action type", where).result();
  std::string action(written.at("action").get_string());
  Object checked = SchemaCheck(written, structure(action), "structure", where).result().as_object();
  where += fmt::format(", action \"{}\"", action);

  const Object& written_options = checked.at("options").as_object();
  Value options = SchemaCheck(prune_nones(written_options), get_schema(action), "options",
                              where)
                      .result();
  if (action == "reindex")
    if (const Value* remote_filters = written_options.if_contains("remote_filters")) {
      Value filters = SchemaCheck(*remote_filters, validfilters(action, where), "remote_filters",
                                  where + ", \"remote_filters\"")
                          .result();
      validate_filters(action, filters);
      check_patterns(where + ", \"remote_filters\"", filters);
      options.as_object()["remote_filters"] = std::move(filters);
    }

  Object clean{{"action", action},
               {"description", checked.at("description")},
               {"options", std::move(options)}};
  if (action == "alias") {
    for (const char* block : {"add", "remove"})
      if (const Value* written_block = checked.if_contains(block)) {
        clean[block] = alias_block(action, where, block, *written_block);
        check_patterns(fmt::format("{}, \"{}\"", where, block), clean[block].at("filters"));
      }
  } else if (!takes_no_filters(action)) {
    Value filters = SchemaCheck(checked.at("filters"), validfilters(action, where), "filters",
                                where + ", \"filters\"")
                        .result();
    validate_filters(action, filters);
    check_patterns(where, filters);
    clean["filters"] = std::move(filters);
  }
  return clean;
}

}  // namespace

Value validate_actions(const Value& data) {
  check_utf8(data, "Actions File");
  Value document = SchemaCheck(data, root(), "Actions File", "root").result();
  Object actions;
  for (const auto& entry : document.at("actions").as_object())
    actions[entry.key()] = validate_action(entry.key(), entry.value());
  return Object{{"actions", std::move(actions)}};
}

const Value& validate_filters(std::string_view action, const Value& filters) {
  const auto& allowed = is_snapshot_action(action) ? snapshot_filtertypes() : index_filtertypes();
  if (!filters.is_array()) return filters;
  for (const auto& filter : filters.get_array()) {
    const Value* name = filter.is_object() ? filter.get_object().if_contains("filtertype") : nullptr;
    std::string filtertype = name && name->is_string() ? std::string(name->get_string())
                                                       : (name ? to_text(*name) : "");
    if (std::find(allowed.begin(), allowed.end(), filtertype) == allowed.end())
      throw ConfigurationError(fmt::format(
          "\"{}\" filtertype is not compatible with action \"{}\"", filtertype, action));
  }
  return filters;
}

}  // namespace sorvak

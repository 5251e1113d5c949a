#include "sorvak/helpers/action_validation.hpp"

#include "sorvak/connection/schema_check.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/settings.hpp"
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
      options.as_object()["remote_filters"] = std::move(filters);
    }

  Object clean{{"action", action},
               {"description", checked.at("description")},
               {"options", std::move(options)}};
  if (action == "alias") {
    for (const char* block : {"add", "remove"})
      if (const Value* written_block = checked.if_contains(block))
        clean[block] = alias_block(action, where, block, *written_block);
  } else if (!takes_no_filters(action)) {
    Value filters = SchemaCheck(checked.at("filters"), validfilters(action, where), "filters",
                                where + ", \"filters\"")
                        .result();
    validate_filters(action, filters);
    clean["filters"] = std::move(filters);
  }
  return clean;
}

}  // namespace

Value validate_actions(const Value& data) {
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

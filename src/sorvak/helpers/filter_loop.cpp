/*
 * Holds the non-template steps of run_filters. They find the filter list, check and convert one
 * written filter against the structural schema, and check each remaining element against the
 * vocabulary.
 */
#include "sorvak/helpers/filter_loop.hpp"

#include "sorvak/core/schema_check.hpp"
#include "sorvak/validators/filter_functions.hpp"


namespace sorvak::filter_loop {

const Array* filters_of(const Object& filter_dict, const Logger& log) {
  const Value* filters = filter_dict.if_contains("filters");
  // A missing key, a value that is not a sequence and an empty sequence all mean no filters.
  if (!filters || !filters->is_array() || filters->get_array().empty()) {
    log->info("No filters in config.  Returning unaltered object.");
    return nullptr;
  }
  if (log->should_log(spdlog::level::debug)) log->debug("All filters: {}", literal(*filters));
  return &filters->get_array();
}

std::pair<Object, std::string> checked_element(const Value& written, const FilterLoopRules& rules,
                                               const Logger& log) {
  // Built once, on first use, and shared by every later call.
  static const schema::Schema structure = filterstructure();
  const bool debug = log->should_log(spdlog::level::debug);
  if (debug) log->debug("Un-parsed filter args: {}", literal(written));
  Value parsed = SchemaCheck(written, structure, "filter", rules.where).result();
  if (debug) log->debug("Parsed filter args: {}", literal(parsed));
  // The filter reads the values as the schema converted them ("30" a whole number 30).
  Object element = std::move(parsed.as_object());
  std::string filtertype = to_text(element["filtertype"]);
  // Removed so check_elements tests only the arguments and the filter methods never see it.
  element.erase("filtertype");
  return {std::move(element), std::move(filtertype)};
}

void check_elements(const Object& element, const std::string& filtertype,
                    const FilterLoopRules& rules) {
  for (const auto& kv : element)
    if (!filter_takes(filtertype, rules.list, kv.key())) rules.unknown_element(filtertype, kv.key());
}

}  // namespace sorvak::filter_loop

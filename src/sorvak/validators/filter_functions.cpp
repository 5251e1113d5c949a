/*
 * Checks the filters of an action. validfilters walks the written sequence, rejecting
 * non-mappings, a missing filtertype and unknown filtertypes itself. It then checks each filter
 * against singlefilter, whose keys depend on the filtertype and on whether the filters run on
 * indices or snapshots. filterstructure instead declares every structural element at once,
 * whatever the filtertype.
 */
#include "sorvak/validators/filter_functions.hpp"

#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/filtertypes.hpp"
#include "sorvak/defaults/settings.hpp"

#include <fmt/format.h>

namespace sorvak {

using namespace schema;

std::string filtertype_message() {
  return "filtertype must be one of " + literal(all_filtertypes());
}

Key filtertype() {
  // A non-string value gets the list of filtertypes without a suggestion.
  Schema name = custom("one of the filtertype names", [](const Value& value) {
    if (!value.is_string() || !is_filtertype(value.get_string())) {
      throw Invalid(filtertype_message() +
                    (value.is_string() ? did_you_mean(value.get_string(), all_filtertypes(), true)
                                       : ""));
    }
    return value;
  });
  return required("filtertype", name);
}

Schema filterstructure() {
  std::vector<Key> keys = {filtertype()};
  for (auto& key : structural_filter_elements()) keys.push_back(std::move(key));
  return mapping(std::move(keys));
}

Schema singlefilter(Lists list, const Object& filter) {
  std::vector<Key> keys = {filtertype()};
  const Value* name = filter.if_contains("filtertype");
  // When elements_of gives nothing, the schema declares only the `filtertype` key.
  if (name && name->is_string())
    if (auto elements = filtertypes::elements_of(name->get_string(), list, filter))
      for (auto& key : *elements) keys.push_back(std::move(key));
  return mapping(std::move(keys));
}

Schema validfilters(Lists list, std::string location, const Positions* positions,
                    DocPath path) {
  // `positions` is captured as a pointer, so what it points to must outlive the schema.
  return custom("a sequence of filters", [list, location, positions,
                                          path](const Value& filters) -> Value {
    static const Logger log = get_logger("sorvak.validators.filter_functions");
    if (!filters.is_array())
      throw Invalid(fmt::format("expected a sequence of filters, found {}", literal(filters)));
    Array checked;
    checked.reserve(filters.get_array().size());
    size_t index = 0;
    for (const auto& written : filters.get_array()) {
      // The path is relative to the sequence; it is joined to `path` only where a file position is
      // looked up.
      const DocPath item = DocPath().item(index);
      if (!written.is_object())
        throw Invalid(fmt::format("filter #{} must be a mapping, found {}", index,
                                  literal(written)),
                      item);
      // The pruned copy is what gets checked and returned; the written filter appears only in the
      // `where` text.
      Object filter = prune_nones(written.get_object());
      const Value* name = filter.if_contains("filtertype");
      // A missing filtertype raises ConfigurationError with the file position, rather than a
      // schema refusal.
      if (!name)
        throw ConfigurationError("Missing key \"filtertype\"" +
                                 position_suffix(positions, path.then(item)));
      if (!name->is_string() || !is_filtertype(name->get_string()))
        throw Invalid(filtertype_message() +
                          (name->is_string()
                               ? did_you_mean(name->get_string(), all_filtertypes(), true)
                               : ""),
                      item.key("filtertype"));
      std::string where = fmt::format("{}, filter #{}: {}", location, index, literal(written));
      Value result = SchemaCheck(filter, singlefilter(list, filter), "filter", where)
                         .located(positions, path.then(item))
                         .result();
      // The level test avoids building the literal text when debug logging is off.
      if (log->should_log(spdlog::level::debug))
        log->debug("Filter #{}: {}", index, literal(result));
      checked.push_back(std::move(result));
      // Indices are zero-based in every message, so the first filter is "filter #0".
      ++index;
    }
    // The checked filters replace the written sequence, in the written order.
    return checked;
  });
}

}  // namespace sorvak

/*
 * Builds, for one filtertype on one working list, the list of schema keys its action-file entry is
 * checked against. elements_of takes the filtertype's rows checked for that list, giving exclude
 * the filtertype's own default. For filtertypes with an age rule it then adds source,
 * stats_result, field and timestring, whose required-ness depends on the source and use_age
 * already written in the config. For age it logs the resulting list at debug level.
 */
#include "sorvak/defaults/filtertypes.hpp"

#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/defaults/settings.hpp"

namespace sorvak::filtertypes {
namespace {

// Truth of a value as written: any non-empty text counts, "false" included.
bool written_truth(const Value* value) {
  // An absent key counts as false, so a missing use_age leaves source optional for count and
  // space.
  if (!value) return false;
  switch (value->kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return value->get_bool();
    case json::kind::int64: return value->get_int64() != 0;
    case json::kind::uint64: return value->get_uint64() != 0;
    case json::kind::double_: return value->get_double() != 0.0;
    // Any non-empty string is true: use_age: "false" still makes source required.
    case json::kind::string: return !value->get_string().empty();
    case json::kind::array: return !value->get_array().empty();
    case json::kind::object: return !value->get_object().empty();
  }
  return false;
}

// The source key is built here instead of from its kElements row, because its choices and
// required-ness depend on the list and the config.
schema::Key source_key(bool index_action, bool required) {
  // A snapshot has no documents whose timestamps field_stats could read.
  std::vector<Value> accepted = choice_texts<AgeSource>();
  // Drops the last text of ClosedSet<AgeSource>, which is field_stats; this relies on field_stats
  // staying last there.
  if (!index_action) accepted.pop_back();
  schema::Schema schema = schema::text().choices(std::move(accepted));
  if (required) return schema::required("source", std::move(schema));
  return schema::optional("source", std::move(schema));
}

schema::Key timestring_key(bool required) {
  if (required) return schema::required("timestring", schema::text());
  // An optional timestring accepts null and defaults to null, while an optional field below gets
  // neither.
  return schema::optional("timestring", schema::text().or_null(), nullptr);
}

schema::Key field_key(bool required) {
  if (required) return schema::required("field", schema::text());
  return schema::optional("field", schema::text());
}

// The date elements of the age-based filtertypes.
void add_age_elements(Elements& out, bool index_action, const Object& config,
                      bool source_required) {
  // `source` comes first, followed by stats_result, which only indices get, is never required and
  // takes its row's default.
  out.push_back(source_key(index_action, source_required));
  if (index_action) {
    const ElementSpec& stats = element_spec("stats_result");
    out.push_back(element_key(stats, false, fallback_value(stats.fallback)));
  }
  const Value* source = config.if_contains("source");
  // With no source written, field and timestring are both added as optional, even when source
  // itself is required.
  if (!source) {
    out.push_back(field_key(false));
    out.push_back(timestring_key(false));
    return;
  }
  // With source name, only a required timestring follows; field is not added at all.
  if (source->is_string() && source->get_string() == name_of(AgeSource::name)) {
    out.push_back(timestring_key(true));
    return;
  }
  // Field is required only for a source that is exactly the text field_stats; creation_date or a
  // non-string leaves it optional. Snapshot lists never get field.
  if (index_action)
    out.push_back(field_key(source->is_string() &&
                            source->get_string() == name_of(AgeSource::field_stats)));
  out.push_back(timestring_key(false));
}

// The element list as the DEBUG line shows it: name and what it accepts.
Value describe(const Elements& elements) {
  Object out;
  // Keys are named by their written names, so a later key with the same name replaces an earlier
  // one in the shown object.
  for (const auto& key : elements)
    out[key.name] = (key.required ? "required: " : "optional: ") + key.schema.describe();
  return out;
}

}  // namespace

std::optional<Elements> elements_of(std::string_view filtertype, Lists list, const Object& config) {
  const FiltertypeSpec* spec = find_filtertype(filtertype);
  // An unknown filtertype gives nullopt, not an empty list; "none" gives an empty list.
  if (!spec) return std::nullopt;
  const bool index_action = list == Lists::indices;
  Elements out;
  for (const auto& element : spec->elements) {
    // Rows whose checked column excludes this list are left out of the schema, so the action file
    // refuses them.
    if (!covers(element.checked, list)) continue;
    const ElementSpec& row = element_spec(element.id);
    const std::optional<Value> fallback =
        row.name == "exclude" ? Value(spec->exclude_default) : fallback_value(row.fallback);
    out.push_back(element_key(row, row.required, fallback));
  }
  if (spec->age == AgeRule::none) return out;
  // Age and period always require source; count and space require it only when use_age is written
  // truthy.
  const bool source_required = spec->age == AgeRule::source_required ||
                               written_truth(config.if_contains("use_age"));
  add_age_elements(out, index_action, config, source_required);
  if (filtertype == "age") {
    // The logger is created once, on the first age call.
    static const Logger log = get_logger("sorvak.defaults.filtertypes.age");
    // This guard keeps describe from building the element object unless debug output is on.
    if (log->should_log(spdlog::level::debug))
      log->debug("AGE FILTER = {}", literal(describe(out)));
  }
  return out;
}

}  // namespace sorvak::filtertypes

#include "sorvak/defaults/filtertypes.hpp"

#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/filter_elements.hpp"
#include "sorvak/defaults/settings.hpp"

#include <map>

namespace sorvak::filtertypes {
namespace {

namespace fe = filter_elements;

// Truth of a value as written: any non-empty text counts, "false" included.
bool written_truth(const Value* value) {
  if (!value) return false;
  switch (value->kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return value->get_bool();
    case json::kind::int64: return value->get_int64() != 0;
    case json::kind::uint64: return value->get_uint64() != 0;
    case json::kind::double_: return value->get_double() != 0.0;
    case json::kind::string: return !value->get_string().empty();
    case json::kind::array: return !value->get_array().empty();
    case json::kind::object: return !value->get_object().empty();
  }
  return false;
}

// The date elements of the age-based filtertypes.
Elements age_elements(std::string_view action, const Object& config, bool source_required) {
  bool index_action = !is_snapshot_action(action);
  Elements out;
  out.push_back(fe::source(action, source_required));
  if (index_action) out.push_back(fe::stats_result());
  const Value* source = config.if_contains("source");
  if (!source) {
    out.push_back(fe::field(false));
    out.push_back(fe::timestring(false));
    return out;
  }
  if (source->is_string() && source->get_string() == "name") {
    out.push_back(fe::timestring(true));
    return out;
  }
  if (index_action)
    out.push_back(fe::field(source->is_string() && source->get_string() == "field_stats"));
  out.push_back(fe::timestring(false));
  return out;
}

// The element list as the DEBUG line shows it: name and what it accepts.
Value describe(const Elements& elements) {
  Object out;
  for (const auto& key : elements)
    out[key.name] = (key.required ? "required: " : "optional: ") + key.schema.describe();
  return out;
}

Elements append(Elements first, Elements more) {
  for (auto& key : more) first.push_back(std::move(key));
  return first;
}

}  // namespace

Elements age(std::string_view action, const Object& config) {
  static const Logger log = get_logger("sorvak.defaults.filtertypes.age");
  Elements out = append({fe::direction(), fe::unit(), fe::unit_count(), fe::unit_count_pattern(),
                         fe::epoch(), fe::exclude(false)},
                        age_elements(action, config, true));
  if (log->should_log(spdlog::level::debug)) log->debug("AGE FILTER = {}", literal(describe(out)));
  return out;
}

Elements alias(std::string_view, const Object&) { return {fe::aliases(), fe::exclude(false)}; }

Elements allocated(std::string_view, const Object&) {
  return {fe::key(), fe::value(), fe::allocation_type(), fe::exclude(true)};
}

Elements closed(std::string_view, const Object&) { return {fe::exclude(true)}; }

Elements count(std::string_view action, const Object& config) {
  return append({fe::count(), fe::use_age(), fe::pattern(), fe::reverse(), fe::exclude(true)},
                age_elements(action, config, written_truth(config.if_contains("use_age"))));
}

Elements data_stream(std::string_view, const Object&) {
  return {fe::stream_value(), fe::exclude(false)};
}

Elements empty(std::string_view, const Object&) { return {fe::exclude(false)}; }

Elements forcemerged(std::string_view, const Object&) {
  return {fe::max_num_segments(), fe::exclude(true)};
}

Elements ilm(std::string_view, const Object&) { return {fe::exclude(true)}; }
Elements lumaro(std::string_view, const Object&) { return {fe::exclude(true)}; }
Elements none(std::string_view, const Object&) { return {}; }
Elements opened(std::string_view, const Object&) { return {fe::exclude(true)}; }

Elements pattern(std::string_view, const Object&) {
  return {fe::kind(), fe::value(), fe::exclude(false)};
}

Elements period(std::string_view action, const Object& config) {
  Elements out = {fe::unit(),          fe::range_from(),     fe::range_to(),
                  fe::week_starts_on(), fe::epoch(),          fe::exclude(false),
                  fe::period_type(),   fe::date_from(),      fe::date_from_format(),
                  fe::date_to(),       fe::date_to_format()};
  if (!is_snapshot_action(action)) out.push_back(fe::intersect());
  return append(std::move(out), age_elements(action, config, true));
}

Elements shards(std::string_view, const Object&) {
  return {fe::number_of_shards(), fe::shard_filter_behavior(), fe::exclude(false)};
}

Elements size(std::string_view, const Object&) {
  return {fe::size_threshold(), fe::threshold_behavior(), fe::size_behavior(),
          fe::exclude(false)};
}

Elements space(std::string_view action, const Object& config) {
  return append({fe::disk_space(), fe::reverse(), fe::use_age(), fe::exclude(false),
                 fe::threshold_behavior()},
                age_elements(action, config, written_truth(config.if_contains("use_age"))));
}

Elements state(std::string_view, const Object&) { return {fe::state(), fe::exclude(false)}; }

std::optional<Elements> elements_of(std::string_view filtertype, std::string_view action,
                                    const Object& config) {
  using Builder = Elements (*)(std::string_view, const Object&);
  static const std::map<std::string_view, Builder> builders = {
      {"age", age},         {"alias", alias},   {"allocated", allocated},
      {"closed", closed},   {"count", count},   {"data_stream", data_stream},
      {"empty", empty},
      {"forcemerged", forcemerged}, {"ilm", ilm}, {"lumaro", lumaro},
      {"none", none},       {"opened", opened}, {"pattern", pattern},
      {"period", period},   {"shards", shards}, {"size", size},
      {"space", space},     {"state", state},
  };
  auto found = builders.find(filtertype);
  if (found == builders.end()) return std::nullopt;
  return found->second(action, config);
}

}  // namespace sorvak::filtertypes

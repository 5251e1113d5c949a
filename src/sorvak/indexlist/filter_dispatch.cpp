// Applying a filter list: each element is checked against the structural filter schema and
// handed, as arguments, to the filter method its filtertype names.
#include "sorvak/connection/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"
#include "sorvak/validators/filter_functions.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

// Reads the keys of one filter element as the method's arguments. A null value counts as
// absent, so the method's own default applies.
class FilterArgs {
 public:
  FilterArgs(const Object& element, std::string_view filtertype)
      : element_(element), filtertype_(filtertype) {}

  const Value* get(std::string_view key) const {
    const Value* v = element_.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }

  std::optional<std::string> text(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return std::nullopt;
    return to_text(*v);
  }
  std::string text(std::string_view key, std::string_view fallback) const {
    return text(key).value_or(std::string(fallback));
  }

  std::optional<int64_t> whole(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
    // Range first: casting a double beyond int64 (or NaN) is undefined.
    if (v->is_double() && std::fabs(v->get_double()) < 9.2e18 &&
        v->get_double() == std::trunc(v->get_double()))
      return static_cast<int64_t>(v->get_double());
    if (v->is_string()) {
      const auto& s = v->get_string();
      int64_t out = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec == std::errc() && ptr == s.data() + s.size()) return out;
    }
    wrong(key, "a whole number", *v);
  }

  std::optional<double> number(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return std::nullopt;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    if (v->is_string()) {
      try {
        size_t used = 0;
        const std::string s(v->get_string());
        double d = std::stod(s, &used);
        if (used == s.size()) return d;
      } catch (const std::exception&) {
      }
    }
    wrong(key, "a number", *v);
  }

  bool flag(std::string_view key, bool fallback) const {
    const Value* v = get(key);
    if (!v) return fallback;
    if (v->is_bool()) return v->get_bool();
    if (v->is_int64()) return v->get_int64() != 0;
    if (v->is_uint64()) return v->get_uint64() != 0;
    if (v->is_double()) return v->get_double() != 0;
    if (v->is_string()) {
      if (auto word = schema::boolean_word(v->get_string())) return *word;
      return !v->get_string().empty();
    }
    if (v->is_array()) return !v->get_array().empty();
    return !v->get_object().empty();
  }

  Value value(std::string_view key) const {
    const Value* v = get(key);
    return v ? *v : Value();
  }

  std::vector<std::string> names(std::string_view key) const {
    std::vector<std::string> out;
    const Value* v = get(key);
    if (!v) return out;
    if (!v->is_array()) {
      out.push_back(to_text(*v));
      return out;
    }
    for (const auto& item : v->get_array()) out.push_back(to_text(item));
    return out;
  }

 private:
  [[noreturn]] void wrong(std::string_view key, std::string_view expected, const Value& v) const {
    throw InvalidTypeError(fmt::format("Filter \"{}\": \"{}\" must be {}, not {}", filtertype_,
                                       key, expected, literal(v)));
  }

  const Object& element_;
  std::string filtertype_;
};

// The age elements shared by age, count, period and space.
template <class Args>
void read_age_source(const FilterArgs& a, Args& out) {
  if (auto v = a.text("source")) out.source = *v;
  out.timestring = a.text("timestring");
  out.field = a.text("field");
  if (auto v = a.text("stats_result")) out.stats_result = *v;
}

struct Method {
  std::vector<std::string_view> params;
  std::function<void(IndexList&, const FilterArgs&)> call;
};

const std::map<std::string, Method, std::less<>>& dispatch_table() {
  using L = IndexList;
  using A = FilterArgs;
  static const std::map<std::string, Method, std::less<>> table = {
      {"alias", {{"aliases", "exclude"}, [](L& l, const A& a) {
         l.filter_by_alias(a.names("aliases"), a.flag("exclude", false));
       }}},
      {"age", {{"source", "direction", "timestring", "unit", "unit_count", "field", "stats_result",
                "epoch", "exclude", "unit_count_pattern"},
               [](L& l, const A& a) {
                 AgeFilterArgs args;
                 read_age_source(a, args);
                 args.direction = a.text("direction");
                 args.unit = a.text("unit");
                 args.unit_count = a.whole("unit_count");
                 args.epoch = a.whole("epoch");
                 args.exclude = a.flag("exclude", false);
                 args.unit_count_pattern = a.text("unit_count_pattern");
                 l.filter_by_age(args);
               }}},
      {"allocated", {{"key", "value", "allocation_type", "exclude"}, [](L& l, const A& a) {
         l.filter_allocated(a.text("key"), a.text("value"), a.text("allocation_type", "require"),
                            a.flag("exclude", true));
       }}},
      {"closed", {{"exclude"}, [](L& l, const A& a) { l.filter_closed(a.flag("exclude", true)); }}},
      {"count", {{"count", "reverse", "use_age", "pattern", "source", "timestring", "field",
                  "stats_result", "exclude"},
                 [](L& l, const A& a) {
                   CountFilterArgs args;
                   read_age_source(a, args);
                   args.count = a.whole("count");
                   args.reverse = a.flag("reverse", true);
                   args.use_age = a.flag("use_age", false);
                   args.pattern = a.text("pattern");
                   args.exclude = a.flag("exclude", true);
                   l.filter_by_count(args);
                 }}},
      {"empty", {{"exclude"}, [](L& l, const A& a) { l.filter_empty(a.flag("exclude", true)); }}},
      {"forcemerged", {{"max_num_segments", "exclude"}, [](L& l, const A& a) {
         l.filter_forceMerged(a.whole("max_num_segments"), a.flag("exclude", true));
       }}},
      {"ilm", {{"exclude"}, [](L& l, const A& a) { l.filter_ilm(a.flag("exclude", true)); }}},
      {"lumaro", {{"exclude"}, [](L& l, const A& a) { l.filter_lumaro(a.flag("exclude", true)); }}},
      {"none", {{}, [](L& l, const A&) { l.filter_none(); }}},
      {"opened", {{"exclude"}, [](L& l, const A& a) { l.filter_opened(a.flag("exclude", true)); }}},
      {"period", {{"period_type", "source", "range_from", "range_to", "date_from", "date_to",
                   "date_from_format", "date_to_format", "timestring", "unit", "field",
                   "stats_result", "intersect", "week_starts_on", "epoch", "exclude"},
                  [](L& l, const A& a) {
                    PeriodFilterArgs args;
                    read_age_source(a, args);
                    if (auto v = a.text("period_type")) args.period_type = *v;
                    args.range_from = a.whole("range_from");
                    args.range_to = a.whole("range_to");
                    args.date_from = a.text("date_from");
                    args.date_to = a.text("date_to");
                    args.date_from_format = a.text("date_from_format");
                    args.date_to_format = a.text("date_to_format");
                    args.unit = a.text("unit");
                    args.intersect = a.flag("intersect", false);
                    if (auto v = a.text("week_starts_on")) args.week_starts_on = *v;
                    args.epoch = a.whole("epoch");
                    args.exclude = a.flag("exclude", false);
                    l.filter_period(args);
                  }}},
      {"pattern", {{"kind", "value", "exclude"}, [](L& l, const A& a) {
         l.filter_by_regex(a.text("kind", "None"), a.value("value"), a.flag("exclude", false));
       }}},
      {"space", {{"disk_space", "reverse", "use_age", "source", "timestring", "field",
                  "stats_result", "exclude", "threshold_behavior"},
                 [](L& l, const A& a) {
                   SpaceFilterArgs args;
                   read_age_source(a, args);
                   args.disk_space = a.number("disk_space");
                   args.reverse = a.flag("reverse", true);
                   args.use_age = a.flag("use_age", false);
                   args.exclude = a.flag("exclude", false);
                   if (auto v = a.text("threshold_behavior")) args.threshold_behavior = *v;
                   l.filter_by_space(args);
                 }}},
      {"shards", {{"number_of_shards", "shard_filter_behavior", "exclude"}, [](L& l, const A& a) {
         l.filter_by_shards(a.whole("number_of_shards"),
                            a.text("shard_filter_behavior", "greater_than"),
                            a.flag("exclude", false));
       }}},
      {"size", {{"size_threshold", "threshold_behavior", "exclude", "size_behavior"},
                [](L& l, const A& a) {
                  l.filter_by_size(a.number("size_threshold"),
                                   a.text("threshold_behavior", "greater_than"),
                                   a.flag("exclude", false), a.text("size_behavior", "primary"));
                }}},
  };
  return table;
}

}  // namespace

void IndexList::iterate_filters(const Object& filter_dict) {
  log()->debug("Iterating over a list of filters");
  const Value* filters = filter_dict.if_contains("filters");
  if (!filters || !filters->is_array() || filters->get_array().empty()) {
    log()->info("No filters in config.  Returning unaltered object.");
    return;
  }
  if (debug_on()) log()->debug("All filters: {}", literal(*filters));
  static const schema::Schema structure = filterstructure();
  for (const auto& written : filters->get_array()) {
    if (debug_on()) {
      log()->debug("Top of the loop: {}", literal(indices()));
      log()->debug("Un-parsed filter args: {}", literal(written));
    }
    Value parsed = SchemaCheck(written, structure, "filter", "IndexList.iterate_filters").result();
    if (debug_on()) log()->debug("Parsed filter args: {}", literal(parsed));

    Object element = written.get_object();
    const std::string filtertype = to_text(element["filtertype"]);
    element.erase("filtertype");
    const auto& table = dispatch_table();
    auto method = table.find(filtertype);
    if (method == table.end())
      throw ConfigurationError(
          fmt::format("Filtertype \"{}\" applies to snapshots, not to indices", filtertype));
    for (const auto& kv : element) {
      const auto& params = method->second.params;
      if (std::find(params.begin(), params.end(), std::string_view(kv.key())) == params.end())
        throw ConfigurationError(fmt::format("Filter \"{}\" does not take the element \"{}\"",
                                             filtertype, std::string_view(kv.key())));
    }
    const bool has_args = !element.empty();
    if (has_args && debug_on()) {
      log()->debug("Filter args: {}", literal(Value(element)));
      log()->debug("Pre-instance: {}", literal(indices()));
    }
    method->second.call(*this, FilterArgs(element, filtertype));
    if (has_args && debug_on()) log()->debug("Post-instance: {}", literal(indices()));
  }
}

}  // namespace sorvak

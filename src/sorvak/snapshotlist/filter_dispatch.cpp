// Applying a filter list to a snapshot list: each element is checked against the structural
// filter schema and handed, as arguments, to the filter method its filtertype names.
#include "sorvak/connection/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"
#include "sorvak/validators/filter_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

namespace sorvak {
namespace {

const Logger& log() {
  static const Logger logger = get_logger("sorvak.snapshotlist");
  return logger;
}

bool debug_on() { return log()->should_log(spdlog::level::debug); }

// A relative period's ends must be whole numbers; say so with the reading's own complaint.
std::optional<int64_t> range_end(const Options& a, std::string_view key) {
  try {
    return a.opt_int(key);
  } catch (const std::exception& err) {
    throw ConfigurationError(fmt::format(
        "\"range_from\" and \"range_to\" must be integer values. Error: {}", err.what()));
  }
}

struct Method {
  std::vector<std::string_view> params;
  std::function<void(SnapshotList&, const Options&)> call;
};

const std::map<std::string, Method, std::less<>>& dispatch_table() {
  using L = SnapshotList;
  using A = Options;
  static const std::map<std::string, Method, std::less<>> table = {
      {"age", {{"source", "direction", "timestring", "unit", "unit_count", "epoch", "exclude"},
               [](L& l, const A& a) {
                 SnapshotAgeArgs args;
                 args.source = a.get_string("source", args.source);
                 args.direction = a.opt_string("direction");
                 args.timestring = a.opt_string("timestring");
                 args.unit = a.opt_string("unit");
                 args.unit_count = a.opt_int("unit_count");
                 args.epoch = a.opt_int("epoch");
                 args.exclude = a.get_bool("exclude", false);
                 l.filter_by_age(args);
               }}},
      {"count", {{"count", "reverse", "use_age", "source", "timestring", "exclude"},
                 [](L& l, const A& a) {
                   SnapshotCountArgs args;
                   args.count = a.opt_int("count");
                   args.reverse = a.get_bool("reverse", true);
                   args.use_age = a.get_bool("use_age", false);
                   args.source = a.get_string("source", args.source);
                   args.timestring = a.opt_string("timestring");
                   args.exclude = a.get_bool("exclude", true);
                   l.filter_by_count(args);
                 }}},
      {"none", {{}, [](L& l, const A&) { l.filter_none(); }}},
      {"pattern", {{"kind", "value", "exclude"}, [](L& l, const A& a) {
         l.filter_by_regex(a.get_string("kind", "None"), a.get_value("value"),
                           a.get_bool("exclude", false));
       }}},
      {"period", {{"period_type", "source", "range_from", "range_to", "date_from", "date_to",
                   "date_from_format", "date_to_format", "timestring", "unit", "week_starts_on",
                   "epoch", "exclude"},
                  [](L& l, const A& a) {
                    SnapshotPeriodArgs args;
                    args.period_type = a.get_string("period_type", args.period_type);
                    args.source = a.get_string("source", args.source);
                    args.range_from = range_end(a, "range_from");
                    args.range_to = range_end(a, "range_to");
                    args.date_from = a.opt_string("date_from");
                    args.date_to = a.opt_string("date_to");
                    args.date_from_format = a.opt_string("date_from_format");
                    args.date_to_format = a.opt_string("date_to_format");
                    args.timestring = a.opt_string("timestring");
                    args.unit = a.opt_string("unit");
                    args.week_starts_on = a.get_string("week_starts_on", args.week_starts_on);
                    args.epoch = a.opt_int("epoch");
                    args.exclude = a.get_bool("exclude", false);
                    l.filter_period(args);
                  }}},
      {"state", {{"state", "exclude"}, [](L& l, const A& a) {
         l.filter_by_state(a.opt_string("state"), a.get_bool("exclude", false));
       }}},
  };
  return table;
}

}  // namespace

void SnapshotList::iterate_filters(const Object& filter_dict) {
  const Value* filters = filter_dict.if_contains("filters");
  if (!filters || !filters->is_array() || filters->get_array().empty()) {
    log()->info("No filters in config.  Returning unaltered object.");
    return;
  }
  if (debug_on()) log()->debug("All filters: {}", literal(*filters));
  static const schema::Schema structure = filterstructure();
  for (const auto& written : filters->get_array()) {
    if (debug_on()) {
      log()->debug("Top of the loop: {}", literal(snapshots()));
      log()->debug("Un-parsed filter args: {}", literal(written));
    }
    Value parsed =
        SchemaCheck(written, structure, "filter", "SnapshotList.iterate_filters").result();
    if (debug_on()) log()->debug("Parsed filter args: {}", literal(parsed));

    Object element = written.get_object();
    const std::string filtertype = to_text(element["filtertype"]);
    element.erase("filtertype");
    const auto& table = dispatch_table();
    auto method = table.find(filtertype);
    if (method == table.end()) throw MissingKeyError(literal(std::string_view(filtertype)));
    for (const auto& kv : element) {
      const auto& params = method->second.params;
      if (std::find(params.begin(), params.end(), std::string_view(kv.key())) == params.end())
        throw InvalidTypeError(fmt::format("Snapshot filter \"{}\" does not take the element "
                                           "\"{}\"",
                                           filtertype, std::string_view(kv.key())));
    }
    if (debug_on()) {
      log()->debug("Filter args: {}", literal(Value(element)));
      log()->debug("Pre-instance: {}", literal(snapshots()));
    }
    method->second.call(*this, Options(element));
    if (debug_on()) log()->debug("Post-instance: {}", literal(snapshots()));
  }
}

void iterate_snapshot_filters(SnapshotList& list, const Object& filter_dict) {
  list.iterate_filters(filter_dict);
}

}  // namespace sorvak

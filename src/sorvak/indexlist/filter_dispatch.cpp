// Applying a filter list: each element is checked against the structural filter schema and
// handed, as arguments, to the filter method its filtertype names.
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/filter_loop.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

// The age elements shared by age, count, period and space.
template <class Args>
void read_age_source(const FilterArgs& a, Args& out) {
  if (auto v = a.text("source")) out.source = *v;
  out.timestring = a.text("timestring");
  out.field = a.text("field");
  if (auto v = a.text("stats_result")) out.stats_result = *v;
}

const FilterTable<IndexList>& dispatch_table() {
  using List = IndexList;
  using Args = FilterArgs;
  static const FilterTable<IndexList> table = {
      {"alias", {{"aliases", "exclude"}, [](List& l, const Args& a) {
         l.filter_by_alias(a.names("aliases"), a.flag("exclude", false));
       }}},
      {"age", {{"source", "direction", "timestring", "unit", "unit_count", "field", "stats_result",
                "epoch", "exclude", "unit_count_pattern"},
               [](List& l, const Args& a) {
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
      {"allocated", {{"key", "value", "allocation_type", "exclude"}, [](List& l, const Args& a) {
         l.filter_allocated(a.text("key"), a.text("value"), a.text("allocation_type", "require"),
                            a.flag("exclude", true));
       }}},
      {"closed", {{"exclude"}, [](List& l, const Args& a) { l.filter_closed(a.flag("exclude", true)); }}},
      {"count", {{"count", "reverse", "use_age", "pattern", "source", "timestring", "field",
                  "stats_result", "exclude"},
                 [](List& l, const Args& a) {
                   CountFilterArgs args;
                   read_age_source(a, args);
                   args.count = a.whole("count");
                   args.reverse = a.flag("reverse", true);
                   args.use_age = a.flag("use_age", false);
                   args.pattern = a.text("pattern");
                   args.exclude = a.flag("exclude", true);
                   l.filter_by_count(args);
                 }}},
      {"data_stream", {{"value", "exclude"}, [](List& l, const Args& a) {
         l.filter_data_stream(a.text("value"), a.flag("exclude", false));
       }}},
      {"empty", {{"exclude"}, [](List& l, const Args& a) { l.filter_empty(a.flag("exclude", true)); }}},
      {"forcemerged", {{"max_num_segments", "exclude"}, [](List& l, const Args& a) {
         l.filter_forceMerged(a.whole("max_num_segments"), a.flag("exclude", true));
       }}},
      {"ilm", {{"exclude"}, [](List& l, const Args& a) { l.filter_ilm(a.flag("exclude", true)); }}},
      {"lumaro", {{"exclude"}, [](List& l, const Args& a) { l.filter_lumaro(a.flag("exclude", true)); }}},
      {"none", {{}, [](List& l, const Args&) { l.filter_none(); }}},
      {"opened", {{"exclude"}, [](List& l, const Args& a) { l.filter_opened(a.flag("exclude", true)); }}},
      {"period", {{"period_type", "source", "range_from", "range_to", "date_from", "date_to",
                   "date_from_format", "date_to_format", "timestring", "unit", "field",
                   "stats_result", "intersect", "week_starts_on", "epoch", "exclude"},
                  [](List& l, const Args& a) {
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
      {"pattern", {{"kind", "value", "exclude"}, [](List& l, const Args& a) {
         l.filter_by_regex(a.text("kind", "None"), a.value("value"), a.flag("exclude", false));
       }}},
      {"space", {{"disk_space", "reverse", "use_age", "source", "timestring", "field",
                  "stats_result", "exclude", "threshold_behavior"},
                 [](List& l, const Args& a) {
                   SpaceFilterArgs args;
                   read_age_source(a, args);
                   args.disk_space = a.number("disk_space");
                   args.reverse = a.flag("reverse", true);
                   args.use_age = a.flag("use_age", false);
                   args.exclude = a.flag("exclude", false);
                   if (auto v = a.text("threshold_behavior")) args.threshold_behavior = *v;
                   l.filter_by_space(args);
                 }}},
      {"shards", {{"number_of_shards", "shard_filter_behavior", "exclude"}, [](List& l, const Args& a) {
         l.filter_by_shards(a.whole("number_of_shards"),
                            a.text("shard_filter_behavior", "greater_than"),
                            a.flag("exclude", false));
       }}},
      {"size", {{"size_threshold", "threshold_behavior", "exclude", "size_behavior"},
                [](List& l, const Args& a) {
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
  static const FilterLoopRules rules{
      "IndexList.iterate_filters",
      [](const std::string& filtertype) {
        throw ConfigurationError(
            fmt::format("Filtertype \"{}\" applies to snapshots, not to indices", filtertype));
      },
      [](const std::string& filtertype, std::string_view element) {
        throw ConfigurationError(fmt::format("Filter \"{}\" does not take the element \"{}\"",
                                             filtertype, element));
      },
      {}};
  FilterLoopRules own = rules;
  own.selected = [this] { return literal(indices()); };
  run_filters(*this, filter_dict, dispatch_table(), own, log());
}

}  // namespace sorvak

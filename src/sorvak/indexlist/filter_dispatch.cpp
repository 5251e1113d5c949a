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

// The error template that choice gets for a bad source; choice fills in the {1} placeholder.
constexpr std::string_view kBadSource =
    "Invalid source: {1}. Must be one of \"name\", \"creation_date\", \"field_stats\".";

// The age elements shared by age, count, period and space.
template <class Args>
void read_age_source(const FilterArgs& a, Args& out) {
  // Works with any of the four argument structs. source and stats_result pass the struct's current
  // value as the default, so each keeps its own default when the element is absent; timestring and
  // field are simply optional text.
  out.source = a.choice<AgeSource>("source", out.source, kBadSource);
  out.timestring = a.text("timestring");
  out.field = a.text("field");
  out.stats_result = a.choice<StatsResult>("stats_result", out.stats_result);
}

// Maps each filtertype name to a lambda that reads that filter's elements from FilterArgs and
// calls the matching IndexList filter. The table is a function-local static, built once. The
// default of exclude differs by filter: true for allocated, closed, count, empty, forcemerged,
// ilm, lumaro and opened, and false for all the others.
const FilterTable<IndexList>& dispatch_table() {
  using List = IndexList;
  using Args = FilterArgs;
  static const FilterTable<IndexList> table = {
      {"alias", [](List& l, const Args& a) {
         l.filter_by_alias(a.names("aliases"), a.flag("exclude", false));
       }},
      {"age", [](List& l, const Args& a) {
         AgeFilterArgs args;
         // A bad unit is told first, as the point of reference would.
         args.unit = a.choice<TimeUnit>("unit", "Invalid unit: {1}.");
         read_age_source(a, args);
         args.direction = a.choice<Direction>("direction");
         // unit_count and epoch may stay empty here; filter_by_age checks that unit_count is
         // present.
         args.unit_count = a.whole("unit_count");
         args.epoch = a.whole("epoch");
         args.exclude = a.flag("exclude", false);
         args.unit_count_pattern = a.text("unit_count_pattern");
         l.filter_by_age(args);
       }},
      {"allocated", [](List& l, const Args& a) {
         // allocation_type defaults to require and has its own error template, which fills in the
         // element name as {0} and the value as {1}.
         l.filter_allocated(a.text("key"), a.text("value"),
                            a.choice<AllocationType>("allocation_type", AllocationType::require,
                                                     "Invalid \"{0}\": {1}"),
                            a.flag("exclude", true));
       }},
      {"closed", [](List& l, const Args& a) { l.filter_closed(a.flag("exclude", true)); }},
      {"count", [](List& l, const Args& a) {
         CountFilterArgs args;
         read_age_source(a, args);
         args.count = a.whole("count");
         // reverse defaults to true for count, as it does for space below.
         args.reverse = a.flag("reverse", true);
         args.use_age = a.flag("use_age", false);
         args.pattern = a.text("pattern");
         args.exclude = a.flag("exclude", true);
         l.filter_by_count(args);
       }},
      {"data_stream", [](List& l, const Args& a) {
         l.filter_data_stream(a.text("value"), a.flag("exclude", false));
       }},
      {"empty", [](List& l, const Args& a) { l.filter_empty(a.flag("exclude", true)); }},
      {"forcemerged", [](List& l, const Args& a) {
         l.filter_forceMerged(a.whole("max_num_segments"), a.flag("exclude", true));
       }},
      {"ilm", [](List& l, const Args& a) { l.filter_ilm(a.flag("exclude", true)); }},
      {"lumaro", [](List& l, const Args& a) { l.filter_lumaro(a.flag("exclude", true)); }},
      {"none", [](List& l, const Args&) { l.filter_none(); }},
      {"opened", [](List& l, const Args& a) { l.filter_opened(a.flag("exclude", true)); }},
      {"period", [](List& l, const Args& a) {
         PeriodFilterArgs args;
         // The period type is read before the age source, and the absolute dates after it;
         // filter_period checks that the right group is present.
         args.period_type = read_period_type(a);
         read_age_source(a, args);
         args.range_from = a.whole("range_from");
         args.range_to = a.whole("range_to");
         read_period_dates(a, args);
         args.intersect = a.flag("intersect", false);
         args.exclude = a.flag("exclude", false);
         l.filter_period(args);
       }},
      {"pattern", [](List& l, const Args& a) {
         // kind has no default: required_choice fails with the given message when it is missing or
         // invalid.
         l.filter_by_regex(a.required_choice<PatternKind>("kind", "{1}: Invalid value for kind"),
                           a.value("value"), a.flag("exclude", false));
       }},
      {"space", [](List& l, const Args& a) {
         SpaceFilterArgs args;
         read_age_source(a, args);
         args.disk_space = a.number("disk_space");
         args.reverse = a.flag("reverse", true);
         args.use_age = a.flag("use_age", false);
         args.exclude = a.flag("exclude", false);
         // threshold_behavior falls back to SpaceFilterArgs's own default, whereas size below
         // passes greater_than explicitly.
         args.threshold_behavior =
             a.choice<ThresholdBehavior>("threshold_behavior", args.threshold_behavior);
         l.filter_by_space(args);
       }},
      {"shards", [](List& l, const Args& a) {
         l.filter_by_shards(a.whole("number_of_shards"),
                            a.choice<ShardBehavior>("shard_filter_behavior",
                                                    ShardBehavior::greater_than),
                            a.flag("exclude", false));
       }},
      {"size", [](List& l, const Args& a) {
         l.filter_by_size(a.number("size_threshold"),
                          a.choice<ThresholdBehavior>("threshold_behavior",
                                                      ThresholdBehavior::greater_than),
                          a.flag("exclude", false),
                          a.choice<SizeBehavior>("size_behavior", SizeBehavior::primary));
       }},
  };
  return table;
}

}  // namespace

// The shared rules are built once. Their handlers throw ConfigurationError for a snapshot-only
// filtertype and for an element the filter does not take. run_filters then checks each element and
// calls through dispatch_table.
void IndexList::iterate_filters(const Object& filter_dict) {
  log()->debug("Iterating over a list of filters");
  static const FilterLoopRules rules{
      "IndexList.iterate_filters",
      Lists::indices,
      [](const std::string& filtertype) {
        throw ConfigurationError(
            fmt::format("Filtertype \"{}\" applies to snapshots, not to indices", filtertype));
      },
      [](const std::string& filtertype, std::string_view element) {
        throw ConfigurationError(fmt::format("Filter \"{}\" does not take the element \"{}\"",
                                             filtertype, element));
      },
      {}};
  // The static rules are copied for each call, so that the selected callback can capture this list
  // without changing the shared object.
  FilterLoopRules own = rules;
  // Lets run_filters get the current selection, as literal text, when it asks for it.
  own.selected = [this] { return literal(indices()); };
  run_filters(*this, filter_dict, dispatch_table(), own, log());
}

}  // namespace sorvak

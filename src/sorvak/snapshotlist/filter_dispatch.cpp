// Applying a filter list to a snapshot list: each element is checked against the structural
// filter schema and handed, as arguments, to the filter method its filtertype names.
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/filter_loop.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

namespace sorvak {
namespace {

// Built once on first use, under the same logger name that snapshot_list.cpp uses.
const Logger& log() {
  static const Logger logger = get_logger("sorvak.snapshotlist");
  return logger;
}

// A relative period's ends must be whole numbers; say so with the reading's own complaint.
std::optional<int64_t> range_end(const FilterArgs& a, std::string_view key) {
  // An exception of any type from whole becomes a ConfigurationError that carries the original
  // message.
  try {
    return a.whole(key);
  } catch (const std::exception& err) {
    throw ConfigurationError(fmt::format(
        "\"range_from\" and \"range_to\" must be integer values. Error: {}", err.what()));
  }
}

// The text uses the positional {1}, so the value filled in comes from the second format argument.
constexpr std::string_view kBadSource =
    "Invalid source: {1}. Must be \"name\", or \"creation_date\".";

const FilterTable<SnapshotList>& dispatch_table() {
  using List = SnapshotList;
  using Args = FilterArgs;
  // Built once. Each entry reads its element's arguments in a fixed order, so when several are
  // wrong, the first one read is the one reported.
  static const FilterTable<SnapshotList> table = {
      {"age", [](List& l, const Args& a) {
         SnapshotAgeArgs args;
         // A bad unit is told first, as the point of reference would.
         args.unit = a.choice<TimeUnit>("unit", "Invalid unit: {1}.");
         args.source = a.choice<AgeSource>("source", args.source, kBadSource);
         args.direction = a.choice<Direction>("direction");
         args.timestring = a.text("timestring");
         args.unit_count = a.whole("unit_count");
         args.epoch = a.whole("epoch");
         args.exclude = a.flag("exclude", false);
         l.filter_by_age(args);
       }},
      {"count", [](List& l, const Args& a) {
         SnapshotCountArgs args;
         args.count = a.whole("count");
         // Unlike the other filters, count defaults both reverse and exclude to true unless the
         // element says otherwise.
         args.reverse = a.flag("reverse", true);
         args.use_age = a.flag("use_age", false);
         args.source = a.choice<AgeSource>("source", args.source, kBadSource);
         args.timestring = a.text("timestring");
         args.exclude = a.flag("exclude", true);
         l.filter_by_count(args);
       }},
      {"none", [](List& l, const Args&) { l.filter_none(); }},
      {"pattern", [](List& l, const Args& a) {
         // kind is required and has no default. value is passed through unread, and
         // filter_by_regex refuses a null or empty one.
         l.filter_by_regex(a.required_choice<PatternKind>("kind", "{1}: Invalid value for kind"),
                           a.value("value"), a.flag("exclude", false));
       }},
      {"period", [](List& l, const Args& a) {
         PeriodFilterArgs args;
         args.period_type = read_period_type(a);
         args.source = a.choice<AgeSource>("source", args.source, kBadSource);
         // A non-integer such as "3.5" fails with the range message rather than the reader's own.
         args.range_from = range_end(a, "range_from");
         args.range_to = range_end(a, "range_to");
         args.timestring = a.text("timestring");
         read_period_dates(a, args);
         args.exclude = a.flag("exclude", false);
         l.filter_period(args);
       }},
      {"state", [](List& l, const Args& a) {
         l.filter_by_state(a.required_choice<SnapshotState>("state", "{1}: Invalid value for state"),
                           a.flag("exclude", false));
       }},
  };
  return table;
}

}  // namespace

void SnapshotList::iterate_filters(const Object& filter_dict) {
  // The two throwing lambdas answer, in turn, an element naming a filtertype absent from the table
  // and an element the filter does not take. The last lambda renders the current selection for
  // messages.
  FilterLoopRules rules{
      "SnapshotList.iterate_filters",
      Lists::snapshots,
      [](const std::string& filtertype) {
        throw MissingKeyError(literal(std::string_view(filtertype)));
      },
      [](const std::string& filtertype, std::string_view element) {
        throw InvalidTypeError(fmt::format(
            "Snapshot filter \"{}\" does not take the element \"{}\"", filtertype, element));
      },
      [this] { return literal(snapshots()); }};
  run_filters(*this, filter_dict, dispatch_table(), rules, log());
}

// A free-function form for callers that hold only a list.
void iterate_snapshot_filters(SnapshotList& list, const Object& filter_dict) {
  list.iterate_filters(filter_dict);
}

}  // namespace sorvak

/*
 * Exercises age and period filtering on an index list built over a simulated cluster. Ages come
 * from the name via a timestring, from creation dates, or from field statistics, and each is
 * compared with a point of reference derived from epoch, unit and count. The tests pin exact log
 * messages and the rule that an age equal to the point matches neither direction. They also cover
 * how a per-index unit count is read from the name, that argument errors are raised before any
 * request, and how ages order a sort.
 */
#include "support/sim_client.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

constexpr int64_t JAN31 = 1706659200;  // 2024-01-31 00:00:00 UTC
// Seconds in a day; creation dates given to the simulator are these seconds times 1000.
constexpr int64_t DAY = 86400;

// The point of reference is 30 days before JAN31: 1706659200 - 30 * 86400 = 1704067200, the value
// the log line below expects.
AgeFilterArgs by_name_older_than_30_days() {
  AgeFilterArgs args;
  args.source = AgeSource::name;
  args.timestring = "%Y.%m.%d";
  args.direction = Direction::older;
  args.unit = TimeUnit::days;
  args.unit_count = 30;
  args.epoch = JAN31;
  return args;
}

TEST(FilterByAge, NameAgesAgainstPointOfReference) {
  SimCluster cluster;
  cluster.add("logs-2023.12.31").add("logs-2024.01.01").add("logs-current");
  IndexList list(cluster.client);
  LogCapture logs;
  list.filter_by_age(by_name_older_than_30_days());
  // 2023-12-31 lies before the point (2024-01-01); 2024-01-01 equals it and so does not match;
  // logs-current has no date at all.
  EXPECT_EQ(list.indices(), (Names{"logs-2023.12.31"}));
  // The age parsed from the name, 1703980800, is one DAY before the point 1704067200.
  EXPECT_EQ(list.info("logs-2023.12.31")->age.name, 1703980800);
  EXPECT_EQ(list.age_keyfield(), "name");
  EXPECT_TRUE(logs.has("Timestring %Y.%m.%d was not found in index logs-current. Removing from "
                       "actionable list"));
  EXPECT_TRUE(logs.has("Remains in actionable list: Index \"logs-2023.12.31\" age (1703980800), "
                       "direction: \"older\", point of reference, (1704067200)"));

  IndexList younger(cluster.client);
  auto args = by_name_older_than_30_days();
  args.direction = Direction::younger;
  younger.filter_by_age(args);
  EXPECT_EQ(younger.indices(), Names{});  // equal to the point is neither older nor younger
}

TEST(FilterByAge, CreationDateAndExclude) {
  SimCluster cluster;
  // old is 40 days before JAN31 and so lies before the 30-day point; exclude = true turns the
  // match into a removal, leaving only new.
  cluster.add("old", (JAN31 - 40 * DAY) * 1000).add("new", (JAN31 - 5 * DAY) * 1000);
  IndexList list(cluster.client);
  AgeFilterArgs args;
  args.source = AgeSource::creation_date;
  args.direction = Direction::older;
  args.unit = TimeUnit::days;
  args.unit_count = 30;
  args.epoch = JAN31;
  args.exclude = true;
  list.filter_by_age(args);
  EXPECT_EQ(list.indices(), (Names{"new"}));
}

TEST(FilterByAge, UnitCountFromTheName) {
  struct Row {
    bool exclude;
    Names left;
  };
  // logs-7-... is judged against 7 days (older: stays unless excluded); logs-1-2024.01.30 lies
  // exactly at its 1-day point; logs-x-... has no count and no fallback: removed either way.
  const Row rows[] = {{false, {"logs-7-2024.01.20"}}, {true, {"logs-1-2024.01.30"}}};
  for (const auto& row : rows) {
    SimCluster cluster;
    cluster.add("logs-7-2024.01.20").add("logs-1-2024.01.30").add("logs-x-2024.01.20");
    IndexList list(cluster.client);
    auto args = by_name_older_than_30_days();
    // With unit_count -1 there is no fallback, so logs-x-2024.01.20 is dropped. The captured group
    // sets the count per index, so logs-7-2024.01.20 is judged against 2024-01-24 and
    // logs-1-2024.01.30 against 2024-01-30, which it equals.
    args.unit_count = -1;
    args.unit_count_pattern = R"(^logs-(\d+)-)";
    args.exclude = row.exclude;
    LogCapture logs;
    list.filter_by_age(args);
    EXPECT_EQ(list.indices(), row.left) << row.exclude;
    // The expected text is exact, including the double space before the quoted count.
    EXPECT_TRUE(logs.has("Pattern matched, applying unit_count of  \"7\""));
    EXPECT_TRUE(logs.has("Unable to match pattern and no fallback value set. Removing index "
                         "\"logs-x-2024.01.20\" from actionable list"));
  }
}

TEST(FilterByAge, BadPatternMatchesNothingAndFallsBack) {
  SimCluster cluster;
  cluster.add("logs-2023.12.01");
  IndexList list(cluster.client);
  auto args = by_name_older_than_30_days();
  // An unparsable pattern is logged and matches nothing, so the fixed unit_count of 30 applies and
  // 2023-12-01, before 2024-01-01, stays.
  args.unit_count_pattern = "(unclosed";
  LogCapture logs;
  list.filter_by_age(args);
  EXPECT_TRUE(logs.contains("Regular expression failure. Will not match unit count. Error: "));
  EXPECT_TRUE(logs.has("Unable to match pattern using fallback value of \"30\""));
  EXPECT_EQ(list.indices(), (Names{"logs-2023.12.01"}));
}

TEST(FilterByAge, ArgumentErrorsComeBeforeAnyFetch) {
  struct Row {
    const char* what;
    std::function<void(Object&)> change;
    const char* message;
  };
  // The bad-unit row also removes direction yet expects the unit message, so the unit is validated
  // before the direction.
  const Row rows[] = {
      {"no direction", [](Object& f) { f.erase("direction"); },
       "Must provide a value for \"direction\""},
      {"bad direction", [](Object& f) { f["direction"] = "sideways"; },
       "Invalid value for \"direction\": sideways"},
      {"bad unit first", [](Object& f) { f["unit"] = "fortnights"; f.erase("direction"); },
       "Invalid unit: fortnights."},
      {"bad source", [](Object& f) { f["source"] = "mtime"; },
       "Invalid source: mtime. Must be one of \"name\", \"creation_date\", \"field_stats\"."},
      {"bad stats_result",
       [](Object& f) {
         f["source"] = "field_stats";
         f["field"] = "@t";
         f["stats_result"] = "median";
       },
       "Invalid value for \"stats_result\": median"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SimCluster cluster;
    cluster.add("logs-2023.12.31");
    IndexList list(cluster.client);
    // Clearing after the constructor's listing lets the final check prove that validation failed
    // before any request.
    cluster.client->calls.clear();
    Object filter{{"filtertype", "age"}, {"source", "name"},    {"timestring", "%Y.%m.%d"},
                  {"direction", "older"}, {"unit", "days"},     {"unit_count", 30},
                  {"epoch", JAN31}};
    row.change(filter);
    try {
      list.iterate_filters(Object{{"filters", Array{filter}}});
      ADD_FAILURE();
    } catch (const Error& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
    EXPECT_TRUE(cluster.client->calls.empty());
  }
}

TEST(CalculateAges, RefusesIncompleteSources) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  // Called with no timestring or field stored from a filter, both sources throw MissingArgument.
  EXPECT_THROW(list._calculate_ages(AgeSource::name), MissingArgument);
  EXPECT_THROW(list._calculate_ages(AgeSource::field_stats), MissingArgument);
}

TEST(SortByAge, OrdersByAgeThenNameInTheSameDirection) {
  SimCluster cluster;
  // Creation dates are in milliseconds. b and c tie, so their names settle the order, reversed
  // together with the ages when the second argument is true; zero has no usable date.
  cluster.add("a", 100000).add("b", 200000).add("c", 200000).add("zero", 0);
  IndexList list(cluster.client);
  list.get_index_settings();
  list._calculate_ages(AgeSource::creation_date);
  EXPECT_EQ(list._sort_by_age({"a", "b", "c"}, true), (Names{"c", "b", "a"}));
  EXPECT_EQ(list._sort_by_age({"c", "b", "a"}, false), (Names{"a", "b", "c"}));
  // No date: removed from the list, and no place in the order.
  EXPECT_EQ(list._sort_by_age({"zero", "a"}, true), (Names{"a"}));
  EXPECT_FALSE(list.contains("zero"));
}

TEST(FilterPeriod, RelativeDaysKeepsYesterday) {
  SimCluster cluster;
  const int64_t jan30 = JAN31 - DAY;
  cluster.add("before", (jan30 - 1) * 1000)
      .add("first", jan30 * 1000)
      .add("last", (JAN31 - 1) * 1000)
      .add("after", JAN31 * 1000);
  IndexList list(cluster.client);
  PeriodFilterArgs args;
  args.source = AgeSource::creation_date;
  args.unit = TimeUnit::days;
  args.range_from = -1;
  args.range_to = -1;
  // Days -1 to -1 from an epoch 15 hours into Jan 31 cover exactly Jan 30. The period snaps to day
  // boundaries: first (jan30) and last (JAN31 - 1) are inside, and one second on either side is
  // outside.
  args.epoch = JAN31 + 15 * 3600;
  list.filter_period(args);
  EXPECT_EQ(list.indices(), (Names{"first", "last"}));
}

TEST(FilterPeriod, ArgumentErrors) {
  struct Row {
    const char* what;
    std::function<void(Object&)> change;
    const char* message;
  };
  // Each row breaks an otherwise valid relative period element; the exact message must be thrown
  // before any request.
  const Row rows[] = {
      {"period type", [](Object& f) { f["period_type"] = "sliding"; },
       "Unacceptable value: sliding -- \"period_type\" must be either \"absolute\" or "
       "\"relative\"."},
      {"relative range", [](Object& f) { f.erase("range_to"); },
       "\"range_from\" and \"range_to\" must be integer values"},
      {"absolute formats",
       [](Object& f) {
         f["period_type"] = "absolute";
         f["date_from"] = "2024.01";
         f["date_to"] = "2024.01";
         f["date_from_format"] = "%Y.%m";
       },
       "Must provide \"date_from\", \"date_to\", \"date_from_format\", and \"date_to_format\" "
       "with absolute period_type"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SimCluster cluster;
    cluster.add("a");
    IndexList list(cluster.client);
    cluster.client->calls.clear();
    Object filter{{"filtertype", "period"}, {"source", "creation_date"}, {"unit", "days"},
                  {"range_from", -1},        {"range_to", 0}};
    row.change(filter);
    try {
      list.iterate_filters(Object{{"filters", Array{filter}}});
      ADD_FAILURE();
    } catch (const Error& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
    EXPECT_TRUE(cluster.client->calls.empty());
  }
  // A period that cannot be computed ends the action as a failed execution.
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  PeriodFilterArgs args;
  args.source = AgeSource::creation_date;
  args.unit = TimeUnit::seconds;  // not a unit of relative periods
  args.range_from = -1;
  args.range_to = 0;
  // A unit the period computation cannot handle raises FailedExecution, not an argument error.
  EXPECT_THROW(list.filter_period(args), FailedExecution);
}

TEST(FilterPeriod, FieldStatsIntersectNeedsAllDataInside) {
  // January 2024, absolute.
  const int64_t jan1 = 1704067200;
  auto cluster_of = [&] {
    SimCluster cluster;
    SimIndex straddles;
    straddles.name = "straddles";
    straddles.docs = 5;
    // straddles spans from the day before January to Jan 4, and inside spans Jan 2 to Jan 3;
    // values are in milliseconds.
    straddles.min_max_ms = {double(jan1 - DAY) * 1000, double(jan1 + 3 * DAY) * 1000};
    cluster.add(straddles);
    SimIndex inside;
    inside.name = "inside";
    inside.docs = 5;
    inside.min_max_ms = {double(jan1 + DAY) * 1000, double(jan1 + 2 * DAY) * 1000};
    cluster.add(inside);
    cluster.add("no-docs");  // empty indices are left out of field statistics
    return cluster;
  };
  PeriodFilterArgs args;
  args.period_type = PeriodType::absolute;
  args.source = AgeSource::field_stats;
  args.field = "@timestamp";
  args.unit = TimeUnit::months;
  args.date_from = args.date_to = "2024.01";
  args.date_from_format = args.date_to_format = "%Y.%m";

  auto cluster = cluster_of();
  IndexList list(cluster.client);
  // intersect requires both the min and the max inside January, so only inside stays; no-docs is
  // dropped as well.
  args.intersect = true;
  list.filter_period(args);
  EXPECT_EQ(list.indices(), (Names{"inside"}));
  EXPECT_EQ(cluster.client->count("search"), 2u);  // one per index with data

  auto cluster2 = cluster_of();
  IndexList list2(cluster2.client);
  args.intersect = false;
  // Without intersect, judging by max_value alone keeps straddles, whose max of Jan 4 lies in
  // January.
  args.stats_result = StatsResult::max_value;
  list2.filter_period(args);
  EXPECT_EQ(list2.indices(), (Names{"straddles", "inside"}));
}

TEST(FieldStats, FieldWithoutValuesFails) {
  SimCluster cluster;
  SimIndex ix;
  ix.name = "a";
  ix.docs = 3;
  cluster.add(ix);  // no values for the field
  IndexList list(cluster.client);
  // The index has documents but no values for the field, so fetching its min and max dates throws
  // InvalidValueError.
  EXPECT_THROW(list._get_field_stats_dates("@timestamp"), InvalidValueError);
}

}  // namespace
}  // namespace sorvak

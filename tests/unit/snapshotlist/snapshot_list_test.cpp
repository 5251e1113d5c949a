/*
 * Tests how SnapshotList is built from a repository's snapshot records and narrowed by pattern,
 * state, age, count and period filters, by most_recent, and by iterate_filters run over a filter
 * list. Each test scripts a FakeClient through repository_of, which answers the two calls the
 * constructor makes: the repository check and the snapshot listing. Most tests are tables of rows,
 * each run on a freshly built list because the filters remove entries from the list they run on.
 * SCOPED_TRACE tags each failure with its row. A row's expected names are what is left in the
 * list, in listing order.
 */
#include "support/fake_client.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace sorvak {
namespace {

using testing::FakeClient;
using Names = std::vector<std::string>;

// 2024-01-31T00:00:00Z, the "now" of every age row below.
constexpr int64_t kNow = 1706659200;
// Seconds in a day; days_ago scales the result back to milliseconds, as start_time_in_millis
// holds, so days_ago(3) = (1706659200 - 259200) * 1000 = 1706400000000.
constexpr int64_t kDay = 86400;

// One scripted snapshot record; its state defaults to SUCCESS so that rows only spell out what
// they test.
struct Snap {
  std::string name;
  std::string state = "SUCCESS";
  int64_t start_ms = 0;  // 0: no start time in the record
};

// A repository "backups" holding these snapshots, listed in the order given.
std::shared_ptr<FakeClient> repository_of(const std::vector<Snap>& snaps) {
  auto client = std::make_shared<FakeClient>();
  Array records;
  for (const auto& s : snaps) {
    Object record{{"snapshot", s.name}, {"state", s.state}, {"indices", Array{"logs"}}};
    // The key is left out rather than set to 0, so the list meets a record that has no start time
    // at all.
    if (s.start_ms != 0) record["start_time_in_millis"] = s.start_ms;
    records.push_back(record);
  }
  // Answers the repository check with a repository "backups" of type fs; a test that needs the
  // check to fail installs its own handler for this operation afterwards.
  client->on("snapshot.get_repository", Value(Object{{"backups", Object{{"type", "fs"}}}}));
  // Every snapshot.get returns these same records, whatever arguments the list sends.
  client->on("snapshot.get", Value(Object{{"snapshots", records}}));
  return client;
}

// Shorthand for a list over the scripted "backups" repository when the test has no need to inspect
// the client.
SnapshotList list_of(const std::vector<Snap>& snaps) {
  return SnapshotList(repository_of(snaps), "backups");
}

// Start time of the snapshot taken `days_ago` days before kNow.
int64_t days_ago(int64_t days) { return (kNow - days * kDay) * 1000; }

// A second `on` for snapshot.get replaces the handler repository_of installed, so the listing
// holds a record with no "snapshot" field. snapshots() leaves it out, while all_snapshots() still
// returns all three raw records, and the constructor fetches the listing only once.
TEST(SnapshotListBuild, ListsEveryRecordWithANameInListingOrder) {
  auto client = repository_of({{"b"}, {"a"}, {"c"}});
  client->on("snapshot.get", Value(Object{{"snapshots", Array{Object{{"snapshot", "b"}},
                                                                Object{{"uuid", "nameless"}},
                                                                Object{{"snapshot", "a"}}}}}));
  SnapshotList list(client, "backups");
  EXPECT_EQ(list.snapshots(), (Names{"b", "a"}));
  EXPECT_EQ(list.all_snapshots().size(), 3u);
  EXPECT_EQ(client->count("snapshot.get"), 1u);
}

// Each row names one reason the constructor throws, and the error text it must contain.
TEST(SnapshotListBuild, RefusesWhatCannotBeListed) {
  struct Row {
    const char* what;
    std::string repository;
    bool repository_known;
    bool has_snapshots;
    const char* error;
  };
  const Row rows[] = {
      {"no repository name", "", true, true, "No value for \"repository\" provided"},
      {"unknown repository", "backups", false, true,
       "Unable to verify existence of repository backups"},
      {"empty repository", "backups", true, false, "snapshot_list object is empty."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The "empty repository" row scripts a listing with no records.
    auto client = repository_of(row.has_snapshots ? std::vector<Snap>{{"s1"}} : std::vector<Snap>{});
    // The throwing handler makes the repository check fail the way a 404 from the cluster would.
    if (!row.repository_known)
      client->on("snapshot.get_repository", [](const Object&) -> Value {
        throw ClusterNotFoundError("[backups] missing", 404, "repository_missing_exception", {});
      });
    try {
      SnapshotList list(client, row.repository);
      ADD_FAILURE() << "built a list";
    } catch (const std::exception& err) {
      // The expected text is matched as a substring, so the thrown message may carry more than the
      // row gives.
      EXPECT_NE(std::string(err.what()).find(row.error), std::string::npos) << err.what();
    }
  }
  // A null client is refused before any request, with an error type of its own.
  EXPECT_THROW(SnapshotList(nullptr, "backups"), InvalidTypeError);
  // The empty listing's error must also have the type NoSnapshots, which the table row only
  // checked by text.
  EXPECT_THROW(list_of({}), NoSnapshots);
}

// The seven rows apply one filter each to the same four records; every row expects the survivors
// in listing order, not sorted.
TEST(SnapshotFilters, PatternAndStateKeepListingOrder) {
  const std::vector<Snap> snaps{{"nightly-2024.01.03", "SUCCESS"},
                                {"weekly-2024.01.01", "SUCCESS"},
                                {"nightly-2024.01.01", "FAILED"},
                                {"nightly-2024.01.02", "PARTIAL"}};
  struct Row {
    const char* what;
    std::function<void(SnapshotList&)> filter;
    Names left;
  };
  // The prefix value is treated as an expression: "nightly-.*01$" keeps only the nightly name
  // ending in 01. The suffix "01" with exclude removes both names ending in 01. The timestring row
  // keeps all four because each name carries a %Y.%m.%d date. FAILED and PARTIAL both count as not
  // SUCCESS.
  const Row rows[] = {
      {"prefix", [](SnapshotList& l) { l.filter_by_regex(PatternKind::prefix, Value("nightly-")); },
       {"nightly-2024.01.03", "nightly-2024.01.01", "nightly-2024.01.02"}},
      {"prefix is an expression",
       [](SnapshotList& l) { l.filter_by_regex(PatternKind::prefix, Value("nightly-.*01$")); },
       {"nightly-2024.01.01"}},
      {"suffix excluded",
       [](SnapshotList& l) { l.filter_by_regex(PatternKind::suffix, Value("01"), true); },
       {"nightly-2024.01.03", "nightly-2024.01.02"}},
      {"timestring",
       [](SnapshotList& l) { l.filter_by_regex(PatternKind::timestring, Value("%Y.%m.%d")); },
       {"nightly-2024.01.03", "weekly-2024.01.01", "nightly-2024.01.01", "nightly-2024.01.02"}},
      {"state SUCCESS", [](SnapshotList& l) { l.filter_by_state(SnapshotState::success); },
       {"nightly-2024.01.03", "weekly-2024.01.01"}},
      {"state SUCCESS excluded", [](SnapshotList& l) { l.filter_by_state(SnapshotState::success, true); },
       {"nightly-2024.01.01", "nightly-2024.01.02"}},
      {"none", [](SnapshotList& l) { l.filter_none(); },
       {"nightly-2024.01.03", "weekly-2024.01.01", "nightly-2024.01.01", "nightly-2024.01.02"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotList list = list_of(snaps);
    row.filter(list);
    EXPECT_EQ(list.snapshots(), row.left);
  }
}

TEST(SnapshotFilters, BadArgumentsFailWithTheirKind) {
  // One list serves every row; since each refused filter must throw before touching it, the last
  // check expects the single snapshot still there.
  SnapshotList list = list_of({{"s1"}});
  // As written in a filter list: the texts of closed sets are read before the filter runs.
  struct Row {
    Object filter;
    const char* message;
  };
  // Messages are compared exactly. A missing state is reported as "None", and an age source other
  // than name or creation_date is refused by its text before the filter runs.
  const Row rows[] = {
      {{{"filtertype", "pattern"}, {"kind", "glob"}, {"value", "s"}}, "glob: Invalid value for kind"},
      {{{"filtertype", "state"}, {"state", "DONE"}}, "DONE: Invalid value for state"},
      {{{"filtertype", "state"}}, "None: Invalid value for state"},
      {{{"filtertype", "age"}, {"direction", "sideways"}, {"unit", "days"}, {"unit_count", 1}},
       "Invalid value for \"direction\": sideways"},
      {{{"filtertype", "age"}, {"source", "mtime"}, {"direction", "older"}, {"unit", "days"}},
       "Invalid source: mtime. Must be \"name\", or \"creation_date\"."},
      {{{"filtertype", "period"}, {"period_type", "sometimes"}, {"unit", "days"}},
       "Unacceptable value: sometimes -- \"period_type\" must be either \"absolute\" or "
       "\"relative\"."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(literal(Value(row.filter)));
    try {
      list.iterate_filters(Object{{"filters", Array{row.filter}}});
      ADD_FAILURE();
    } catch (const InvalidValueError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
  }
  // An empty pattern is refused, yet a regex value given as the number 0 with exclude is accepted.
  EXPECT_THROW(list.filter_by_regex(PatternKind::prefix, Value("")), InvalidValueError);
  EXPECT_NO_THROW(list.filter_by_regex(PatternKind::regex, Value(0), true));
  // An age filter without a direction is missing an argument.
  EXPECT_THROW(list.filter_by_age({.unit = TimeUnit::days, .unit_count = 1}), MissingArgument);
  // A snapshot has no field statistics to read an age from.
  EXPECT_THROW(list.filter_by_age({.source = AgeSource::field_stats, .direction = Direction::older,
                                   .unit = TimeUnit::days, .unit_count = 1}),
               InvalidValueError);
  // Reading ages from names needs a timestring; without one the filter is missing an argument.
  EXPECT_THROW(list.filter_by_age({.source = AgeSource::name, .direction = Direction::older,
                                   .unit = TimeUnit::days, .unit_count = 1}),
               MissingArgument);
  // A count filter without a count is refused the same way.
  EXPECT_THROW(list.filter_by_count({}), MissingArgument);
  // An absolute period with no dates is a configuration error rather than a missing argument.
  EXPECT_THROW(list.filter_period({.period_type = PeriodType::absolute, .unit = TimeUnit::days}),
               ConfigurationError);
  // Nothing was removed by the refused filters.
  EXPECT_EQ(list.snapshots(), (Names{"s1"}));
}

// These elements are accepted by index filters but not by snapshot filters; each is refused with
// InvalidTypeError naming both the filter and the element, and the list keeps its only snapshot.
TEST(SnapshotFilters, RefuseTheIndexOnlyElementsTheFileLetsThrough) {
  SnapshotList list = list_of({{"s-2024.01.01", "SUCCESS", days_ago(3)}});
  struct Row {
    Object filter;
    const char* message;
  };
  const Row rows[] = {
      {{{"filtertype", "age"}, {"direction", "older"}, {"unit", "days"}, {"unit_count", 1},
        {"unit_count_pattern", "^s-(\\d+)"}},
       "Snapshot filter \"age\" does not take the element \"unit_count_pattern\""},
      {{{"filtertype", "count"}, {"count", 1}, {"pattern", "^(s)-"}},
       "Snapshot filter \"count\" does not take the element \"pattern\""},
      {{{"filtertype", "period"}, {"unit", "days"}, {"range_from", -1}, {"range_to", 0},
        {"stats_result", "min_value"}},
       "Snapshot filter \"period\" does not take the element \"stats_result\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      list.iterate_filters(Object{{"filters", Array{row.filter}}});
      ADD_FAILURE();
    } catch (const InvalidTypeError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
  }
  EXPECT_EQ(list.snapshots(), (Names{"s-2024.01.01"}));
}

// The reference point is kNow, and a 7-day unit_count puts the cutoff at kNow - 604800 seconds.
// snap-notime has no start time, so every creation-date row drops it, the excluded one included.
// snap-nodate is 40 days old by its start time but has no date in its name.
TEST(SnapshotFilters, AgeByCreationDateAndByName) {
  const std::vector<Snap> snaps{{"snap-2024.01.01", "SUCCESS", days_ago(30)},
                                {"snap-2024.01.29", "SUCCESS", days_ago(2)},
                                {"snap-2024.01.21", "SUCCESS", days_ago(10)},
                                {"snap-nodate", "SUCCESS", days_ago(40)},
                                {"snap-notime"}};
  struct Row {
    const char* what;
    std::function<void(SnapshotList&)> filter;
    Names left;
  };
  // "older excluded" keeps what is not older: only snap-2024.01.29, 2 days old. By name,
  // 2024.01.01 and 2024.01.21 are more than 7 days before 2024.01.31, while 2024.01.29 is not.
  const Row rows[] = {
      {"older by creation",
       [](SnapshotList& l) {
         l.filter_by_age({.direction = Direction::older,
                          .unit = TimeUnit::days,
                          .unit_count = 7,
                          .epoch = kNow});
       },
       {"snap-2024.01.01", "snap-2024.01.21", "snap-nodate"}},
      {"younger by creation",
       [](SnapshotList& l) {
         l.filter_by_age({.direction = Direction::younger,
                          .unit = TimeUnit::days,
                          .unit_count = 7,
                          .epoch = kNow});
       },
       {"snap-2024.01.29"}},
      {"older excluded",
       [](SnapshotList& l) {
         l.filter_by_age({.direction = Direction::older,
                          .unit = TimeUnit::days,
                          .unit_count = 7,
                          .epoch = kNow,
                          .exclude = true});
       },
       {"snap-2024.01.29"}},
      // A name without the date is dropped whatever exclude says.
      {"older by name",
       [](SnapshotList& l) {
         l.filter_by_age({.source = AgeSource::name,
                          .direction = Direction::older,
                          .timestring = "%Y.%m.%d",
                          .unit = TimeUnit::days,
                          .unit_count = 7,
                          .epoch = kNow});
       },
       {"snap-2024.01.01", "snap-2024.01.21"}},
      {"older by name excluded",
       [](SnapshotList& l) {
         l.filter_by_age({.source = AgeSource::name,
                          .direction = Direction::older,
                          .timestring = "%Y.%m.%d",
                          .unit = TimeUnit::days,
                          .unit_count = 7,
                          .epoch = kNow,
                          .exclude = true});
       },
       {"snap-2024.01.29"}},
      // Exactly at the point of reference is neither older nor younger.
      {"on the point of reference",
       [](SnapshotList& l) {
         // With 10 days, snap-2024.01.21 starts exactly at the cutoff, so it is removed and only
         // the two snapshots older than 10 days are left.
         l.filter_by_age({.direction = Direction::older,
                          .unit = TimeUnit::days,
                          .unit_count = 10,
                          .epoch = kNow});
       },
       {"snap-2024.01.01", "snap-nodate"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotList list = list_of(snaps);
    row.filter(list);
    EXPECT_EQ(list.snapshots(), row.left);
  }
}

TEST(SnapshotFilters, CountByNameAndByAge) {
  // Listed out of date order; two share a start time to the millisecond.
  const std::vector<Snap> snaps{{"s-2024.01.03", "SUCCESS", days_ago(3)},
                                {"s-2024.01.01", "SUCCESS", days_ago(5)},
                                {"s-2024.01.05", "SUCCESS", days_ago(1)},
                                {"s-2024.01.02", "SUCCESS", days_ago(4)},
                                {"s-2024.01.04", "SUCCESS", days_ago(1)}};
  struct Row {
    const char* what;
    std::function<void(SnapshotList&)> filter;
    Names left;
  };
  // With exclude, which is the default, the first `count` entries in the sort order leave the list
  // and the rest stay. The sort is by name, newest first unless reverse is false. So count 3
  // removes 05, 04 and 03, while with reverse false the oldest, 01, is the one removed.
  const Row rows[] = {
      {"three newest names spared",
       [](SnapshotList& l) { l.filter_by_count({.count = 3}); },
       {"s-2024.01.01", "s-2024.01.02"}},
      {"only the three newest names",
       [](SnapshotList& l) { l.filter_by_count({.count = 3, .exclude = false}); },
       {"s-2024.01.03", "s-2024.01.05", "s-2024.01.04"}},
      {"oldest name spared",
       [](SnapshotList& l) { l.filter_by_count({.count = 1, .reverse = false}); },
       {"s-2024.01.03", "s-2024.01.05", "s-2024.01.02", "s-2024.01.04"}},
      // Equal start times keep the listing order: s-2024.01.05 comes first and is the youngest.
      {"youngest by start time",
       [](SnapshotList& l) { l.filter_by_count({.count = 1, .use_age = true, .exclude = false}); },
       {"s-2024.01.05"}},
      {"two youngest by start time spared",
       [](SnapshotList& l) { l.filter_by_count({.count = 2, .use_age = true}); },
       {"s-2024.01.03", "s-2024.01.01", "s-2024.01.02"}},
      {"by name date",
       [](SnapshotList& l) {
         // Dates read from the names give 05 and 04 as the two newest, so the result matches the
         // start-time row.
         l.filter_by_count(
             {.count = 2, .use_age = true, .source = AgeSource::name, .timestring = "%Y.%m.%d"});
       },
       {"s-2024.01.03", "s-2024.01.01", "s-2024.01.02"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotList list = list_of(snaps);
    row.filter(list);
    EXPECT_EQ(list.snapshots(), row.left);
  }
}

// With exclude, count 1 removes the newest dated name, s-2024.01.03. "manual" is removed as
// undated and does not take up the counted place, leaving 01 and 02.
TEST(SnapshotFilters, CountByNameDateDropsUndatedNames) {
  SnapshotList list = list_of({{"s-2024.01.01"}, {"manual"}, {"s-2024.01.02"}, {"s-2024.01.03"}});
  list.filter_by_count({.count = 1, .use_age = true, .source = AgeSource::name, .timestring = "%Y.%m.%d"});
  // "manual" has no age: it is removed and takes no place in the count.
  EXPECT_EQ(list.snapshots(), (Names{"s-2024.01.01", "s-2024.01.02"}));
}

// Day 0 is 2024.01.31, so the range -2..-1 keeps 29 and 30. 28 is day -3, 31 is day 0, and the
// undated name has no day, so all three are removed.
TEST(SnapshotFilters, PeriodIncludesBothEnds) {
  const std::vector<Snap> snaps{{"p-2024.01.29"}, {"p-2024.01.30"}, {"p-2024.01.31"},
                                {"p-2024.01.28"}, {"p-undated"}};
  SnapshotList list = list_of(snaps);
  // Yesterday and the day before, counted from 2024-01-31.
  list.filter_period({.range_from = -2, .range_to = -1, .timestring = "%Y.%m.%d", .unit = TimeUnit::days,
                      .epoch = kNow});
  EXPECT_EQ(list.snapshots(), (Names{"p-2024.01.29", "p-2024.01.30"}));

  SnapshotList absolute = list_of(snaps);
  // Absolute dates 28 to 30 are taken inclusively; exclude removes those three. p-undated is
  // dropped even so, which leaves only 31.
  absolute.filter_period({.period_type = PeriodType::absolute, .date_from = "2024.01.28",
                          .date_to = "2024.01.30", .date_from_format = "%Y.%m.%d",
                          .date_to_format = "%Y.%m.%d", .timestring = "%Y.%m.%d",
                          .unit = TimeUnit::days, .exclude = true});
  EXPECT_EQ(absolute.snapshots(), (Names{"p-2024.01.31"}));
}

// a and b start in the same second, 1706000000, and a is listed first, so a is expected despite
// b's later milliseconds. d has no start time.
TEST(SnapshotListMostRecent, LatestStartFirstInListingOrderWithinASecond) {
  SnapshotList list = list_of({{"a", "SUCCESS", 1706000000100},
                               {"b", "SUCCESS", 1706000000900},
                               {"c", "SUCCESS", 1705000000000},
                               {"d"}});
  EXPECT_EQ(list.most_recent(), "a");
  // Once only c and d remain, c is the only one with a start time and so the most recent.
  list.filter_by_regex(PatternKind::regex, Value("^[cd]$"));
  EXPECT_EQ(list.most_recent(), "c");
}

TEST(SnapshotListIterate, DispatchesFiltersAndRefusesStrangers) {
  SnapshotList list = list_of({{"keep-1", "SUCCESS"}, {"drop-1", "FAILED"}, {"keep-2", "SUCCESS"}});
  // An object with no "filters" key applies no filter.
  list.iterate_filters({});
  EXPECT_EQ(list.snapshots().size(), 3u);
  // Filters run in order. state SUCCESS leaves keep-1 and keep-2. Then count 1 with reverse false
  // sorts by name ascending and removes keep-1 as the first, which leaves keep-2.
  Object filters{{"filters", Array{Object{{"filtertype", "state"}, {"state", "SUCCESS"}},
                                   Object{{"filtertype", "count"}, {"count", 1},
                                          {"reverse", false}}}}};
  list.iterate_filters(filters);
  EXPECT_EQ(list.snapshots(), (Names{"keep-2"}));

  SnapshotList strange = list_of({{"s1"}});
  // An unknown filtertype, an element the snapshot count filter does not take, and a non-numeric
  // range_from each fail with a different error type.
  EXPECT_THROW(strange.iterate_filters(
                   {{"filters", Array{Object{{"filtertype", "closed"}}}}}),
               MissingKeyError);
  EXPECT_THROW(strange.iterate_filters({{"filters", Array{Object{{"filtertype", "count"},
                                                                 {"count", 1},
                                                                 {"pattern", "x"}}}}}),
               InvalidTypeError);
  EXPECT_THROW(strange.iterate_filters({{"filters", Array{Object{{"filtertype", "period"},
                                                                 {"unit", "days"},
                                                                 {"range_from", "soon"},
                                                                 {"range_to", 0}}}}}),
               FailedValidation);
}

}  // namespace
}  // namespace sorvak

/*
 * Unit tests that drive IndexList against a simulated cluster and check two things: the selection
 * and records it ends with, and how many requests the client recorded to get there. Each test
 * builds a fresh SimCluster, adds indices, and constructs an IndexList, which makes the listing
 * request. The test then calls fetches or filters and reads `client->calls`, counting by operation
 * name. Many tests clear `calls` after construction, so the counts cover only the step under test.
 * Row tables under SCOPED_TRACE run the same checks over each fetch kind.
 */
#include "support/sim_client.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimClient;
using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

// Counts the recorded calls with this operation name through SimClient::count; the request budgets
// below are written in these counts.
size_t calls_named(const SimClient& c, std::string_view op) { return c.count(op); }

// Construction makes only the listing request, leaves every record bare, and keeps hidden indices
// out unless the third argument is true.
TEST(IndexListBuild, ListsOnceAndFetchesNothingElse) {
  SimCluster cluster;
  cluster.add("logs-a").add("logs-b");
  SimIndex hidden;
  hidden.name = "logs-hidden";
  hidden.hidden = true;
  cluster.add(hidden);

  // With no filter applied yet, the selection and the full listing hold the same names.
  IndexList list(cluster.client);
  EXPECT_EQ(list.indices(), (Names{"logs-a", "logs-b"}));
  EXPECT_EQ(list.all_indices(), list.indices());
  for (const auto& name : list.indices()) {
    const IndexInfo& r = list.index_info().at(name);
    // Right after construction no record holds settings, statistics or a known state.
    EXPECT_FALSE(r.has_settings || r.has_stats || r.state != IndexState::unknown) << name;
  }
  EXPECT_FALSE(list.age_keyfield());
  // The single recorded call is the listing itself.
  EXPECT_EQ(cluster.client->calls.size(), 1u);

  // A pattern plus `true` as the third argument admits the hidden index into the listing.
  IndexList with_hidden(cluster.client, "logs-*", true);
  EXPECT_EQ(with_hidden.indices(), (Names{"logs-a", "logs-b", "logs-hidden"}));
}

TEST(IndexListBuild, ASecondListOverTheSameListingAsksNothing) {
  // The two sides of an alias action: the second list takes the first one's listing, with
  // every name selected and nothing the first one's filters learnt.
  SimCluster cluster;
  SimIndex managed;
  managed.name = "logs-b";
  managed.state = "close";
  managed.policy = "p";
  cluster.add("logs-a").add(managed).add("other");
  IndexList first(cluster.client, "logs-*");
  // The lifecycle filter removes logs-b, whose settings name policy "p", so only logs-a is left.
  first.filter_ilm();
  ASSERT_EQ(first.indices(), (Names{"logs-a"}));
  // Cleared so that the emptiness check after same_listing covers only the second list.
  cluster.client->calls.clear();

  // The second list sees logs-b again because its selection starts whole. "other" stays out
  // because the pattern never listed it.
  IndexList second = IndexList::same_listing(first);
  EXPECT_TRUE(cluster.client->calls.empty());
  EXPECT_EQ(second.indices(), (Names{"logs-a", "logs-b"}));
  // Nothing fetched for the first list is known to the second.
  const IndexInfo* fresh = second.info("logs-a");
  // Either no record exists yet, or the record carries no settings and no lifecycle name.
  EXPECT_TRUE(fresh == nullptr || (!fresh->has_settings && !fresh->lifecycle_name));
  // No request is needed here: logs-b's closed state came with the shared listing.
  second.filter_closed();
  EXPECT_EQ(second.indices(), (Names{"logs-a"}));
  EXPECT_TRUE(cluster.client->calls.empty());
  // Its own fetches ask about the names it has left.
  second.filter_ilm();
  ASSERT_EQ(cluster.client->calls.size(), 1u);
  // The request names only the one remaining index, which literal renders quoted as 'logs-a'.
  EXPECT_EQ(literal(Value(cluster.client->calls.front().args.at("index"))), "'logs-a'");
}

// A pattern that matches nothing builds an empty list without error; the first fetch or filter
// throws NoIndices, and a null client throws InvalidTypeError.
TEST(IndexListBuild, EmptyListingFailsAtTheFirstCheck) {
  SimCluster cluster;
  cluster.add("logs-a");
  IndexList list(cluster.client, "nothing-*");
  EXPECT_TRUE(list.indices().empty());
  EXPECT_THROW(list.get_index_settings(), NoIndices);
  EXPECT_THROW(list.filter_closed(), NoIndices);
  EXPECT_THROW(IndexList(nullptr), InvalidTypeError);
}

TEST(IndexListBuild, FailedListingIsFailedExecution) {
  SimCluster cluster;
  cluster.add("a");
  // The fault drops the listing request, so construction itself must throw.
  cluster.fault(R"({"op": "cat.indices", "drop": true})");
  try {
    IndexList list(cluster.client);
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    // rfind with position 0 is a starts-with check on the message prefix.
    EXPECT_EQ(std::string(err.what()).rfind("Failed to get indices. Error: ", 0), 0u);
  }
}

TEST(IndexListFetch, FillsRecordsFromSettingsStatsSegmentsAndState) {
  SimCluster cluster;
  SimIndex a;
  a.name = "a";
  a.creation_ms = 1706659200123;
  a.shards = 2;
  a.replicas = 1;
  a.docs = 7;
  a.size = 1024;
  a.segments = 5;
  // This allocation pin is matched by the two nodes added below, each carrying attribute box=warm.
  a.routing = Object{{"allocation", Object{{"require", Object{{"box", "warm"}}}}}};
  cluster.add(a);
  // Two nodes the pin allows, so that every copy is assigned.
  const Array roles{"master", "data_hot", "data_content"};
  cluster.with("nodes", Array{Object{{"name", "warm-1"}, {"roles", roles}, {"attributes", Object{{"box", "warm"}}}},
                              Object{{"name", "warm-2"}, {"roles", roles}, {"attributes", Object{{"box", "warm"}}}}});
  SimIndex b;
  b.name = "b";
  b.state = "close";
  cluster.add(b);

  IndexList list(cluster.client);
  // Settings first, then statistics. For b, statistics are skipped because the listing says it is
  // closed.
  list.get_index_settings();
  list.get_index_stats();
  EXPECT_EQ(state_text(list.info("b")->state), "close");
  EXPECT_EQ(list.info("b")->size_in_bytes, 0);  // closed indices have no statistics
  // The cluster counts no segments of a closed index (it refuses to).
  list.filter_closed();
  list.get_segment_counts();
  const IndexInfo& ra = *list.info("a");
  EXPECT_EQ(ra.age.creation_date, 1706659200);
  EXPECT_EQ(ra.number_of_shards, 2);
  EXPECT_EQ(ra.number_of_replicas, 1);
  EXPECT_EQ(literal(Value(ra.routing)), "{'allocation': {'require': {'box': 'warm'}}}");
  // Totals count every copy: two primaries and their replicas.
  EXPECT_EQ(ra.docs, 14);
  EXPECT_EQ(ra.size_in_bytes, 2048);
  EXPECT_EQ(ra.primary_size_in_bytes, 1024);
  // Five segments on each of four copies: two shards, each with a primary and one replica.
  EXPECT_EQ(ra.segments, 4 * 5);
  EXPECT_EQ(state_text(ra.state), "open");
}

// Repeated fetches reuse what the first call stored; each kind costs one request for the whole
// list.
TEST(IndexListFetch, SettingsAndStatsAreFetchedOncePerIndex) {
  SimCluster cluster;
  cluster.add("a").add("b");
  IndexList list(cluster.client);
  list.get_index_settings();
  list.get_index_settings();
  list.get_index_stats();
  list.get_index_stats();
  EXPECT_EQ(calls_named(*cluster.client, "indices.get_settings"), 1u);
  EXPECT_EQ(calls_named(*cluster.client, "indices.stats"), 1u);
  // The listing said each index's state: nothing asks for it again.
  EXPECT_EQ(calls_named(*cluster.client, "cat.indices"), 1u);
}

// Whether get_index_state asks the cluster depends on whether every listing row stated its state.
// The test also checks what that means for a name that vanishes after the listing.
TEST(IndexListState, ComesFromTheListingUnlessARowLackedIt) {
  struct Row {
    const char* what;
    int listings_without_state;
    size_t state_requests;  // besides the listing
  };
  const Row rows[] = {
      {"every row stated", 0, 0},
      // Then every call outside a filter asks, and a vanished index leaves the list.
      {"rows without their state", 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SimCluster cluster;
    SimIndex shut;
    shut.name = "b";
    shut.state = "close";
    cluster.add("a").add(shut).add("c");
    if (row.listings_without_state) cluster.listing_without_state();
    IndexList list(cluster.client);
    // Drops the listing call, so state_requests counts only the get_index_state calls.
    cluster.client->calls.clear();
    list.get_index_state();
    list.get_index_state();
    EXPECT_EQ(state_text(list.info("a")->state), "open");
    EXPECT_EQ(state_text(list.info("b")->state), "close");
    // With states missing from the listing, both calls ask (2). With states present, neither does
    // (0).
    EXPECT_EQ(calls_named(*cluster.client, "cat.indices"), row.state_requests);
    cluster.drop("c");
    list.get_index_state();
    // Only a list that asks the cluster notices c is gone and drops it; one that trusts the
    // listing keeps c.
    EXPECT_EQ(list.contains("c"), row.listings_without_state == 0);
  }
}

// Sizes of ±1e300 cannot be held as integer counts; the test expects each such field to stay 0.
TEST(IndexListFetch, OutOfRangeFractionalCountsReadAsUnknown) {
  SimCluster cluster;
  cluster.add("a");
  const Value store = Object{{"store", Object{{"size_in_bytes", 1e300}}},
                             {"docs", Object{{"count", -1e300}}}};
  const Value answer =
      Object{{"indices", Object{{"a", Object{{"total", store}, {"primaries", store}}}}}};
  // The fault replaces the statistics answer with a 200 carrying these out-of-range numbers.
  cluster.fault(json::serialize(Object{{"op", "indices.stats"}, {"status", 200}, {"body", answer}}));
  IndexList list(cluster.client);
  list.get_index_stats();
  const IndexInfo& ra = *list.info("a");
  EXPECT_EQ(ra.size_in_bytes, 0);
  EXPECT_EQ(ra.primary_size_in_bytes, 0);
  EXPECT_EQ(ra.docs, 0);
}

// When every listed index is closed, get_index_stats makes no request and size stays 0.
TEST(IndexListFetch, StatsOfClosedIndicesOnlySendNoStatsRequest) {
  SimCluster cluster;
  SimIndex a;
  a.name = "a";
  a.state = "close";
  cluster.add(a);
  IndexList list(cluster.client);
  list.get_index_stats();
  EXPECT_EQ(calls_named(*cluster.client, "indices.stats"), 0u);
  EXPECT_EQ(list.info("a")->size_in_bytes, 0);
}

TEST(IndexListVanish, DroppedWithWarningAndOthersFilled) {
  struct Row {
    const char* what;
    std::function<void(IndexList&)> fetch;
    size_t max_requests;
  };
  // Settings leave missing names out of their answer; the others fail on the first missing
  // name and then learn the fate of all the others with one settings request. The listing
  // here leaves out the states, so that they are fetched too.
  const Row rows[] = {
      {"settings", [](IndexList& l) { l.get_index_settings(); }, 2},
      {"state", [](IndexList& l) { l.get_index_state(); }, 4},
      {"stats", [](IndexList& l) { l.get_index_stats(); }, 5},  // the state comes first
      {"segments", [](IndexList& l) { l.get_segment_counts(); }, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SimCluster cluster;
    // Six indices whose creation times are one second apart (i * 1000 ms).
    for (int i = 0; i < 6; ++i) cluster.add(fmt::format("idx-{}", i), 1700000000000 + i * 1000);
    cluster.listing_without_state();
    IndexList list(cluster.client);
    // Dropped after the listing, so the list still holds both names when the fetch runs.
    cluster.drop("idx-1");
    cluster.drop("idx-4");
    cluster.client->calls.clear();
    LogCapture logs;
    row.fetch(list);
    EXPECT_EQ(list.indices(), (Names{"idx-0", "idx-2", "idx-3", "idx-5"}));
    // The warning text is matched exactly as the list logs it.
    EXPECT_TRUE(logs.has(spdlog::level::warn, "Index was initiallly present, but now is not: idx-1"));
    EXPECT_TRUE(logs.has(spdlog::level::warn, "Index was initiallly present, but now is not: idx-4"));
    // The removal message is checked for idx-4 only; the warnings cover both names.
    EXPECT_TRUE(logs.has("Removing idx-4 from active IndexList"));
    // Two vanished names do not cost a request each.
    EXPECT_LE(cluster.client->calls.size(), row.max_requests);
  }
}

// Every selected index vanishes before the statistics fetch. No request may then carry a null or
// empty index argument.
TEST(IndexListVanish, ChunkWhoseIndicesAllVanishedSendsNothingEmpty) {
  SimCluster cluster;
  cluster.add("a").add("b");
  IndexList list(cluster.client);
  cluster.drop("a");
  cluster.drop("b");
  list.get_index_stats();
  EXPECT_TRUE(list.indices().empty());
  for (const auto& c : cluster.client->calls) {
    const Value* idx = c.args.if_contains("index");
    if (idx) {
      EXPECT_FALSE(idx->is_null() || idx->get_string().empty()) << c.operation;
    }
  }
}

// A name that vanishes and reappears as an alias for an index outside the selection must leave the
// list. The aliased index must not take its place.
TEST(IndexListAlias, NameTurnedAliasLeavesAndItsIndexNeverJoins) {
  struct Row {
    const char* what;
    std::function<void(IndexList&)> fetch;
    int filler;  // more listed names, enough to make the fetch one request over the pattern
  };
  const Row rows[] = {
      {"settings", [](IndexList& l) { l.get_index_settings(); }, 0},
      {"state", [](IndexList& l) { l.get_index_state(); }, 0},
      {"stats", [](IndexList& l) { l.get_index_stats(); }, 0},
      {"segments", [](IndexList& l) { l.get_segment_counts(); }, 0},
      {"the lifecycle filter's own request", [](IndexList& l) { l.filter_ilm(); }, 0},
      {"settings over the pattern", [](IndexList& l) { l.get_index_settings(); }, 400},
      {"state over the pattern", [](IndexList& l) { l.get_index_state(); }, 400},
      {"stats over the pattern", [](IndexList& l) { l.get_index_stats(); }, 400},
      {"the lifecycle filter over the pattern", [](IndexList& l) { l.filter_ilm(); }, 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SimCluster cluster;
    // A listing without the states, so that the state rows fetch them.
    cluster.add("logs-1").add("logs-2").add("keep-1");
    for (int i = 0; i < row.filler; ++i) cluster.add(fmt::format("logs-filler-{:04}", i));
    cluster.listing_without_state();
    IndexList list(cluster.client);
    // Keeps the logs- names, so keep-1 is listed but not selected.
    list.filter_by_regex(PatternKind::prefix, Value("logs-"));
    ASSERT_FALSE(list.contains("keep-1"));
    // Another client deletes logs-1 and gives its name, as an alias, to the index the filter
    // left out.
    cluster.fault(R"({"op": "*", "vanish": ["logs-1"], "alias_to": "keep-1"})");
    const size_t listed = list.indices().size();
    cluster.client->calls.clear();

    LogCapture logs;
    row.fetch(list);
    EXPECT_FALSE(list.contains("logs-1"));
    EXPECT_FALSE(list.contains("keep-1"));
    // Exactly one name, logs-1, leaves the selection.
    EXPECT_EQ(list.indices().size(), listed - 1);
    EXPECT_TRUE(list.contains("logs-2"));
    EXPECT_TRUE(logs.has(spdlog::level::warn, "Index was initiallly present, but now is not: logs-1"));
    EXPECT_TRUE(logs.has(spdlog::level::warn, "\"logs-1\" is actually an alias for index \"keep-1\""));
    // The name is looked up once with the others of its chunk, never one request per name.
    EXPECT_EQ(calls_named(*cluster.client, "indices.get_alias"), 1u);
    EXPECT_EQ(calls_named(*cluster.client, "indices.exists_alias"), 0u);
  }
}

// The table expects the slice count to be names / 10 rounded half to even, with at least one
// slice; each slice holds 10 and the last takes the rest. For 25 names, 2.5 rounds to 2 slices, so
// the second holds 15; 35 gives 3.5 → 4 slices of 10, 10, 10 and 5.
TEST(IndexListBulk, SlicesRoundHalfToEven) {
  struct Row {
    int names;
    std::vector<size_t> slices;
  };
  const Row rows[] = {{5, {5}}, {14, {14}}, {15, {10, 5}}, {25, {10, 15}}, {35, {10, 10, 10, 5}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.names);
    SimCluster cluster;
    Names names;
    for (int i = 0; i < row.names; ++i) {
      names.push_back(fmt::format("n{:02}", i));
      cluster.add(names.back());
    }
    IndexList list(cluster.client);
    cluster.client->calls.clear();
    // Called directly, so the calls recorded are only the slices; the merged answer holds one
    // entry per name.
    Object merged = list._bulk_queries(names, IndexList::Fetch::settings);
    EXPECT_EQ(merged.size(), names.size());
    std::vector<size_t> sizes;
    // names_in counts the index names one recorded call carried.
    for (const auto& c : cluster.client->calls) sizes.push_back(testing::names_in(c));
    EXPECT_EQ(sizes, row.slices);
  }
}

TEST(IndexListBulk, TooLargeRequestIsRepeatedInSlices) {
  SimCluster cluster;
  for (int i = 0; i < 25; ++i) cluster.add(fmt::format("n{:02}", i));
  IndexList list(cluster.client);
  // A proxy in front of the cluster refuses the request naming every index as too large.
  cluster.fault(R"({"op": "indices.get_settings", "status": 413, "text": "<html>413</html>"})");
  cluster.client->calls.clear();
  LogCapture logs;
  list.get_index_settings();
  EXPECT_TRUE(logs.has("Huge Payload 413 Err - Trying to get information via multiple requests"));
  // 25 names split into 2 slices, as in the slicing table above.
  EXPECT_TRUE(logs.has("Bulk Queries - number requests created: 2"));
  for (const auto& name : list.indices()) EXPECT_TRUE(list.info(name)->has_settings) << name;
  EXPECT_EQ(cluster.client->calls.size(), 3u);  // the refused one and two slices
}

TEST(IndexListFilters, EmptyOrMissingFiltersLeaveTheListAlone) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  LogCapture logs;
  // An empty filter array and a config without "filters" each leave the list unchanged and log the
  // same info line.
  list.iterate_filters(Object{{"filters", Array{}}});
  list.iterate_filters(Object{});
  EXPECT_TRUE(logs.has(spdlog::level::info, "No filters in config.  Returning unaltered object."));
  EXPECT_EQ(list.indices(), (Names{"a"}));
}

TEST(IndexListFilters, AppliesFiltersInOrderWithMethodDefaults) {
  SimCluster cluster;
  cluster.add("logs-1").add("logs-2").add("metrics-1");
  SimIndex managed;
  managed.name = "logs-3";
  managed.policy = "hot-warm";
  cluster.add(managed);
  IndexList list(cluster.client);
  // Applied in order: the prefix keeps logs-1, logs-2 and logs-3, then the lifecycle filter, given
  // no other elements, removes logs-3 with its "hot-warm" policy.
  Array filters{Object{{"filtertype", "pattern"}, {"kind", "prefix"}, {"value", "logs-"}},
                Object{{"filtertype", "ilm"}}};
  list.iterate_filters(Object{{"filters", filters}});
  EXPECT_EQ(list.indices(), (Names{"logs-1", "logs-2"}));
}

// Structurally bad elements throw FailedValidation; a snapshot-only filter type throws
// ConfigurationError. Either way the list is unchanged.
TEST(IndexListFilters, StructuralCheckRefusesBadElements) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  const Object bad[] = {
      Object{{"filtertype", "nonsense"}},
      Object{{"filtertype", "pattern"}, {"kind", "prefix"}, {"value", "a"}, {"bogus", 1}},
      Object{{"filtertype", "count"}, {"count", "many"}},
  };
  for (const auto& element : bad) {
    SCOPED_TRACE(literal(Value(element)));
    EXPECT_THROW(list.iterate_filters(Object{{"filters", Array{element}}}), FailedValidation);
  }
  // Known to the vocabulary, but a snapshot filter.
  EXPECT_THROW(list.iterate_filters(Object{{"filters", Array{Object{{"filtertype", "state"}}}}}),
               ConfigurationError);
  EXPECT_EQ(list.indices(), (Names{"a"}));
}

// Each filter type accepts only its own elements. A foreign element throws ConfigurationError with
// the exact message shown in the row.
TEST(IndexListFilters, TakesOnlyTheElementsItsFilterUses) {
  SimCluster cluster;
  cluster.add("logs-2024.01.01");
  struct Row {
    Object filter;
    const char* refused;  // nullptr: taken
  };
  const Row rows[] = {
      {{{"filtertype", "age"}, {"source", "creation_date"}, {"direction", "older"},
        {"unit", "days"}, {"unit_count", 1}, {"unit_count_pattern", "^x(\\d+)"}},
       nullptr},
      {{{"filtertype", "period"}, {"source", "creation_date"}, {"unit", "days"},
        {"range_from", -1}, {"range_to", 0}, {"intersect", true}},
       nullptr},
      {{{"filtertype", "closed"}, {"unit", "days"}},
       "Filter \"closed\" does not take the element \"unit\""},
      {{{"filtertype", "none"}, {"exclude", true}},
       "Filter \"none\" does not take the element \"exclude\""},
      {{{"filtertype", "size"}, {"size_threshold", 1}, {"use_age", true}},
       "Filter \"size\" does not take the element \"use_age\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(literal(Value(row.filter)));
    // A fresh list for each row, so a filter taken by one row cannot shape the next.
    IndexList list(cluster.client);
    try {
      list.iterate_filters(Object{{"filters", Array{row.filter}}});
      EXPECT_EQ(row.refused, nullptr);
    } catch (const ConfigurationError& err) {
      ASSERT_NE(row.refused, nullptr) << err.what();
      EXPECT_STREQ(err.what(), row.refused);
    }
  }
}

TEST(IndexListRequests, DeleteStyleFilteringCostsABoundedNumberOfRequestsPerChunk) {
  SimCluster cluster;
  // 3000 names spread over years 2020–2023 by i % 4, each made unique by the trailing number.
  const int n = 3000;
  for (int i = 0; i < n; ++i)
    cluster.add(fmt::format("logs-{:04}.{:02}.{:02}-{:04}", 2020 + i % 4, 1 + i % 12, 1 + i % 28, i));
  IndexList list(cluster.client);
  // The chunking the list uses for its own requests, taken as the unit of the request budget
  // below.
  const size_t chunks = chunk_index_list(list.indices()).size();
  Array filters{Object{{"filtertype", "pattern"}, {"kind", "prefix"}, {"value", "logs-"}},
                Object{{"filtertype", "age"}, {"source", "name"}, {"timestring", "%Y.%m.%d"},
                       {"direction", "older"}, {"unit", "days"}, {"unit_count", 30}},
                Object{{"filtertype", "ilm"}}};
  list.iterate_filters(Object{{"filters", filters}});
  // Every name is kept: each matches the prefix, its name date is more than 30 days old, and none
  // has a policy.
  EXPECT_EQ(list.indices().size(), static_cast<size_t>(n));
  // The listing, then one settings request per chunk for the ages and one for the policies.
  EXPECT_LE(cluster.client->calls.size(), 1 + 2 * chunks);
}

}  // namespace
}  // namespace sorvak

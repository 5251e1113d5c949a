/*
 * Exercises the non-age filters of the index list over a simulated cluster: name patterns, state,
 * emptiness, force-merge, allocation, alias, shard count, size, lifecycle policy and none. Most
 * cases go through iterate_filters with one filter element, so each element's defaults for exclude
 * and behaviour are tested along with the filter. Direct calls cover argument checks. Request
 * counts recorded by the simulated client show which filters need only the listing, and how the
 * lifecycle filter sizes, splits and reuses its settings requests.
 */
#include "support/sim_client.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

// 2^30 bytes: size thresholds are in binary gigabytes, so 1.5 is 1610612736 bytes.
constexpr int64_t GB = 1073741824;

// Runs one filter element over a fresh list of the cluster and gives the names left.
Names run(SimCluster& cluster, Object element) {
  // A fresh list per call means each element sees the whole cluster; the constructor's listing is
  // the single request the pattern tests count.
  IndexList list(cluster.client);
  list.iterate_filters(Object{{"filters", Array{std::move(element)}}});
  return list.indices();
}

TEST(FilterByRegex, KeepsOrRemovesMatchingNames) {
  struct Row {
    const char* kind;
    Value value;
    bool exclude;
    Names left;
  };
  // Non-excluding rows keep matches and excluding rows remove them; the timestring kind keeps only
  // names carrying a date in that format, so app-0 goes.
  const Row rows[] = {
      {"prefix", "logs-", false, {"logs-2024.01.31"}},
      {"prefix", "logs-", true, {"metrics-2024.01.31", "app-0"}},
      {"suffix", ".31", false, {"logs-2024.01.31", "metrics-2024.01.31"}},
      {"timestring", "%Y.%m.%d", false, {"logs-2024.01.31", "metrics-2024.01.31"}},
      {"regex", "^(logs|app)-", false, {"logs-2024.01.31", "app-0"}},
      {"suffix", 0, false, {"app-0"}},  // 0 is a value, not an absent one
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("{} {} {}", row.kind, literal(row.value), row.exclude));
    SimCluster cluster;
    cluster.add("logs-2024.01.31").add("metrics-2024.01.31").add("app-0");
    EXPECT_EQ(run(cluster, Object{{"filtertype", "pattern"}, {"kind", row.kind},
                                  {"value", row.value}, {"exclude", row.exclude}}),
              row.left);
    EXPECT_EQ(cluster.client->calls.size(), 1u);  // names only: no metadata needed
  }
}

TEST(FilterByRegex, RefusesBadKindAndEmptyValue) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  struct Row {
    const char* kind;
    Value value;
    const char* message;
  };
  // Null, empty and false values all get the same message; an unknown kind is checked separately
  // and named in its own message.
  const char* none_msg = "Invalid None value for \"value\". Cannot be \"None\" type, empty, or False";
  const Row rows[] = {{"infix", "a", "infix: Invalid value for kind"},
                      {"prefix", nullptr, none_msg},
                      {"prefix", "", none_msg},
                      {"prefix", false, none_msg}};
  for (const auto& row : rows) {
    Object filter{{"filtertype", "pattern"}, {"kind", row.kind}};
    // A null row leaves the key out entirely, testing an absent value rather than an explicit
    // null.
    if (!row.value.is_null()) filter["value"] = row.value;
    try {
      list.iterate_filters(Object{{"filters", Array{filter}}});
      ADD_FAILURE() << row.kind;
    } catch (const InvalidValueError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
  }
}

TEST(FilterLumaro, MatchesItsOwnIndices) {
  SimCluster cluster;
  cluster.add(".lumaro-1").add("logs").add("x.lumaro");
  // Only .lumaro-1 goes by default; x.lumaro survives, so containing .lumaro elsewhere in the name
  // is not enough.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "lumaro"}}), (Names{"logs", "x.lumaro"}));
}

TEST(FilterStateAndDocs, ClosedOpenedAndEmpty) {
  auto cluster_of = [] {
    SimCluster cluster;
    SimIndex full;
    full.name = "full";
    full.docs = 10;
    cluster.add(full);
    cluster.add("empty");
    SimIndex closed;
    closed.name = "closed";
    closed.state = "close";
    cluster.add(closed);
    return cluster;
  };
  struct Row {
    Object element;
    Names left;
  };
  // By default closed removes closed indices and opened removes open ones; exclude false turns
  // each into a keep.
  const Row rows[] = {
      {Object{{"filtertype", "closed"}}, {"full", "empty"}},
      {Object{{"filtertype", "closed"}, {"exclude", false}}, {"closed"}},
      {Object{{"filtertype", "opened"}}, {"closed"}},
      {Object{{"filtertype", "opened"}, {"exclude", false}}, {"full", "empty"}},
      // A closed index is never judged empty, whatever `exclude` says.
      {Object{{"filtertype", "empty"}}, {"full"}},
      {Object{{"filtertype", "empty"}, {"exclude", false}}, {"empty"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(literal(Value(row.element)));
    auto cluster = cluster_of();
    EXPECT_EQ(run(cluster, row.element), row.left);
    // The listing said each index's state; no step of the filter asks for it again.
    EXPECT_EQ(cluster.client->count("cat.indices"), 1u);
  }
}

TEST(FilterForceMerged, ComparesSegmentsPerShardCopy) {
  struct Row {
    int segments;
    Names left;
  };
  // 2 shards + 1 replica each: 4 copies, so 4 segments in all (one a copy) is force-merged
  // to 1, 8 (two a copy) is not.
  const Row rows[] = {{1, {}}, {2, {"idx"}}};
  for (const auto& row : rows) {
    SimCluster cluster;
    SimIndex idx;
    idx.name = "idx";
    idx.shards = 2;
    idx.replicas = 1;
    idx.segments = row.segments;
    cluster.add(idx);
    IndexList list(cluster.client);
    // An index whose segments per shard copy are at most the given maximum is removed; with 2 per
    // copy against a maximum of 1, idx stays.
    list.filter_forceMerged(1);
    EXPECT_EQ(list.indices(), row.left) << row.segments;
  }
  SimCluster cluster;
  cluster.add("idx");
  IndexList list(cluster.client);
  // No maximum and a maximum of 0 both count as missing.
  EXPECT_THROW(list.filter_forceMerged(std::nullopt), MissingArgument);
  EXPECT_THROW(list.filter_forceMerged(0), MissingArgument);
}

TEST(FilterAllocated, MatchesRoutingRuleExactly) {
  SimCluster cluster;
  SimIndex warm;
  warm.name = "warm";
  warm.routing = Object{{"allocation", Object{{"require", Object{{"box_type", "warm"}}}}}};
  cluster.add(warm);
  SimIndex hot;
  hot.name = "hot";
  hot.routing = Object{{"allocation", Object{{"include", Object{{"box_type", "warm"}}}}}};
  cluster.add(hot);
  cluster.add("plain");
  // Defaults are allocation_type require and exclude true, so only warm, whose require rule names
  // box_type warm, is removed; hot's include rule does not count.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "allocated"}, {"key", "box_type"}, {"value", "warm"}}),
            (Names{"hot", "plain"}));
  // With include and exclude false, only the index whose include rule matches both key and value
  // is kept.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "allocated"}, {"key", "box_type"}, {"value", "warm"},
                                {"allocation_type", "include"}, {"exclude", false}}),
            (Names{"hot"}));

  IndexList list(cluster.client);
  struct Bad {
    std::optional<std::string> key, value;
    const char* type;
  };
  // A missing key or an empty value is MissingArgument; an unknown allocation_type read from the
  // element is InvalidValueError.
  EXPECT_THROW(list.filter_allocated(std::nullopt, "x"), MissingArgument);
  EXPECT_THROW(list.filter_allocated("k", ""), MissingArgument);
  EXPECT_THROW(list.iterate_filters(Object{{"filters", Array{Object{{"filtertype", "allocated"},
                                                                   {"key", "k"},
                                                                   {"value", "v"},
                                                                   {"allocation_type", "prefer"}}}}}),
               InvalidValueError);
}

TEST(FilterByAlias, MatchesIndicesCarryingTheAliases) {
  SimCluster cluster;
  SimIndex a;
  a.name = "a";
  a.aliases = {"current"};
  cluster.add(a);
  cluster.add("b");
  // aliases takes a string or an array; matching indices are kept unless exclude is true.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "alias"}, {"aliases", "current"}}), (Names{"a"}));
  EXPECT_EQ(run(cluster, Object{{"filtertype", "alias"}, {"aliases", Array{"current"}},
                                {"exclude", true}}),
            (Names{"b"}));
  // An alias nobody has matches nothing.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "alias"}, {"aliases", "nobody"}}), Names{});
  IndexList list(cluster.client);
  // An empty alias list throws MissingArgument.
  EXPECT_THROW(list.filter_by_alias({}), MissingArgument);
}

TEST(FilterByShards, ComparesShardCount) {
  struct Row {
    const char* behavior;
    int64_t number;
    Names left;
  };
  // Each row keeps the indices whose shard count compares true against number; the results show
  // that one has a single shard.
  const Row rows[] = {{"greater_than", 1, {"three"}},
                      {"less_than", 3, {"one"}},
                      {"greater_than_or_equal", 3, {"three"}},
                      {"less_than_or_equal", 1, {"one"}},
                      {"equal", 3, {"three"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.behavior);
    SimCluster cluster;
    SimIndex one;
    one.name = "one";
    cluster.add(one);
    SimIndex three;
    three.name = "three";
    three.shards = 3;
    cluster.add(three);
    IndexList list(cluster.client);
    list.filter_by_shards(row.number, parse_choice<ShardBehavior>(row.behavior).value());
    EXPECT_EQ(list.indices(), row.left);
  }
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  EXPECT_THROW(list.filter_by_shards(std::nullopt), MissingArgument);
  EXPECT_THROW(list.iterate_filters(Object{{"filters", Array{Object{{"filtertype", "shards"},
                                                                   {"number_of_shards", 2},
                                                                   {"shard_filter_behavior", "about"}}}}}),
               InvalidValueError);
  // A negative count is rejected, and less_than 1 is refused because no index has fewer than one
  // shard, while less_than_or_equal 1 is accepted.
  EXPECT_THROW(list.filter_by_shards(-1), InvalidValueError);
  try {
    list.filter_by_shards(1, ShardBehavior::less_than);
    ADD_FAILURE();
  } catch (const InvalidValueError& err) {
    EXPECT_STREQ(err.what(),
                 "Unacceptable value: 1 -- \"number_of_shards\" cannot be less than 1. A valid "
                 "index will have at least one shard.");
  }
  EXPECT_NO_THROW(list.filter_by_shards(1, ShardBehavior::less_than_or_equal));
}

TEST(FilterBySize, LimitIsExactGigabytesAndStrict) {
  // Sizes straddle the limit by one byte; each index has one replica, so its total is twice its
  // primary size.
  const int64_t limit = GB + GB / 2;  // 1.5 GB
  auto cluster_of = [&] {
    SimCluster cluster;
    for (auto [name, primary] : {std::pair{"small", limit - 1}, {"exact", limit}, {"big", limit + 1}}) {
      SimIndex ix;
      ix.name = name;
      ix.size = primary;
      ix.replicas = 1;  // the total is twice the primaries
      cluster.add(ix);
    }
    SimIndex closed;
    closed.name = "closed";
    closed.state = "close";
    cluster.add(closed);
    return cluster;
  };
  struct Row {
    Object element;
    Names left;
  };
  // The default compares primaries strictly with greater_than, keeping only big, while exact
  // equals the limit. Under total, small doubles to 2 * limit - 2, which is over the limit. The
  // closed index appears in no result.
  const Row rows[] = {
      {Object{{"filtertype", "size"}, {"size_threshold", 1.5}}, {"big"}},
      {Object{{"filtertype", "size"}, {"size_threshold", 1.5}, {"threshold_behavior", "less_than"}},
       {"small"}},
      {Object{{"filtertype", "size"}, {"size_threshold", 1.5}, {"size_behavior", "total"}},
       {"small", "exact", "big"}},
      {Object{{"filtertype", "size"}, {"size_threshold", 1.5}, {"exclude", true}},
       {"small", "exact"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(literal(Value(row.element)));
    auto cluster = cluster_of();
    EXPECT_EQ(run(cluster, row.element), row.left);
  }
  auto cluster = cluster_of();
  IndexList list(cluster.client);
  EXPECT_THROW(list.filter_by_size(std::nullopt), MissingArgument);
  for (const char* refused : {"size_behavior", "threshold_behavior"}) {
    Object filter{{"filtertype", "size"}, {"size_threshold", 1.0}, {refused, "half"}};
    // An unknown value for either behaviour key throws InvalidValueError.
    EXPECT_THROW(list.iterate_filters(Object{{"filters", Array{filter}}}), InvalidValueError)
        << refused;
  }
}

TEST(FilterIlm, RemovesPolicyManagedIndices) {
  SimCluster cluster;
  SimIndex managed;
  managed.name = "managed";
  managed.policy = "p";
  cluster.add(managed);
  cluster.add("free");
  // By default indices with a lifecycle policy are removed; exclude false keeps only them.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "ilm"}}), (Names{"free"}));
  EXPECT_EQ(run(cluster, Object{{"filtertype", "ilm"}, {"exclude", false}}), (Names{"managed"}));

  // An empty list returns quietly, without a request.
  IndexList empty(cluster.client, "nothing-*");
  // Clearing here lets the empty-calls check prove that the empty list made no request.
  cluster.client->calls.clear();
  LogCapture logs;
  EXPECT_NO_THROW(empty.filter_ilm());
  EXPECT_TRUE(logs.has("Empty working list. No ILM indices to filter."));
  EXPECT_TRUE(cluster.client->calls.empty());
}

TEST(FilterIlm, TooLargeRequestIsRepeatedInSlices) {
  SimCluster cluster;
  // 25 indices with even numbers managed: 13 managed, so 12 remain.
  for (int i = 0; i < 25; ++i) {
    SimIndex ix;
    ix.name = fmt::format("n{:02}", i);
    if (i % 2 == 0) ix.policy = "p";
    cluster.add(ix);
  }
  IndexList list(cluster.client);
  // A proxy in front of the cluster refuses the request naming every index as too large.
  cluster.fault(R"({"op": "indices.get_settings", "status": 413, "text": "<html>413</html>"})");
  list.filter_ilm();
  EXPECT_EQ(list.indices().size(), 12u);
  // Only the first request is refused; the filter still ends with the right 12, so the answers
  // from the smaller requests are combined.
  EXPECT_EQ(cluster.client->count("indices.get_settings"), 3u);  // refused, then 10 and 15
}

TEST(FilterIlm, JudgesFromSettingsAlreadyFetchedWithoutAskingAgain) {
  SimCluster cluster;
  SimIndex managed;
  managed.name = "managed";
  managed.policy = "p";
  cluster.add(managed);
  cluster.add("free");
  cluster.add("late");
  IndexList list(cluster.client);
  // exclude = true removes late before the settings fetch, so only managed and free hold settings.
  list.filter_by_regex(PatternKind::prefix, Value("late"), true);
  list.get_index_settings();  // as the age filter does: managed and free now have settings
  cluster.client->calls.clear();
  // The lifecycle name is read from those stored settings, so no settings request follows.
  list.filter_ilm();
  EXPECT_EQ(list.indices(), (Names{"free"}));
  EXPECT_EQ(cluster.client->count("indices.get_settings"), 0u);
}

TEST(FilterIlm, AWholeListingCostsOneRequestOverThePattern) {
  // Names beyond one chunk: one request over the pattern, whatever the count of chunks, for
  // the lifecycle name and a setting every index has, so that an unmanaged index is in the
  // answer even from a cluster that leaves out indices without the settings named; a filter
  // after this one that reads settings asks for them.
  SimCluster cluster;
  // Every third of 600 is managed: 200 are removed and 400 remain.
  for (int i = 0; i < 600; ++i) {
    SimIndex ix;
    ix.name = fmt::format("logs-{:04}", i);
    if (i % 3 == 0) ix.policy = "p";
    cluster.add(ix);
  }
  IndexList list(cluster.client);
  cluster.client->calls.clear();
  list.filter_ilm();
  EXPECT_EQ(list.indices().size(), 400u);
  EXPECT_FALSE(list.contains("logs-0000"));
  EXPECT_TRUE(list.contains("logs-0001"));
  ASSERT_EQ(cluster.client->calls.size(), 1u);
  const Object& asked = cluster.client->calls.front().args;
  // Only the lifecycle name and the creation date are requested, and the index argument starts
  // with *,- instead of listing the names.
  EXPECT_EQ(literal(Value(asked.at("name"))), "'index.lifecycle.name,index.creation_date'");
  EXPECT_EQ(std::string(asked.at("index").get_string()).rfind("*,-", 0), 0u);
  // The lifecycle request does not count as a full settings fetch: asking for settings afterwards
  // makes a second request.
  list.get_index_settings();
  EXPECT_EQ(cluster.client->count("indices.get_settings"), 2u);
}

TEST(FilterIlm, AsksOnceForTheLifecycleNameWhateverShareOfTheListingIsLeft) {
  // 2,000 logs- names (several chunks) among 12,000: a small share of the listing still costs
  // one request over the pattern; a single chunk asks over its own names.
  SimCluster cluster;
  for (int i = 0; i < 2000; ++i) {
    SimIndex ix;
    ix.name = fmt::format("logs-{:04}", i);
    if (i % 2 == 0) ix.policy = "p";
    cluster.add(ix);
  }
  for (int i = 0; i < 10000; ++i) cluster.add(fmt::format("other-{:05}", i));
  struct Row {
    const char* prefix;
    size_t left;
    bool over_the_pattern;
  };
  // logs-000 selects logs-0000 to logs-0009, ten names with five managed, and is asked by name.
  // logs- selects 2000 names, half of them managed, and is asked over the pattern.
  const Row rows[] = {{"logs-000", 5, false}, {"logs-", 1000, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prefix);
    IndexList list(cluster.client);
    list.filter_by_regex(PatternKind::prefix, Value(row.prefix));
    cluster.client->calls.clear();
    list.filter_ilm();
    EXPECT_EQ(list.indices().size(), row.left);
    EXPECT_FALSE(list.contains(fmt::format("{}0", row.prefix)));
    ASSERT_EQ(cluster.client->calls.size(), 1u);
    const Object& asked = cluster.client->calls.front().args;
    EXPECT_EQ(literal(Value(asked.at("name"))), "'index.lifecycle.name,index.creation_date'");
    const std::string index(asked.at("index").get_string());
    EXPECT_EQ(index.rfind("*,-", 0) == 0, row.over_the_pattern) << index.substr(0, 40);
  }
}

TEST(FilterNone, ChangesNothing) {
  SimCluster cluster;
  cluster.add("a");
  LogCapture logs;
  // The none filter leaves the list as it was and logs that it did nothing.
  EXPECT_EQ(run(cluster, Object{{"filtertype", "none"}}), (Names{"a"}));
  EXPECT_TRUE(logs.has("\"None\" filter selected.  No filtering will be done."));
}

}  // namespace
}  // namespace sorvak

/*
 * Checks the count and space filters of IndexList against small simulated clusters. Each case
 * fills a SimCluster, builds an IndexList on its client, runs one filter and compares the names
 * left in the list. Table-driven tests loop over rows under SCOPED_TRACE, so a failing row is
 * named in the output. The error tests check that a bad pattern, or a missing count or disk_space,
 * throws the named exception, and that an unknown threshold_behavior given through iterate_filters
 * is rejected.
 */
#include "support/sim_client.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

// Builds a fresh cluster on every call, so rows never share state; names are added in the given
// order, and the result is the list after a single filter_by_count.
Names count_over(const Names& names, CountFilterArgs args) {
  SimCluster cluster;
  for (const auto& n : names) cluster.add(n);
  IndexList list(cluster.client);
  list.filter_by_count(args);
  return list.indices();
}

TEST(FilterByCount, KeepsOrDropsTheFirstByName) {
  const Names days{"logs-2024.01.01", "logs-2024.01.02", "logs-2024.01.03"};
  const Names families{"app-000001", "app-000002", "web-000001", "web-000002", "other-2024"};
  struct Row {
    const char* what;
    Names names;
    CountFilterArgs args;
    Names left;
  };
  // With exclude and reverse at their defaults, the days rank 01.03, 01.02, 01.01, and count 2
  // takes the first two out, leaving 01.01. Names the pattern does not match, such as other-2024,
  // are absent from both per-family results. The app and web families are each ranked and counted
  // on their own.
  const Row rows[] = {
      {"newest two removed", days, {.count = 2}, {"logs-2024.01.01"}},
      {"only newest two stay", days, {.count = 2, .exclude = false},
       {"logs-2024.01.02", "logs-2024.01.03"}},
      {"oldest first", days, {.count = 1, .reverse = false},
       {"logs-2024.01.02", "logs-2024.01.03"}},
      {"per family", families, {.count = 1, .pattern = R"(^(.*)-\d{6}$)"},
       {"app-000001", "web-000001"}},
      {"per family kept", families, {.count = 1, .pattern = R"(^(.*)-\d{6}$)", .exclude = false},
       {"app-000002", "web-000002"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(count_over(row.names, row.args), row.left);
  }
}

TEST(FilterByCount, RanksByAgeWhenAsked) {
  SimCluster cluster;
  // Name order (a, b, c) differs from creation order (b, c, a), so only ranking by age makes
  // a-newest the one removed.
  cluster.add("b-oldest", 1000000).add("a-newest", 3000000).add("c-middle", 2000000);
  SimIndex closed;
  closed.name = "d-closed";
  closed.state = "close";
  closed.creation_ms = 4000000;
  cluster.add(closed);
  IndexList list(cluster.client);
  list.filter_by_count({.count = 1, .use_age = true, .source = AgeSource::creation_date});
  // The closed index takes no place; the newest by creation is removed.
  EXPECT_EQ(list.indices(), (Names{"b-oldest", "c-middle"}));
}

TEST(FilterByCount, PatternErrors) {
  struct Row {
    const char* pattern;
    const char* ending;
  };
  // The third pattern has an unclosed group; its ending is empty, so for that row only the fixed
  // prefix of the message is checked.
  const Row rows[] = {
      {"^(a)-(b)$", "More than 1 regular expression group found in ^(a)-(b)$"},
      {"^a-\\d+$", "No regular expression group found in ^a-\\d+$"},
      {"^(a", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pattern);
    SimCluster cluster;
    cluster.add("a-1");
    IndexList list(cluster.client);
    try {
      list.filter_by_count({.count = 1, .pattern = row.pattern});
      // Reached only when nothing is thrown; an exception of another type escapes the try and
      // fails the test.
      ADD_FAILURE();
    } catch (const ActionError& err) {
      const std::string msg = err.what();
      // rfind from position 0 returns 0 only when the message starts with the prefix, so this is a
      // starts-with check.
      EXPECT_EQ(msg.rfind(fmt::format("Unable to process pattern: \"{}\". Error: ", row.pattern), 0),
                0u)
          << msg;
      EXPECT_TRUE(msg.ends_with(row.ending)) << msg;
    }
  }
  SimCluster cluster;
  cluster.add("a-1");
  IndexList list(cluster.client);
  // An absent count and a count of 0 are both treated as missing.
  EXPECT_THROW(list.filter_by_count({}), MissingArgument);
  EXPECT_THROW(list.filter_by_count({.count = 0}), MissingArgument);
}

TEST(FilterBySpace, SumsSizesAlongTheRanking) {
  // Every open index gets the same size; with disk_space 1, the running sum passes the limit at
  // the second index of the ranking, as the rows below show.
  const int64_t size = static_cast<int64_t>(0.6 * 1073741824);
  auto cluster_of = [&] {
    SimCluster cluster;
    for (const char* name : {"a", "b", "c"}) {
      SimIndex ix;
      ix.name = name;
      ix.size = size;
      // Creation times rise from a to c, so ranking by age gives the same order as ranking by
      // name.
      ix.creation_ms = 1000000 + (name[0] - 'a') * 1000;
      cluster.add(ix);
    }
    // The closed index d has no size and appears in no result.
    SimIndex closed;
    closed.name = "d";
    closed.state = "close";
    cluster.add(closed);
    return cluster;
  };
  struct Row {
    const char* what;
    SpaceFilterArgs args;
    Names left;
  };
  // The defaults rank c, b, a: c stays under the limit and is dropped, while b and a pass it and
  // stay. less_than keeps only c. With reverse false the ranking is a, b, c, so b and c pass the
  // limit.
  const Row rows[] = {
      {"defaults", {.disk_space = 1}, {"a", "b"}},
      {"less than", {.disk_space = 1, .threshold_behavior = ThresholdBehavior::less_than}, {"c"}},
      {"by age, newest first", {.disk_space = 1, .use_age = true}, {"a", "b"}},
      {"oldest first by name", {.disk_space = 1, .reverse = false}, {"b", "c"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto cluster = cluster_of();
    IndexList list(cluster.client);
    list.filter_by_space(row.args);
    EXPECT_EQ(list.indices(), row.left);
  }
  auto cluster = cluster_of();
  IndexList list(cluster.client);
  EXPECT_THROW(list.filter_by_space({}), MissingArgument);
  try {
    // threshold_behavior given as a string through the filter list is checked by value, and equal
    // is not accepted.
    list.iterate_filters(Object{{"filters", Array{Object{{"filtertype", "space"},
                                                         {"disk_space", 1.0},
                                                         {"threshold_behavior", "equal"}}}}});
    ADD_FAILURE();
  } catch (const InvalidValueError& err) {
    EXPECT_STREQ(err.what(), "Invalid value for \"threshold_behavior\": equal");
  }
}

}  // namespace
}  // namespace sorvak
